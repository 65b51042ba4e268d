#pragma once

// The page's message, open and save dialogs. In test builds they do not open: the answer the
// scenario queued is given instead, and the request is recorded.

#include <string>

#include "router/args.hpp"
#include "router/router.hpp"

namespace velmar_lib {
class GtkShell;
}

namespace velmar_lib::dialogs {

// `kind` is "message", "open" or "save"; the answer goes to `respond` when the user closes the
// dialog.
void show(GtkShell& shell, const std::string& kind, const args::Args& a, Respond respond);

}  // namespace velmar_lib::dialogs
