#pragma once

// The page's message, open and save dialogs. In test builds they do not open: the answer the
// scenario queued is given instead, and the request is recorded.

#include <webkit2/webkit2.h>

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

// The chooser of the page's <input type=file>: the host's own, titled in Russian whatever the
// session's language (WebKit's own reads "Select Files"). Recorded as kind "file-input" in test
// builds. Connected to the view's "run-file-chooser".
gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer shell);

}  // namespace velmar_lib::dialogs
