#include "shell/opener.hpp"

#include <filesystem>
#include <memory>

#include "shell/gtk_shell.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::opener {

using velmar_core::Result;
using velmar_core::error::Error;
using Json = nlohmann::json;

namespace {

[[maybe_unused]] void launch(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            g_autoptr(GError) error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error))
                g_printerr("opening an address failed: %s\n", error->message);
        },
        nullptr);
}

[[maybe_unused]] void show_in_file_manager(const std::string& path) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string folder = std::filesystem::path(path).parent_path().string();
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri ? uri : "");
    g_dbus_connection_call(
        g_application_get_dbus_connection(g_application_get_default()),
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            if (reply) return;
            // No file manager answers on the bus: open the folder instead.
            g_autofree char* folder_uri = g_filename_to_uri(folder->c_str(), nullptr, nullptr);
            if (folder_uri) launch(folder_uri);
        },
        new std::string(folder));
}

}  // namespace

bool allowed_scheme(const std::string& url) {
    g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
    if (scheme == nullptr) return false;
    for (const char* allowed : {"http", "https", "mailto", "tel"})
        if (g_ascii_strcasecmp(scheme, allowed) == 0) return true;
    return false;
}

std::string without_mail_extras(const std::string& url) {
    constexpr std::string_view kScheme = "mailto:";
    if (url.size() < kScheme.size() ||
        !velmar_core::text::ascii_iequals(std::string_view(url).substr(0, kScheme.size()), kScheme))
        return url;
    std::string_view rest(url);
    // A fragment means nothing to a mail client.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    std::string kept(rest.substr(0, question));
    if (question == std::string_view::npos) return kept;
    char separator = '?';
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // The name is compared decoded: "%61ttach" is "attach" to a mail client.
        const std::string name = velmar_core::text::ascii_lower(
            velmar_core::text::percent_decode(field.substr(0, field.find('='))));
        if (name != "to" && name != "cc" && name != "subject" && name != "body") continue;
        kept += separator;
        kept += field;
        separator = '&';
    }
    return kept;
}

// Only the test build uses the shell, to record what was opened.
Result<JsonAnswer> open_url([[maybe_unused]] GtkShell& shell, const args::Args& a) {
    VTRY_ASSIGN(std::string given, a.text("url"));
    if (!allowed_scheme(given))
        return Error::message("the address " + given +
                              " may not be opened: only http, https, mailto and tel are allowed");
    const std::string url = without_mail_extras(given);
#ifdef VELMAR_TEST_BUILD
    {
        std::lock_guard lock(shell.test_record().mutex);
        shell.test_record().opened.push_back(url);
    }
#else
    launch(url);
#endif
    return Json(nullptr);
}

Result<JsonAnswer> reveal([[maybe_unused]] GtkShell& shell, const args::Args& a) {
    VTRY_ASSIGN(std::string path, a.text("path"));
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return Error::message("no file or folder at " + path);
#ifdef VELMAR_TEST_BUILD
    {
        std::lock_guard lock(shell.test_record().mutex);
        shell.test_record().revealed.push_back(path);
    }
#else
    if (g_application_get_dbus_connection(g_application_get_default()))
        show_in_file_manager(path);
    else if (g_autofree char* folder = g_path_get_dirname(path.c_str()); folder)
        if (g_autofree char* uri = g_filename_to_uri(folder, nullptr, nullptr); uri) launch(uri);
#endif
    return Json(nullptr);
}

}  // namespace velmar_lib::opener
