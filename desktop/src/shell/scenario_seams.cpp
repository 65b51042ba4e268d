/*
 * Fits the scenario's script, the automation session and the developer settings onto the window's
 * view, and records what the window reports. Environment variables decide what is added.
 * prepare_view works on the context and content manager before the view exists, and its result is
 * meant to reach view_made as `automated`, which ties the view's close to the window. Refused
 * navigations are kept in a list under mutex_, so writer and reader may be on different threads.
 */
#include "shell/scenario_seams.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/gtk_shell.hpp"
#include "shell/scenario_commands.hpp"

namespace velmar_lib {

namespace {

// WebKitWebDriver starts the program with the inspector server's address in the environment;
// only then does the window's view belong to an automation session.
bool under_webdriver() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// The session drives the real window: every browsing context it asks for is the window's view.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Velmar");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The shell is passed on as plain handler data, so it must outlive the session.
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

// The session's end closes its browsing context, which is the whole window here.
void on_view_close(WebKitWebView*, gpointer data) {
    // The window can already be gone when the close arrives.
    if (GtkWindow* window = static_cast<GtkShell*>(data)->window())
        gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

std::optional<std::string> ScenarioSeams::page_folder() const {
    if (const char* folder = std::getenv("VELMAR_WEB_DIST")) return std::string(folder);
    return std::nullopt;
}

void ScenarioSeams::register_commands(Registry& reg) { register_test_commands(reg); }

bool ScenarioSeams::prepare_view(GtkShell& shell, WebKitWebContext* context,
                                 WebKitUserContentManager* content) {
    if (const char* scenario = std::getenv("VELMAR_TEST_SCENARIO")) {
        std::ifstream in(scenario);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // cannot be opened reads as empty text.
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The manager holds its own reference to the script, so ours is dropped here.
        webkit_user_script_unref(script);
    }
    const bool automated = under_webdriver();
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    return automated;
}

void ScenarioSeams::view_made(GtkShell& shell, WebKitWebView* view, bool automated) {
    if (automated) g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

void ScenarioSeams::navigation_blocked(const char* uri) {
    std::lock_guard lock(mutex_);
    // A null uri is kept as an empty string, since a std::string must not be built from null.
    blocked_.emplace_back(uri ? uri : "");
}

std::vector<std::string> ScenarioSeams::blocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
}

}  // namespace velmar_lib
