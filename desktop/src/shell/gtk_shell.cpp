#include "shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "commands/dock.hpp"
#include "platform/resources.hpp"
#include "router/commands.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/webkit_print.hpp"
#include "shell/window_icon.hpp"
#include "update/updater.hpp"
#include "update/updater_commands.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/random.hpp"

namespace velmar_lib {

namespace {

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Website data and cache live in folders of their own: WebKit's default is the data folder.
std::string webview_folder(const char* base) {
    std::string folder = std::string(base) + "/velmar-webview";
    g_mkdir_with_parents(folder.c_str(), 0700);
    return folder;
}

bool is_app_address(const char* uri) {
    return uri != nullptr && g_str_has_prefix(uri, "app://localhost/");
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page has no frames: a srcdoc frame could only be someone else's document of our
    // origin, so it never loads.
    if (is_app_address(uri) || g_strcmp0(uri, "about:blank") == 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    shell.seams().navigation_blocked(uri);
    // A followed link to the web goes to the system's browser; the page stays where it is.
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        uri && opener::allowed_scheme(uri)) {
        Call call{"plugin:opener|open_url", false, nlohmann::json{{"url", uri}}.dump(), {}};
        shell.router().dispatch(std::move(call), [](Outcome) {});
    }
    return TRUE;
}

void on_theme_changed(GObject*, GParamSpec*, gpointer data) {
    dock::refresh(*static_cast<GtkShell*>(data));
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    dock::refresh(*static_cast<GtkShell*>(data));
    return FALSE;
}

void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                     WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// How long the window waits for the page to write what it holds: a note of a few megabytes is
// rendered and saved well within it, and a page that hangs does not keep the window forever.
constexpr guint FLUSH_BOUND_MS = 5000;

// The page's answer to a flush request or the end of the wait, whichever comes first.
struct PageFlush {
    std::function<void(bool)> done;
    GCancellable* cancel = g_cancellable_new();
    guint bound = 0;

    ~PageFlush() { g_object_unref(cancel); }

    void finish(bool saved) {
        if (bound != 0) g_source_remove(std::exchange(bound, 0));
        if (done) std::exchange(done, nullptr)(saved);
    }
};

void on_page_flushed(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PageFlush> flush(static_cast<PageFlush*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error);
    // Only a plain false means a save failed; no answer at all (no page, a page that threw)
    // cannot be told from a written one.
    flush->finish(!(value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value)));
}

gboolean on_flush_bound(gpointer data) {
    auto* flush = static_cast<PageFlush*>(data);
    flush->bound = 0;
    // The answer still comes, as a cancellation, and frees the request.
    g_cancellable_cancel(flush->cancel);
    flush->finish(true);
    return G_SOURCE_REMOVE;
}

void quit_action(GSimpleAction*, GVariant*, gpointer data) {
    static_cast<GtkShell*>(data)->close_window();
}

// 128 random bits as hex.
std::string random_token() { return velmar_core::random_hex(16); }

// The bridge with this run's channel token written in.
std::string bridge_source(const std::string& token) {
    std::string source = resources::read("bridge.js").value_or("");
    static constexpr std::string_view MARK = "@CHANNEL_TOKEN@";
    if (std::size_t at = source.find(MARK); at != std::string::npos)
        source.replace(at, MARK.size(), token);
    return source;
}

}  // namespace

// A key no keyboard has. Keys reach the page one at a time, each after the page has handled the
// one before, while a script call goes at once: a lagging page would take the flush before the
// last keys typed. The mark queues behind them, and the page writes once it has seen it.
constexpr guint INPUT_MARK_KEY = GDK_KEY_F24;

void GtkShell::send_input_mark() {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
    if (surface == nullptr) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    ++input_marks_;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = INPUT_MARK_KEY;
        if (keyboard != nullptr) gdk_event_set_device(event, keyboard);
        gtk_widget_event(GTK_WIDGET(view_), event);
        gdk_event_free(event);
    }
}

void GtkShell::flush_page(const char* why, std::function<void(bool)> done) {
    if (view_ == nullptr) return done(true);
    static constexpr std::string_view ASK =
        "return typeof window.__VELMAR_FLUSH__ === 'function' ? "
        "window.__VELMAR_FLUSH__({ why, afterMark: mark }) : null";
    // The page waits for the mark of this number (0: none was sent).
    const guint32 before = input_marks_;
    send_input_mark();
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "why", "s", why);
    g_variant_dict_insert(&args, "mark", "u", input_marks_ == before ? 0u : input_marks_);
    auto* flush = new PageFlush{std::move(done)};
    flush->bound = g_timeout_add(FLUSH_BOUND_MS, on_flush_bound, flush);
    webkit_web_view_call_async_javascript_function(view_, ASK.data(), ASK.size(),
                                                   g_variant_dict_end(&args), nullptr, nullptr,
                                                   flush->cancel, on_page_flushed, flush);
}

void GtkShell::close_window() {
    if (window_ != nullptr) gtk_window_close(window_);
}

void GtkShell::close_unsaved() {
    flushed_for_close_ = true;
    close_window();
}

// A window the window manager closes is destroyed as soon as this answers FALSE: the first close
// is held until the page has written what it holds, then the window goes. When a save failed
// the window stays: the page says so and offers to close without saving.
gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    if (shell.flushed_for_close_) return FALSE;
    if (shell.closing_) return TRUE;
    shell.closing_ = true;
    shell.flush_page("close", [&shell](bool saved) {
        shell.closing_ = false;
        if (!saved) return;
        shell.flushed_for_close_ = true;
        if (shell.window_ != nullptr) gtk_window_close(shell.window_);
    });
    return TRUE;
}

