/*
 * Shows modal GTK dialogs over the shell's window and hands the user's choice back through
 * callbacks. A page request enters through the installed Dialogs object, which builds a message
 * box or a native chooser and returns at once. The "response" handler later answers through the
 * Pending record that travels as signal data. File inputs take a similar path, but answer the
 * WebKit request itself. The start error differs: it blocks until it is closed.
 */
#include "shell/dialogs.hpp"

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk_shell.hpp"

namespace velmar_lib::dialogs {

namespace {

using Json = nlohmann::json;

// What a response handler needs once the call that opened the dialog has returned. It is allocated
// per dialog, and answer() frees it.
struct Pending {
    Respond respond;
    bool multiple = false;
};

// Ends the life of `pending`: it must be called once per dialog, and the pointer must not be used
// afterwards.
void answer(Pending* pending, Json value) {
    pending->respond(velmar_lib::Reply(JsonAnswer(std::move(value))));
    delete pending;
}

// A value that is absent and one that cannot be read as text both give the fallback, so a bad
// argument does not stop the dialog.
std::string text_or(const args::Args& a, std::string_view key, std::string fallback) {
    auto value = a.opt_text(key);
    return value.ok() && value.value() ? *value.value() : std::move(fallback);
}

void show_message(GtkShell& shell, const args::Args& a, Respond respond) {
    std::string kind = text_or(a, "kind", "info");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that a percent sign in the page's message is printed, not read
    // as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(shell.window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                               text_or(a, "message", "").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_or(a, "title", "Velmar").c_str());
    // Points into the arguments, so it is used only within this call and never by the response
    // handler.
    const Json* buttons =
        a.json() && a.json()->contains("buttons") ? &(*a.json())["buttons"] : nullptr;
    // An empty `cancel` means a dialog with one button.
    std::string ok = "OK", cancel;
    if (buttons && buttons->is_string() && *buttons == "OkCancel") cancel = "Отмена";
    if (buttons && buttons->is_string() && *buttons == "YesNo") ok = "Да", cancel = "Нет";
    // Custom labels: {"ok": "Save", "cancel": "Back"} shows both buttons, while {"ok": "Save"}
    // shows one. A label that is not a string is ignored.
    if (buttons && buttons->is_object()) {
        if (buttons->contains("ok") && (*buttons)["ok"].is_string()) ok = (*buttons)["ok"];
        if (buttons->contains("cancel") && (*buttons)["cancel"].is_string())
            cancel = (*buttons)["cancel"];
    }
    if (!cancel.empty())
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
    // Closing the dialog without a button arrives here with another response id, so it answers
    // false, even when OK is the only button.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint id, gpointer data) {
                         answer(static_cast<Pending*>(data), Json(id == GTK_RESPONSE_OK));
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     new Pending{std::move(respond)});
    gtk_widget_show_all(dialog);
}

// Turns each {"name", "extensions"} object into a chooser filter; an extension "md" becomes the
// pattern "*.md". Malformed entries are skipped. The chooser takes over the new filter's floating
// reference, so nothing is released here.
void add_filters(GtkFileChooser* chooser, const args::Args& a) {
    const Json* filters =
        a.json() && a.json()->contains("filters") ? &(*a.json())["filters"] : nullptr;
    if (!filters || !filters->is_array()) return;
    for (const Json& entry : *filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (entry.contains("name") && entry["name"].is_string())
            gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
        if (entry.contains("extensions") && entry["extensions"].is_array())
            for (const Json& ext : entry["extensions"])
                if (ext.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Answers null when the user cancels, an array of paths when several were allowed, and otherwise
// one string. With `multiple` set, a single chosen file still comes as a one-element array.
void chooser_done(GtkNativeDialog* dialog, gint id, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    Json value = nullptr;
    if (id == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json list = Json::array();
        // Each path is copied into the JSON list, so the GTK strings can be freed right after.
        for (GSList* f = files; f; f = f->next) list.push_back(static_cast<char*>(f->data));
        g_slist_free_full(files, g_free);
        if (pending->multiple)
            value = list;
        else if (!list.empty())
            value = list[0];
    }
    answer(pending, std::move(value));
    // A native dialog is not a widget: dropping the reference held since its creation is what
    // releases it.
    g_object_unref(dialog);
}

void show_chooser(GtkShell& shell, bool save, const args::Args& a, Respond respond) {
    bool directory = a.opt_boolean("directory").value_or(std::nullopt).value_or(false);
    // Saving names one file, and GTK does not allow multiple selection in that mode, so the flag
    // is dropped. An absent or unreadable flag counts as false.
    bool multiple = !save && a.opt_boolean("multiple").value_or(std::nullopt).value_or(false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        text_or(a, "title", "").c_str(), shell.window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string start = text_or(a, "defaultPath", "");
    if (!start.empty()) {
        if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, start.c_str());
        } else if (save) {
            // The target may not exist yet, so the path is split: "/home/u/note.md" opens
            // "/home/u" and suggests "note.md". If the folder is missing, the name is still
            // suggested.
            g_autofree char* folder = g_path_get_dirname(start.c_str());
            g_autofree char* base = g_path_get_basename(start.c_str());
            if (g_file_test(folder, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, folder);
            gtk_file_chooser_set_current_name(chooser, base);
        } else {
            gtk_file_chooser_set_filename(chooser, start.c_str());
        }
    }
    add_filters(chooser, a);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    g_signal_connect(dialog, "response", G_CALLBACK(chooser_done),
                     (new Pending{std::move(respond), multiple}));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Settles the request exactly once, by selecting or cancelling, then drops the reference
// choose_files took.
void file_input_done(GtkNativeDialog* dialog, gint id, gpointer data) {
    auto* request = static_cast<WebKitFileChooserRequest*>(data);
    if (id == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        std::vector<const char*> names;
        for (GSList* f = files; f; f = f->next) names.push_back(static_cast<char*>(f->data));
        // WebKit expects a null-terminated array. The names are borrowed from `files`, so the list
        // is freed only after the call.
        names.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, names.data());
        g_slist_free_full(files, g_free);
    } else {
        webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
    g_object_unref(dialog);
}

// GTK's dialogs, modal over the window.
class GtkDialogs final : public Dialogs {
public:
    void show(GtkShell& shell, const std::string& kind, const args::Args& a,
              Respond respond) override {
        // Any kind other than "message" and "save" opens the file chooser for opening.
        if (kind == "message") return show_message(shell, a, std::move(respond));
        show_chooser(shell, kind == "save", a, std::move(respond));
    }

    void choose_files(GtkShell& shell, WebKitFileChooserRequest* request, const std::string& title,
                      bool multiple) override {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), shell.window(), GTK_FILE_CHOOSER_ACTION_OPEN, "Открыть", "Отмена");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
            gtk_file_chooser_set_filter(chooser, filter);
        // The extra reference keeps the request alive after the signal handler returns, until
        // file_input_done runs.
        g_signal_connect(dialog, "response", G_CALLBACK(file_input_done), g_object_ref(request));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    // Has no parent window and runs its own loop, so it works before the shell's window exists and
    // returns only once the user has closed it.
    void show_start_error(const std::string& text) override {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_CLOSE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), PRODUCT_NAME.data());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
};

// Holds the one shared instance, created on first use.
std::unique_ptr<Dialogs>& installed() {
    static std::unique_ptr<Dialogs> dialogs = std::make_unique<GtkDialogs>();
    return dialogs;
}

}  // namespace

Dialogs& current() { return *installed(); }

// Destroys the previous object, so a reference obtained from current() earlier must not be kept.
// The pointer must not be null, since current() dereferences it.
void use(std::unique_ptr<Dialogs> dialogs) { installed() = std::move(dialogs); }

gboolean run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    current().choose_files(*static_cast<GtkShell*>(data), request,
                           multiple ? "Выберите файлы" : "Выберите файл", multiple);
    // TRUE tells WebKit that the request is handled here, which keeps its own chooser from
    // opening.
    return TRUE;
}

}  // namespace velmar_lib::dialogs
