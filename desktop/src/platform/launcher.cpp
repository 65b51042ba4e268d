/*
 * Opens addresses and files through GIO and shows files through a D-Bus call, behind one
 * replaceable process-wide launcher. Addresses and the file manager call are asynchronous, their
 * results arriving in callbacks on the main loop, while opening a file blocks so that its failure
 * can be returned. The recorder implements the same interface by appending to lists under a mutex.
 * Content type guesses stand apart and use no launcher.
 */
#include "platform/launcher.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "velmar_core/text.hpp"

namespace velmar_lib::launcher {

namespace fs = std::filesystem;
using velmar_core::Status;
using velmar_core::error::Error;

namespace {

// GIO looks at this many bytes when the launcher asks for a file's type.
constexpr std::size_t kSniffBytes = 4096;

// Returns before the outcome is known; the callback only prints a failure, so callers learn
// nothing of it.
void launch(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            g_autoptr(GError) error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error))
                g_printerr("opening an address failed: %s\n", error->message);
        },
        nullptr);
}

void show_in_file_manager(const std::string& path) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string folder = fs::path(path).parent_path().string();
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // The "s" format does not take null, so a path without a URI becomes an empty string.
    g_variant_builder_add(&items, "s", uri ? uri : "");
    // "(ass)" is an array of strings, then one string, the startup id, left empty here.
    // g_variant_new consumes the builder, so it needs no clearing. The call gives up after 5000
    // ms, which also leads to the fallback.
    g_dbus_connection_call(
        g_application_get_dbus_connection(g_application_get_default()),
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
            // Takes back the string allocated for this call, so it is freed on both ways out.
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

class SystemLauncher final : public Launcher {
public:
    void open_address(const std::string& url) override { launch(url); }

    // Synchronous, unlike open_address: the caller gets GIO's message as the error.
    Status open_file(const fs::path& path) override {
        g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri == nullptr) return Error::message("the file cannot be opened: " + path.string());
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri, nullptr, &error))
            return Error::message(error->message);
        return {};
    }

    void reveal(const std::string& path) override {
        // Without a bus connection there is nobody to ask, so the parent folder is opened
        // directly.
        if (g_application_get_dbus_connection(g_application_get_default()))
            show_in_file_manager(path);
        else if (g_autofree char* folder = g_path_get_dirname(path.c_str()); folder)
            if (g_autofree char* uri = g_filename_to_uri(folder, nullptr, nullptr); uri)
                launch(uri);
    }
};

// The one slot that current() reads and use() replaces. It is filled on first access, so even a
// use() at start first builds the system launcher and then drops it.
std::unique_ptr<Launcher>& chosen() {
    static std::unique_ptr<Launcher> launcher = std::make_unique<SystemLauncher>();
    return launcher;
}

}  // namespace

void Recorder::open_address(const std::string& url) {
    std::lock_guard lock(mutex_);
    addresses_.push_back(url);
}

Status Recorder::open_file(const fs::path& path) {
    std::lock_guard lock(mutex_);
    // A path may hold bytes that are not UTF-8; the recorded text is the lossy form and can then
    // differ from the path.
    files_.push_back(velmar_core::text::lossy_utf8(path.native()));
    return {};
}

void Recorder::reveal(const std::string& path) {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
}

// Returns a copy made under the lock, so the caller can go through it while other threads record.
std::vector<std::string> Recorder::addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

std::vector<std::string> Recorder::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

std::vector<std::string> Recorder::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
}

// The reference is valid only until use() replaces the launcher.
Launcher& current() { return *chosen(); }

// Destroys the previous launcher. `launcher` must not be null, as current() dereferences it
// untested.
void use(std::unique_ptr<Launcher> launcher) { chosen() = std::move(launcher); }

std::string guessed_type(const char* name, std::string_view bytes) {
    // Empty bytes are still bytes (application/x-zerosize), not "none given".
    const auto* data = reinterpret_cast<const guchar*>(bytes.empty() ? "" : bytes.data());
    // Caps the length, not the data: 10000 bytes are passed as 4096, 100 as 100.
    g_autofree char* type =
        g_content_type_guess(name, data, std::min(bytes.size(), kSniffBytes), nullptr);
    return type != nullptr ? std::string(type) : std::string();
}

// The order matters: text/markdown against text/plain is true, the reverse false.
bool type_is_a(const std::string& type, const std::string& parent) {
    return g_content_type_is_a(type.c_str(), parent.c_str());
}

}  // namespace velmar_lib::launcher