// A session's end (logout, shutdown) or a terminal's Ctrl+C: the page writes as for the close
// button, within the same bound, and the program ends whatever it answered, as it must. A
// second signal meanwhile ends it at once.
gboolean GtkShell::on_quit_signal(gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    GApplication* app = G_APPLICATION(shell.app_);
    // A window on its way out has written already.
    if (std::exchange(shell.quitting_, true) || shell.flushed_for_close_ ||
        shell.window_ == nullptr) {
        g_application_quit(app);
        return G_SOURCE_CONTINUE;
    }
    shell.flush_page("quit", [app](bool) { g_application_quit(app); });
    return G_SOURCE_CONTINUE;
}

void GtkShell::watch_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, this);
}

GtkShell::GtkShell(AppConfig config, GtkApplication* app, TestSeams& seams)
    : config_(std::move(config)),
      app_(app),
      router_(state_, *this),
      seams_(seams),
      channel_token_(random_token()) {
    register_all_commands(router_.registry());
    seams_.register_commands(router_.registry());
    register_shell_commands(router_.registry(), *this);
    std::optional<updater::Config> updates;
    if (config_.updater) {
        updates.emplace();
        updates->endpoint = config_.updater->endpoint;
        updates->pubkey = config_.updater->public_key;
    }
    register_updater_commands(router_.registry(), std::move(updates));
    router_.check_complete();
}

GtkShell::~GtkShell() {
    if (data_manager_) g_object_unref(data_manager_);
    if (context_) g_object_unref(context_);
}

void GtkShell::create_window() {
    std::string data = webview_folder(g_get_user_data_dir());
    std::string cache = webview_folder(g_get_user_cache_dir());
    data_manager_ = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    register_app_scheme(*this, context_);
    register_ipc_scheme(*this, context_);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_user_script(content, bridge_source(channel_token_),
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    const bool automated = seams_.prepare_view(*this, context_, content);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content,
                                         "is-controlled-by-automation", automated, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    seams_.view_made(*this, view_, automated);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(dialogs::run_file_chooser), this);

    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    const WindowConfig& wc = config_.window;
    gtk_window_set_title(window_, wc.title.c_str());
    gtk_window_set_default_size(window_, wc.width, wc.height);
    GdkGeometry limits{};
    limits.min_width = wc.min_width;
    limits.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_widget_set_name(GTK_WIDGET(window_), wc.label.c_str());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    static const GActionEntry actions[] = {{"quit", quit_action, nullptr, nullptr, nullptr, {}}};
    g_action_map_add_action_entries(G_ACTION_MAP(app_), actions, G_N_ELEMENTS(actions), this);
    static const char* const quit_keys[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app_, "app.quit", quit_keys);
    GtkSettings* gtk_settings = gtk_settings_get_default();
    g_signal_connect(gtk_settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_theme_changed), this);
    g_signal_connect(gtk_settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);

    std::string page = std::string(APP_ORIGIN) + "/" + wc.page;
    webkit_web_view_load_uri(view_, page.c_str());
    watch_signals();
}

void GtkShell::present() {
    if (window_ == nullptr) return;
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void GtkShell::emit(std::string event, JsonAnswer payload) {
    velmar_core::json::Writer message;
    message.begin_object()
        .field("event", event)
        .key("payload")
        .written(payload.text())
        .end_object();
    std::string script =
        "window.__VELMAR_EVENT__ && window.__VELMAR_EVENT__(" + std::move(message).text() + ")";
    post([this, script = std::move(script)] {
        if (view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(view_, script.data(), script.size(), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

void GtkShell::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    drop_posted);
}

void GtkShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted,
                       new std::function<void()>(std::move(task)), drop_posted);
}

std::optional<bool> GtkShell::window_dark() {
    if (window_ == nullptr) return std::nullopt;
    gboolean prefer_dark = FALSE;
    g_autofree char* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &theme, nullptr);
    return prefer_dark ||
           (theme && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, ":dark")));
}

bool GtkShell::set_window_icon(const std::string& image) {
    return window_icon::apply(window_, image);
}

std::optional<std::string> GtkShell::start_pdf(const std::string& path) {
    return webkit_print::start_pdf(view_, path);
}

std::optional<std::string> GtkShell::print_page() {
    return webkit_print::open_dialog(view_, window_);
}

void GtkShell::restart() {
    // What the page still holds is written first; the page's writes are commands, so the loop
    // runs on while it waits.
    bool flushed = false;
    flush_page("restart", [&flushed](bool) { flushed = true; });
    while (!flushed) g_main_context_iteration(nullptr, TRUE);
    // Destroying the view and its data manager closes the storage session, which writes out
    // what the page stored last; a short wait gives the network process that time.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
    view_ = nullptr;
    if (context_) g_object_unref(std::exchange(context_, nullptr));
    if (data_manager_) g_object_unref(std::exchange(data_manager_, nullptr));
    gint64 until = g_get_monotonic_time() + 500 * 1000;
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);

    // The new process must become the single instance: give the name back first.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName",
            g_variant_new("(s)", g_application_get_application_id(G_APPLICATION(app_))), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char*> argv;
    for (std::size_t at = 0; at < cmdline.size(); at += std::strlen(cmdline.data() + at) + 1)
        argv.push_back(cmdline.data() + at);
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // The program's path, where an update put the new build: /proc/self/exe is the old one.
    const std::filesystem::path& program = updater::own_program();
    execv(program.empty() ? "/proc/self/exe" : program.c_str(), argv.data());
    std::perror("restart of Velmar failed");
    std::_Exit(1);
}

}  // namespace velmar_lib
