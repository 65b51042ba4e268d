/*
 * Gives a test scenario commands to drive the running program and look into it. Some echo their
 * input to exercise the channel, some read state or capture the window, and others act on the
 * window, the clipboard, files or the process itself. Several cast the shell, its seams, the
 * dialogs and the launcher to the test host's types, so they work only where those are installed.
 * Commands that close the window or quit post that step to the shell and answer first. test_report
 * ends a scenario by writing its result and, unless told otherwise, quitting.
 */
#include "shell/scenario_commands.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/dock.hpp"
#include "platform/launcher.hpp"
#include "router/bench_nodes.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scenario_seams.hpp"
#include "shell/scripted_dialogs.hpp"

namespace velmar_lib {

namespace {

using Json = nlohmann::json;

// The kernel's line looks like "VmHWM:   51200 kB": the offset 6 skips the label, atol skips the
// blanks and stops at the unit, giving 51200. The answer is 0 when no such line can be read.
long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The cast is to a reference, so a shell of another type throws std::bad_cast rather than giving
// null.
GtkShell& gtk(Ctx& ctx) { return dynamic_cast<GtkShell&>(ctx.shell); }

velmar_core::Result<Reply> echo(Ctx&, const args::Args& a) {
    if (const args::RawBody* raw = a.raw_body()) {
        std::uint32_t sum = 0;
        // The sum depends on the order of the bytes and wraps at 32 bits: bytes 1, 2 give 1 * 31 +
        // 2 = 33, while 2, 1 give 63. Reading them as unsigned keeps values from 0x80 up from
        // turning negative.
        for (unsigned char byte : raw->bytes) sum = sum * 31 + byte;
        Json headers = Json::object();
        for (const auto& [name, value] : raw->headers.entries) headers[name] = value;
        return Reply(
            JsonAnswer(Json{{"size", raw->bytes.size()}, {"sum", sum}, {"headers", headers}}));
    }
    return Reply(JsonAnswer(Json{{"args", *a.json()}}));
}

velmar_core::Result<Reply> echo_async(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::uint64_t delay, a.u64("delayMs"));
    // Blocks the thread the command runs on for the whole delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    VTRY_ASSIGN(const Json* value, a.find("value"));
    return Reply(JsonAnswer(value ? *value : Json(nullptr)));
}

velmar_core::Result<Reply> echo_bytes(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::uint64_t size, a.u64("size"));
    Bytes bytes(size, '\0');
    // The pattern restarts every 251 bytes (byte 250 is 250, byte 251 is 0), which does not line
    // up with blocks of a power of two, so a shifted or repeated block shows.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return Reply(std::move(bytes));
}

velmar_core::Result<Reply> emit_from_worker(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::string event, a.text("event"));
    VTRY_ASSIGN(const Json* payload, a.find("payload"));
    // Emits straight from the command's own thread, without going through post.
    ctx.shell.emit(event, payload ? *payload : Json(nullptr));
    return Reply(JsonAnswer(Json(nullptr)));
}

velmar_core::Result<Reply> test_state(Ctx& ctx, const args::Args&) {
    GtkShell& shell = gtk(ctx);
    // These three casts throw std::bad_cast unless the test host's seams, scripted dialogs and
    // recording launcher are in place.
    auto& seams = dynamic_cast<ScenarioSeams&>(shell.seams());
    auto& scripted = dynamic_cast<dialogs::ScriptedDialogs&>(dialogs::current());
    auto& recorder = dynamic_cast<launcher::Recorder&>(launcher::current());
    dock::Applied icon = dock::last_applied();
    return Reply(JsonAnswer(Json{
        {"sync_interval_secs", ctx.state.sync_interval_secs.load()},
        {"sync_paused", ctx.state.sync_paused.load()},
        {"icon", {{"count", icon.count}, {"which", icon.which}}},
        {"opened", recorder.addresses()},
        {"revealed", recorder.revealed()},
        {"dialogs", scripted.requests()},
        {"refused", seams.refused()},
        {"blocked", seams.blocked()},
        {"activations", seams.activations()},
        {"dark", shell.window_dark().value_or(false)},
        {"placeholder", shell.config().placeholder},
        {"pid", static_cast<long>(getpid())},
        {"peak_rss_kb", peak_rss_kb()},
    }));
}

