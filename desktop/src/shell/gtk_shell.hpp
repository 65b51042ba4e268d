#pragma once

// The GTK shell: the application, the window "main", its web view and the schemes the page
// talks to. Private to the host's GTK sources.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/shell.hpp"
#include "base/state.hpp"
#include "router/router.hpp"
#include "shell/app_config.hpp"
#include "shell/test_seams.hpp"

namespace velmar_lib {

class GtkShell final : public Shell {
public:
    // `seams` outlives the shell.
    GtkShell(AppConfig config, GtkApplication* app, TestSeams& seams);
    ~GtkShell() override;

    void emit(std::string event, JsonAnswer payload) override;
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    std::optional<bool> window_dark() override;
    bool set_window_icon(const std::string& image) override;
    std::optional<std::string> start_pdf(const std::string& path) override;
    std::optional<std::string> print_page() override;
    [[noreturn]] void restart() override;

    // Builds the window and its web view (hidden) and loads the page.
    void create_window();
    void present();

    // Asks the page to write what it still holds (the note being typed) and calls `done` once it
    // has, or after a few seconds at most; `saved` is false only when the page said a save
    // failed. The request goes after every key already handed to the view. Main thread only.
    // `why` tells the page what follows ("close", "quit", "restart").
    void flush_page(const char* why, std::function<void(bool saved)> done);
    // Closes the window as the window manager's close button does: the page writes first, and
    // the window stays when that fails (the page says why).
    void close_window();
    // Closes the window without the page's write: the user's answer to a failed one.
    void close_unsaved();
    // Writes what the page holds (bounded) and quits, on SIGTERM, SIGINT and SIGHUP.
    void watch_signals();

    const AppConfig& config() const { return config_; }
    AppState& state() { return state_; }
    Router& router() { return router_; }
    GtkApplication* app() const { return app_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // This run's secret of the command channel: the bridge sends it with every call, and only
    // the bridge's closure in the top frame holds it.
    const std::string& channel_token() const { return channel_token_; }

    TestSeams& seams() { return seams_; }

private:
    AppConfig config_;
    GtkApplication* app_;
    AppState state_;
    Router router_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitWebsiteDataManager* data_manager_ = nullptr;
    TestSeams& seams_;
    std::string channel_token_;
    bool flushed_for_close_ = false;
    bool closing_ = false;
    bool quitting_ = false;
    guint32 input_marks_ = 0;  // marks sent behind the keys, numbered from 1

    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
    static gboolean on_quit_signal(gpointer data);
    void send_input_mark();
};

// The schemes behind the page: its files (app://localhost/) and the command channel
// (ipc://localhost/<name>).
void register_app_scheme(GtkShell& shell, WebKitWebContext* context);
void register_ipc_scheme(GtkShell& shell, WebKitWebContext* context);

// The shell's "plugin:<name>|<command>" commands of the page.
void register_shell_commands(Registry& reg, GtkShell& shell);

// Sets gtk-application-prefer-dark-theme from the desktop portal's colour scheme, now and on
// every change.
void follow_portal_color_scheme();

}  // namespace velmar_lib
