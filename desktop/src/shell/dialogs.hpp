#pragma once

// The page's message, open and save dialogs, the chooser of its <input type=file> and the error
// that stops the program at start, behind one port chosen once at start: the program shows GTK's,
// the test host answers what its scenario queued (shell/scripted_dialogs.hpp).

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "router/args.hpp"
#include "router/router.hpp"

namespace velmar_lib {
class GtkShell;
}

namespace velmar_lib::dialogs {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // `kind` is "message", "open" or "save"; the answer goes to `respond` when the user closes
    // the dialog. Main thread.
    virtual void show(GtkShell& shell, const std::string& kind, const args::Args& a,
                      Respond respond) = 0;
    // Answers the view's `request` for files: selects the chosen ones, or cancels.
    virtual void choose_files(GtkShell& shell, WebKitFileChooserRequest* request,
                              const std::string& title, bool multiple) = 0;
    // Tells the user why the program stops at start; standard error has the text already.
    virtual void show_start_error(const std::string& text) = 0;
};

// The dialogs in use: GTK's unless `use` chose others.
Dialogs& current();
// Replaces the dialogs for the rest of the process. At start only, before the window opens.
void use(std::unique_ptr<Dialogs> dialogs);

// The chooser of the page's <input type=file>: the host's own, titled in Russian whatever the
// session's language (WebKit's own reads "Select Files"). Connected to the view's
// "run-file-chooser".
gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer shell);

}  // namespace velmar_lib::dialogs