velmar_core::Result<Reply> test_dialog_answer(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(const Json* value, a.find("answer"));
    dynamic_cast<dialogs::ScriptedDialogs&>(dialogs::current())
        .queue_answer(value ? *value : Json(nullptr));
    return Reply(JsonAnswer(Json(nullptr)));
}

velmar_core::Result<Reply> test_set_dark(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(bool dark, a.boolean("dark"));
    // This is the setting that follow_portal_color_scheme also writes, so a later change in the
    // portal can replace the value set here.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    return Reply(JsonAnswer(Json(nullptr)));
}

velmar_core::Result<Reply> test_screenshot(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::string path, a.text("path"));
    GtkWindow* window = gtk(ctx).window();
    // The GdkWindow exists only once the widget is realized, so a window object alone is not
    // enough for a capture.
    GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (surface == nullptr) return velmar_core::error::Error::message("no window to capture");
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                 gdk_window_get_height(surface));
    if (shot == nullptr) return velmar_core::error::Error::message("the capture failed");
    // A page that was not drawn leaves one colour: the test looks at how many there are.
    // The mean brightness (0-255) tells a dark page from a light one that was not redrawn yet.
    std::set<std::uint32_t> colours;
    std::uint64_t brightness = 0, samples = 0;
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    // Every third pixel in both directions is sampled, about a ninth of the picture.
    for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 3)
        for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 3) {
            // Rows may be padded, so the offset uses the stride and not width times channels. With
            // four channels the alpha byte is skipped over.
            const guchar* p = pixels + y * stride + x * channels;
            // The set stops growing at 64, so an answer of 64 means at least that many. Each
            // colour is packed into one number: f0, 80, 10 becomes 0xf08010.
            if (colours.size() < 64) colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
            brightness += (p[0] + p[1] + p[2]) / 3;
            ++samples;
        }
    g_autoptr(GError) error = nullptr;
    gboolean saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
    g_object_unref(shot);
    if (!saved) return velmar_core::error::Error::message(error->message);
    return Reply(JsonAnswer(
        Json{{"colours", colours.size()}, {"brightness", samples ? brightness / samples : 0}}));
}

// Puts a picture alone on the clipboard, as a screenshot tool does: its left half orange, its right
// half blue, so that a screenshot shows which way round it arrived.
velmar_core::Result<Reply> test_set_clipboard_image(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::uint64_t width, a.u64("width"));
    VTRY_ASSIGN(std::uint64_t height, a.u64("height"));
    // Checked before the casts to int below, and gdk_pixbuf_new takes only sizes above zero.
    if (width == 0 || height == 0 || width > 4096 || height > 4096)
        return velmar_core::error::Error::message("the picture's size is out of range");
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width),
                                        static_cast<int>(height));
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    int stride = gdk_pixbuf_get_rowstride(picture);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            // An odd width gives the extra column to the right: at width 5, columns 0 and 1 are
            // orange and 2 to 4 blue. A width of 1 is all blue.
            bool left = x < width / 2;
            p[0] = left ? 0xf0 : 0x20;
            p[1] = left ? 0x80 : 0x60;
            p[2] = left ? 0x10 : 0xe0;
        }
    GtkWindow* window = gtk(ctx).window();
    GtkClipboard* clipboard =
        window ? gtk_widget_get_clipboard(GTK_WIDGET(window), GDK_SELECTION_CLIPBOARD)
               : gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_image(clipboard, picture);
    // The clipboard holds its own reference to the picture, so this one can go.
    g_object_unref(picture);
    return Reply(JsonAnswer(Json(nullptr)));
}

