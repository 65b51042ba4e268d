// The shell's own commands, "plugin:<name>|<command>": events, dialogs, the system opener,
// process restart, window dragging, the web view's zoom and the clipboard's picture.

#include <cmath>
#include <memory>
#include <string>

#include "shell/dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/opener.hpp"

namespace velmar_lib {

namespace {

using velmar_core::error::Error;
using Json = nlohmann::json;

// Listener ids start at 1 and are shared by all calls; being atomic, the counter gives two threads
// different ids.
std::atomic<std::uint64_t> next_listener{1};

// The 400 is seen only by a caller that takes the Outcome itself; to_finish passes on the text
// alone.
Outcome failure(std::string text) { return Failure{400, std::move(text)}; }

// The command comes from the page without a GDK event, so the pointer's position is asked from the
// seat. It is in root window coordinates, as the move drag needs, and 1 is the primary mouse
// button.
void start_dragging(GtkShell& shell) {
    GtkWindow* window = shell.window();
    if (window == nullptr) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
}

// A missing key, a value that is no number and a number out of range each give their own error.
// Zoom 1.5 and 10 pass, while 0, -1 and 10.5 are refused. The checks run even without a view; a
// good value then changes nothing and is still answered with null.
velmar_core::Result<JsonAnswer> set_zoom(GtkShell& shell, const args::Args& a) {
    VTRY_ASSIGN(const Json* value, a.find("value"));
    if (value == nullptr)
        return a.mismatch("value", "command " + a.command() + " missing required key value");
    if (!value->is_number()) return a.mismatch("value", args::Args::wrong_type(*value, "f64"));
    double zoom = value->get<double>();
    if (!std::isfinite(zoom) || zoom <= 0 || zoom > 10)
        return Error::message("the zoom " + value->dump() + " is out of range");
    if (shell.view()) webkit_web_view_set_zoom_level(shell.view(), zoom);
    return Json(nullptr);
}

// WebKitGTK hands the page an empty clipboard when it holds only a picture, so the page asks here.
// The answer is the picture as PNG, or no bytes when the clipboard holds none.
void read_clipboard_image(GtkShell& shell, Respond respond) {
    GtkWidget* widget = shell.window() ? GTK_WIDGET(shell.window()) : nullptr;
    // Without a window, the default display's clipboard is used.
    GtkClipboard* clipboard =
        widget ? gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD)
               : gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    // The request is asynchronous: the callback can run after this function has returned, so the
    // responder is moved to the heap. GTK takes a plain function pointer, so the lambda captures
    // nothing and gets the responder through `data`.
    gtk_clipboard_request_image(
        clipboard,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
            // Takes ownership back, so that the responder is freed on every return below.
            std::unique_ptr<Respond> respond(static_cast<Respond*>(data));
            if (pixbuf == nullptr) {
                (*respond)(velmar_lib::Reply(Bytes()));
                return;
            }
            gchar* buffer = nullptr;
            gsize size = 0;
            GError* error = nullptr;
            if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
                std::string text = "the clipboard's picture could not be read: ";
                // The text is copied out before g_clear_error frees the message.
                text += error ? error->message : "unknown error";
                g_clear_error(&error);
                (*respond)(failure(std::move(text)));
                return;
            }
            // The size is passed because PNG data contains zero bytes. The buffer comes from
            // GLib's allocator, so it is released with g_free.
            Bytes png(buffer, size);
            g_free(buffer);
            (*respond)(velmar_lib::Reply(std::move(png)));
        },
        new Respond(std::move(respond)));
}

// The dialogs and the clipboard answer through the channel's form; the registry's is the result.
Respond to_finish(Finish finish) {
    return [finish = std::move(finish)](Outcome outcome) {
        // A failure ends here with its text as the error; the return keeps `finish` from being
        // called a second time below.
        if (auto* failed = std::get_if<Failure>(&outcome))
            return finish(Error::message(std::move(failed->text)));
        finish(std::get<velmar_lib::Reply>(std::move(outcome)));
    };
}

}  // namespace

// The handlers capture `shell` by reference, so it must live as long as the registry can call
// them.
void register_shell_commands(Registry& reg, GtkShell& shell) {
    using velmar_core::Result;
    reg.on("plugin:event|listen", [](Ctx&, const args::Args& a) -> Result<JsonAnswer> {
        // A call without a usable event name returns its error here, before an id is used up.
        VTRY_ASSIGN(std::string event, a.text("event"));
        return Json(next_listener++);
    });
    reg.on("plugin:event|unlisten",
           [](Ctx&, const args::Args&) -> Result<JsonAnswer> { return Json(nullptr); });
    // `kind` is captured by value. It points to a string literal, so it stays valid after the
    // loop, when the handler runs.
    for (const char* kind : {"message", "open", "save"})
        reg.on_deferred(std::string("plugin:dialog|") + kind,
                        [&shell, kind](Ctx&, const args::Args& a, Finish finish) {
                            // The dialogs object is looked up for each call, not at registration.
                            dialogs::current().show(shell, kind, a, to_finish(std::move(finish)));
                        });
    reg.on("plugin:opener|open_url", [](Ctx&, const args::Args& a) { return opener::open_url(a); });
    reg.on("plugin:opener|reveal_item_in_dir",
           [](Ctx&, const args::Args& a) { return opener::reveal(a); });
    reg.on_reply(
        "plugin:process|restart",
        [&shell](Ctx&, const args::Args&) -> Result<velmar_lib::Reply> { shell.restart(); });
    reg.on("plugin:window|start_dragging", [&shell](Ctx&, const args::Args&) -> Result<JsonAnswer> {
        start_dragging(shell);
        return Json(nullptr);
    });
    reg.on_deferred("plugin:window|destroy", [&shell](Ctx&, const args::Args&, Finish finish) {
        // Answered first: the page goes with the window.
        finish(velmar_lib::Reply(JsonAnswer(Json(nullptr))));
        shell.post([&shell] { shell.close_unsaved(); });
    });
    reg.on("plugin:webview|set_zoom",
           [&shell](Ctx&, const args::Args& a) { return set_zoom(shell, a); });
    reg.on_deferred("plugin:clipboard|read_image",
                    [&shell](Ctx&, const args::Args&, Finish finish) {
                        read_clipboard_image(shell, to_finish(std::move(finish)));
                    });
}

}  // namespace velmar_lib
