// The shell's own commands, "plugin:<name>|<command>": events, dialogs, the system opener,
// process restart, window dragging, the web view's zoom, the clipboard's picture and the updater.
// They never reach the router.

#include <cmath>
#include <memory>
#include <string>

#include "commands/dock.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/opener.hpp"
#include "update/updater_commands.hpp"

namespace velmar_lib {

namespace {

using velmar_core::error::Error;
using Json = nlohmann::json;

std::atomic<std::uint64_t> next_listener{1};

Outcome failure(std::string text) { return Failure{400, std::move(text)}; }

Outcome from(velmar_core::Result<JsonAnswer> result) {
    if (!result.ok()) return failure(result.error().to_string());
    return velmar_lib::Reply(std::move(result).value());
}

void start_dragging(GtkShell& shell) {
    GtkWindow* window = shell.window();
    if (window == nullptr) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
}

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
    GtkClipboard* clipboard =
        widget ? gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD)
               : gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_image(
        clipboard,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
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
                text += error ? error->message : "unknown error";
                g_clear_error(&error);
                (*respond)(failure(std::move(text)));
                return;
            }
            Bytes png(buffer, size);
            g_free(buffer);
            (*respond)(velmar_lib::Reply(std::move(png)));
        },
        new Respond(std::move(respond)));
}

}  // namespace

bool dispatch_shell_command(GtkShell& shell, Call& call, Respond& respond) {
    std::string_view name = call.name;
    if (name.substr(0, 7) != "plugin:") return false;
    static const std::string_view known[] = {
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:dialog|message",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir",
        "plugin:process|restart",
        "plugin:window|start_dragging",
        "plugin:window|destroy",
        "plugin:webview|set_zoom",
        "plugin:clipboard|read_image",
        "plugin:updater|check",
        "plugin:updater|download_and_install",
    };
    bool listed = false;
    for (std::string_view k : known) listed = listed || k == name;
    if (!listed) {
        respond(Failure{404, "Command " + call.name + " not found"});
        return true;
    }
    velmar_core::Result<args::Args> parsed =
        call.raw ? args::Args::raw(call.name, {call.body, call.headers})
                 : args::Args::parse(call.name, call.body.empty() ? "{}" : call.body);
    if (!parsed.ok()) {
        respond(failure(parsed.error().to_string()));
        return true;
    }
    const args::Args& a = parsed.value();

    if (name == "plugin:event|listen") {
        velmar_core::Result<std::string> event = a.text("event");
        respond(event.ok() ? Outcome(velmar_lib::Reply(JsonAnswer(Json(next_listener++))))
                           : failure(event.error().to_string()));
    } else if (name == "plugin:event|unlisten") {
        respond(velmar_lib::Reply(JsonAnswer(Json(nullptr))));
    } else if (name == "plugin:dialog|message" || name == "plugin:dialog|open" ||
               name == "plugin:dialog|save") {
        dialogs::show(shell, std::string(name.substr(14)), a, std::move(respond));
    } else if (name == "plugin:opener|open_url") {
        respond(from(opener::open_url(shell, a)));
    } else if (name == "plugin:opener|reveal_item_in_dir") {
        respond(from(opener::reveal(shell, a)));
    } else if (name == "plugin:process|restart") {
        shell.restart();
    } else if (name == "plugin:window|start_dragging") {
        start_dragging(shell);
        respond(velmar_lib::Reply(JsonAnswer(Json(nullptr))));
    } else if (name == "plugin:window|destroy") {
        // Answered first: the page goes with the window.
        respond(velmar_lib::Reply(JsonAnswer(Json(nullptr))));
        shell.post([&shell] { shell.close_unsaved(); });
    } else if (name == "plugin:webview|set_zoom") {
        respond(from(set_zoom(shell, a)));
    } else if (name == "plugin:clipboard|read_image") {
        read_clipboard_image(shell, std::move(respond));
    } else {
        updater_commands::run(shell, std::string(name.substr(15)), std::move(respond));
    }
    return true;
}

}  // namespace velmar_lib