// Writes the scenario's report where the test reads it; the rename makes it appear whole. A report
// given as "report_text" (the page's JSON.stringify) is written as is, so that a test can see the
// order of the keys the page was given; the parsed "report" comes out with its keys sorted.
velmar_core::Result<Reply> test_report(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(const Json* report, a.find("report"));
    VTRY_ASSIGN(std::optional<std::string> report_text, a.opt_text("report_text"));
    VTRY_ASSIGN(std::optional<bool> quit, a.opt_boolean("quit"));
    const char* target = std::getenv("VELMAR_TEST_REPORT");
    if (target == nullptr) return velmar_core::error::Error::message("VELMAR_TEST_REPORT is unset");
    // Beside the target, hence on the same file system, which the rename needs.
    std::string partial = std::string(target) + ".part";
    {
        std::ofstream out(partial, std::ios::trunc);
        // "report_text" wins when both are given. The replace handler puts a substitute character
        // for invalid UTF-8, where the default one would throw.
        if (report_text)
            out << *report_text;
        else
            out << (report ? *report : Json(nullptr))
                       .dump(2, ' ', false, Json::error_handler_t::replace);
    }
    // The block above has closed the stream by now; a rename before that could show the test a
    // report not yet flushed.
    std::rename(partial.c_str(), target);
    // Quits unless "quit" is false. This ends the application directly and does not go through
    // close_window, so the page is not asked to write what it holds.
    if (quit.value_or(true)) {
        GtkApplication* app = gtk(ctx).app();
        ctx.shell.post([app] { g_application_quit(G_APPLICATION(app)); });
    }
    return Reply(JsonAnswer(Json(nullptr)));
}

// Closes the window as the window manager would, once this call has answered.
velmar_core::Result<Reply> test_close_window(Ctx& ctx, const args::Args&) {
    GtkShell& shell = gtk(ctx);
    ctx.shell.post([&shell] { shell.close_window(); });
    return Reply(JsonAnswer(Json(nullptr)));
}

// Types `text` into the view key by key, as the keyboard does, and closes the window right after
// the last key, in one go: keys the page has not handled yet are still queued then.
velmar_core::Result<Reply> test_type_then_close(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::string text, a.text("text"));
    GtkShell& shell = gtk(ctx);
    // The text is captured by value because the task runs after this call's arguments are gone.
    ctx.shell.post([&shell, text] {
        GtkWidget* view = GTK_WIDGET(shell.view());
        GdkWindow* surface = view ? gtk_widget_get_window(view) : nullptr;
        if (surface == nullptr) return;
        // Key events in GDK 3 are expected to name their device, so each one below gets the seat's
        // keyboard.
        GdkDevice* keyboard =
            gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(surface)));
        g_autofree gunichar* chars = g_utf8_to_ucs4_fast(text.c_str(), -1, nullptr);
        for (gunichar* c = chars; *c != 0; ++c) {
            for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
                GdkEvent* event = gdk_event_new(type);
                // gdk_event_free releases the event's window and frees its string, so the event
                // needs its own reference here and its own copy of the text below.
                event->key.window = GDK_WINDOW(g_object_ref(surface));
                event->key.time = GDK_CURRENT_TIME;
                event->key.keyval = gdk_unicode_to_keyval(*c);
                // A character takes at most 6 bytes in UTF-8, and the zeroed rest ends the string
                // for strlen: "é" gives a length of 2.
                gchar utf8[8] = {};
                g_unichar_to_utf8(*c, utf8);
                event->key.string = g_strdup(utf8);
                event->key.length = static_cast<gint>(std::strlen(utf8));
                gdk_event_set_device(event, keyboard);
                gtk_widget_event(view, event);
                gdk_event_free(event);
            }
        }
        shell.close_window();
    });
    return Reply(JsonAnswer(Json(nullptr)));
}

