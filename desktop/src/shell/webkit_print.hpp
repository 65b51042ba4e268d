#pragma once

// WebKitGTK's print operation for the window's page: a PDF file written by GTK's file printer
// without a dialog, or the print dialog. Main thread only. Private to the host's GTK sources.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace velmar_lib::webkit_print {

// Starts printing `view` to a PDF file at `path` (an absolute path) with zero margins; none once
// the job has started, else the failure's text.
std::optional<std::string> start_pdf(WebKitWebView* view, const std::string& path);

// Opens the print dialog of `view` from an idle callback, so that its nested main loop never
// runs under a command handler.
std::optional<std::string> open_dialog(WebKitWebView* view, GtkWindow* window);

}  // namespace velmar_lib::webkit_print
