/*
 * Runs WebKit print operations, either silently through a printer that writes files or with the
 * dialog. Both entry points return a text when the job cannot be set up and none once it is on its
 * way, so none does not mean that the printing succeeded. An operation outlives the call that made
 * it: its one reference is dropped by the "finished" handler, or by run_dialog when the user
 * cancels.
 */
#include "shell/webkit_print.hpp"

#include <gtk/gtkunixprint.h>

namespace velmar_lib::webkit_print {

namespace {

constexpr const char* kNoView = "no web view";
constexpr const char* kNoFilePrinter = "this macOS cannot print a web view to a file";
constexpr const char* kNoOperation = "the web view gave no print operation";
// The printed note's paper margins.
constexpr double kPageMarginTopBottomMm = 16;
// On A4 paper, 210 by 297 mm, the margins leave 180 by 265 mm for the text.
constexpr double kPageMarginSidesMm = 15;

struct PrinterSearch {
    const char* wanted;  // GTK's translated name of its file printer
    std::optional<std::string> found;
};

// Returning TRUE stops the enumeration. An exact name match wins even when a virtual PDF printer
// was noted earlier; among virtual ones the first is kept.
gboolean look_at_printer(GtkPrinter* printer, gpointer data) {
    auto& search = *static_cast<PrinterSearch*>(data);
    const char* name = gtk_printer_get_name(printer);
    if (g_strcmp0(name, search.wanted) == 0) {
        search.found = name;
        return TRUE;
    }
    // A virtual printer that takes PDF writes a file too, whatever its name.
    if (!search.found && gtk_printer_is_virtual(printer) && gtk_printer_accepts_pdf(printer))
        search.found = name;
    return FALSE;
}

std::optional<std::string> file_printer() {
    PrinterSearch search{g_dgettext("gtk30", "Print to File"), std::nullopt};
    // The last argument makes GTK wait until all printers are listed, so `search` may live on the
    // stack and is complete on return.
    gtk_enumerate_printers(look_at_printer, &search, nullptr, TRUE);
    return search.found;
}

// The operation holds itself until WebKit reports its end.
void drop_operation(WebKitPrintOperation* operation, gpointer) { g_object_unref(operation); }

gboolean run_dialog(gpointer data) {
    auto* operation = static_cast<WebKitPrintOperation*>(data);
    auto* window = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(operation), "velmar-window"));
    if (webkit_print_operation_run_dialog(operation, window) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
        g_object_unref(operation);  // nothing printed, so no end is reported
    // Removes the idle source, so the dialog runs once.
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> start_pdf(WebKitWebView* view, const std::string& path) {
    if (view == nullptr) return kNoView;
    std::optional<std::string> printer = file_printer();
    if (!printer) return kNoFilePrinter;
    g_autoptr(GError) error = nullptr;
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    // The conversion fails for a path that is not absolute. The message is copied before `error`
    // is freed on return.
    if (uri == nullptr) return std::string(error->message);

    g_autoptr(GtkPrintSettings) settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, printer->c_str());
    // The file printer takes its target from this setting, so it has no need to ask for a name.
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // WebKitGTK lays the page out inside these margins and ignores the page's own @page margins,
    // so the print style's margins are set here.
    g_autoptr(GtkPageSetup) page = gtk_page_setup_new();
    gtk_page_setup_set_top_margin(page, kPageMarginTopBottomMm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(page, kPageMarginTopBottomMm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(page, kPageMarginSidesMm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(page, kPageMarginSidesMm, GTK_UNIT_MM);

    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    if (operation == nullptr) return kNoOperation;
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, page);
    // Connected before printing starts, so that the end cannot be missed. The operation is
    // deliberately no g_autoptr: printing goes on after this function returns.
    g_signal_connect(operation, "finished", G_CALLBACK(drop_operation), nullptr);
    webkit_print_operation_print(operation);
    return std::nullopt;
}

std::optional<std::string> open_dialog(WebKitWebView* view, GtkWindow* window) {
    if (view == nullptr || window == nullptr) return kNoView;
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    if (operation == nullptr) return kNoOperation;
    // Stored without a reference, so the window must still exist when the idle callback runs.
    g_object_set_data(G_OBJECT(operation), "velmar-window", window);
    g_signal_connect(operation, "finished", G_CALLBACK(drop_operation), nullptr);
    g_idle_add(run_dialog, operation);
    return std::nullopt;
}

}  // namespace velmar_lib::webkit_print