// Fills the file system of `path` with a file there until no byte more fits.
velmar_core::Result<Reply> test_fill_disk(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::string path, a.text("path"));
    // With O_APPEND an existing file keeps its content and grows; "written" counts only what this
    // call added.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return velmar_core::error::Error::message(std::strerror(errno));
    static const std::string block(4096, '\0');
    std::uint64_t written = 0;
    // A full disk may still take a smaller piece, so each ENOSPC halves the size: 4096, 2048, down
    // to 1, then 0 ends the loop. A short write counts for what it wrote and the same size is
    // tried again, as after EINTR. Other errors end the filling early.
    for (std::size_t size = block.size(); size > 0;) {
        ssize_t n = write(fd, block.data(), size);
        if (n > 0)
            written += static_cast<std::uint64_t>(n);
        else if (n < 0 && errno == ENOSPC)
            size /= 2;
        else if (n < 0 && errno != EINTR)
            break;
    }
    // Pushes the data out to the device, so that the space is really taken before the test goes
    // on.
    fsync(fd);
    close(fd);
    return Reply(JsonAnswer(Json{{"written", written}}));
}

velmar_core::Result<Reply> test_remove_file(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::string path, a.text("path"));
    // Only the name goes: a process that has the file open can go on using its content, as the
    // program may with its own database.
    if (unlink(path.c_str()) != 0) return velmar_core::error::Error::message(std::strerror(errno));
    return Reply(JsonAnswer(Json(nullptr)));
}

// The signal a session's end or a terminal sends, delivered to this process.
velmar_core::Result<Reply> test_signal(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::string name, a.text("signal"));
    const int number = name == "SIGTERM"  ? SIGTERM
                       : name == "SIGINT" ? SIGINT
                       : name == "SIGHUP" ? SIGHUP
                                          : 0;
    // 0 stands for an unknown name and must not reach kill, which would send nothing and still
    // report success.
    if (number == 0) return velmar_core::error::Error::message("no signal " + name);
    // Without a handler, the default action of each of these signals ends the process.
    kill(getpid(), number);
    return Reply(JsonAnswer(Json(nullptr)));
}

}  // namespace

// GTK 3 belongs to the main thread. test_set_dark, test_screenshot and test_set_clipboard_image
// call it directly, so their kind matters, while test_type_then_close and test_close_window reach
// it through post.
void register_test_commands(Registry& reg) {
    reg.on_test("echo", Kind::Sync, echo);
    reg.on_test("echo_async", Kind::Async, echo_async);
    reg.on_test("echo_bytes", Kind::Sync, echo_bytes);
    reg.on_test("emit_from_worker", Kind::Async, emit_from_worker);
    // Throws instead of returning an error, so a test can see what becomes of an exception that
    // leaves a command.
    reg.on_test("throw_now", Kind::Sync, [](Ctx&, const args::Args&) -> velmar_core::Result<Reply> {
        throw std::runtime_error("thrown on purpose");
    });
    reg.on_test("bench_nodes", Kind::Sync, bench_nodes);
    reg.on_test("test_state", Kind::Sync, test_state);
    reg.on_test("test_dialog_answer", Kind::Sync, test_dialog_answer);
    reg.on_test("test_set_dark", Kind::Sync, test_set_dark);
    reg.on_test("test_screenshot", Kind::Sync, test_screenshot);
    reg.on_test("test_report", Kind::Sync, test_report);
    reg.on_test("test_close_window", Kind::Sync, test_close_window);
    reg.on_test("test_set_clipboard_image", Kind::Sync, test_set_clipboard_image);
    reg.on_test("test_type_then_close", Kind::Sync, test_type_then_close);
    reg.on_test("test_fill_disk", Kind::Sync, test_fill_disk);
    reg.on_test("test_remove_file", Kind::Sync, test_remove_file);
    reg.on_test("test_signal", Kind::Sync, test_signal);
}

}  // namespace velmar_lib
