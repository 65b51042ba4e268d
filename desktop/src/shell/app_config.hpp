#pragma once

// The application's configuration, fixed at build time: identity, the one window, the page's
// content security policy, the update feed, and the table of the front end's files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib {

inline constexpr std::string_view PRODUCT_NAME = "Velmar";
inline constexpr std::string_view VERSION = "1.8.0";
inline constexpr std::string_view IDENTIFIER = "app.velmar.desktop";
inline constexpr std::string_view APP_ORIGIN = "app://localhost";

// Sent with every answer of the app scheme. No frame or plug-in may load anything: a document
// of our origin in a frame could reach the page's functions through its parent.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: http: https:; media-src 'self' blob:; font-src 'self' data:; "
    "connect-src 'self' ipc:; frame-src 'none'; object-src 'none'";

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = std::string(PRODUCT_NAME);
    int width = 1560;
    int height = 960;
    int min_width = 720;
    int min_height = 480;
};

struct UpdaterConfig {
    std::string endpoint;    // the feed's https address
    std::string public_key;  // base64 of a minisign public key file
};

struct Asset {
    std::string bytes;
    std::string mime;
};

struct AppConfig {
    WindowConfig window;
    std::optional<UpdaterConfig> updater;  // none: no update commands
    // Path ("/index.html") -> file. Only these paths are served.
    std::map<std::string, Asset, std::less<>> assets;
    bool placeholder = false;  // the front end is not built; the placeholder page is served
};

// The MIME type of a file name by its extension; "application/octet-stream" when unknown.
std::string_view mime_type(std::string_view path);

// Reads every file of `folder` into a table of assets.
velmar_core::Result<std::map<std::string, Asset, std::less<>>> load_assets(
    const std::string& folder);

// Builds the configuration, with the page from `page_folder` when one is given. Run on a thread
// of its own with an 8 MiB stack.
velmar_core::Result<AppConfig> run_inner(const std::optional<std::string>& page_folder);

}  // namespace velmar_lib
