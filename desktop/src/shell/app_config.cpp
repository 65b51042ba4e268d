#include "shell/app_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/resources.hpp"

namespace velmar_lib {

namespace fs = std::filesystem;
using velmar_core::Result;
using velmar_core::error::Error;

std::string_view mime_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types = {{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    }};
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return "application/octet-stream";
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types)
        if (known == ext) return type;
    return "application/octet-stream";
}

Result<std::map<std::string, Asset, std::less<>>> load_assets(const std::string& folder) {
    std::map<std::string, Asset, std::less<>> assets;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return Error::message(folder + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return Error::message(folder + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.good() && !in.eof()) return Error::message(it->path().string() + ": unreadable");
        std::string path = "/" + fs::relative(it->path(), folder, ec).generic_string();
        if (ec) return Error::message(folder + ": " + ec.message());
        assets.emplace(path, Asset{std::move(bytes).str(), std::string(mime_type(path))});
    }
    return assets;
}

// Where the page is, and whether it may be missing: only a program run from its build tree
// shows the placeholder while the web interface is not built.
struct PageFolder {
    std::string folder;
    bool build_tree;
};

// An installed program finds its page beside it ("<prefix>/bin/velmar" and
// "<prefix>/share/velmar/web"); a program run from its build tree serves the checkout's.
static PageFolder page_folder() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {VELMAR_WEB_DIST, true};
    fs::path installed = program.parent_path().parent_path() / "share" / "velmar" / "web";
    if (fs::is_regular_file(installed / "index.html", ec)) return {installed.string(), false};
    const fs::path build_dir = VELMAR_BUILD_DIR;
    auto differ = std::mismatch(build_dir.begin(), build_dir.end(), program.begin(), program.end());
    if (differ.first == build_dir.end()) return {VELMAR_WEB_DIST, true};
    return {installed.string(), false};
}

Result<AppConfig> run_inner(const std::optional<std::string>& chosen_folder) {
    AppConfig config;
    const auto [folder, build_tree] =
        chosen_folder ? PageFolder{*chosen_folder, true} : page_folder();
    std::error_code ec;
    if (fs::is_regular_file(fs::path(folder) / "index.html", ec)) {
        VTRY_ASSIGN(config.assets, load_assets(folder));
    } else if (!build_tree) {
        return Error::message("Не найдена страница Velmar (" + folder +
                              "/index.html): переустановите программу.");
    } else {
        std::optional<std::string> page = resources::read("placeholder/index.html");
        if (!page) return Error::message("the placeholder page is missing from the program");
        config.assets.emplace("/index.html", Asset{std::move(*page), "text/html; charset=utf-8"});
        config.placeholder = true;
    }
    std::string_view endpoint = VELMAR_UPDATE_ENDPOINT;
    std::string_view public_key = VELMAR_UPDATE_PUBKEY;
    if (!endpoint.empty() && !public_key.empty())
        config.updater = UpdaterConfig{std::string(endpoint), std::string(public_key)};
    return config;
}

}  // namespace velmar_lib
