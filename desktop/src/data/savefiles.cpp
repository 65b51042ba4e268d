#include "data/savefiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "data/safe_write.hpp"
#include "router/state.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::savefiles {

namespace fs = std::filesystem;
using velmar_core::Result;
using velmar_core::error::Error;

namespace {

// A component longer than this is cut from its start: the end keeps the extension.
constexpr std::size_t kMaxComponentBytes = 255;

// The n-th form of a name: the name itself for 1, else "{stem} ({n}){ext}", the extension
// starting at the last dot unless that dot is the first character.
std::string numbered(std::string_view name, std::uint64_t n) {
    if (n == 1) return std::string(name);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
           std::string(name.substr(dot));
}

bool exists_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Drops whole characters from the start until the text fits in `limit` bytes.
std::string keep_end(std::string_view text, std::size_t limit) {
    std::size_t start = 0;
    while (text.size() - start > limit) {
        ++start;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            ++start;
    }
    return std::string(text.substr(start));
}

}  // namespace

Error system_error(int errno_value) {
    return Error::message(err(std::error_code(errno_value, std::generic_category())));
}

std::string unique_name(const fs::path& folder, std::string_view name) {
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = numbered(name, n);
        if (!exists_at(folder / candidate)) return candidate;
    }
}

std::optional<std::vector<std::string>> clean_relative(std::string_view archive_path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= archive_path.size()) {
        std::size_t end = archive_path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = archive_path.size();
        std::string_view raw = archive_path.substr(start, end - start);
        start = end + 1;
        if (raw.empty() || raw == ".") continue;
        if (raw == "..") return std::nullopt;
        std::string kept;
        for (char c : raw)
            if (c != '\0' && c != ':') kept += c;
        std::string cleaned(velmar_core::text::trim(kept));
        if (cleaned.empty() || cleaned == "..") return std::nullopt;
        parts.push_back(keep_end(cleaned, kMaxComponentBytes));
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

Result<std::string> write_new_file(const fs::path& folder, std::string_view name,
                                   std::string_view bytes) {
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = numbered(name, n);
        const fs::path path = folder / candidate;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return system_error(errno);
        }
        int failure = safe_write::write_all(fd, bytes);
        if (::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) return system_error(failure);
        return candidate;
    }
}

Result<fs::path> make_new_folder(const fs::path& parent, std::string_view name) {
    for (std::uint64_t n = 1;; ++n) {
        const fs::path path = parent / numbered(name, n);
        if (::mkdir(path.c_str(), 0777) == 0) return path;
        if (errno != EEXIST) return system_error(errno);
    }
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::string path_text(const fs::path& path) { return velmar_core::text::lossy_utf8(path.native()); }

}  // namespace velmar_lib::savefiles
