/*
 * Creates files and folders under free names and turns archive paths into components fit for
 * writing. write_new_file, write_member and make_new_folder share one pattern: try to create
 * numbered(name, n) exclusively and go on to the next n on EEXIST, so the file system itself
 * decides whether a name is free. unique_name only looks, so its answer can be taken before it is
 * used. Member paths must go through clean_relative before write_member, which does not check the
 * parts for "..".
 */
#include "data/savefiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/safe_write.hpp"
#include "base/state.hpp"
#include "velmar_core/disk_space.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::savefiles {

namespace fs = std::filesystem;
using velmar_core::Result;
using velmar_core::error::Error;
using velmar_core::files::UniqueFd;

namespace {

// A component longer than this is cut from its start: the end keeps the extension.
constexpr std::size_t kMaxComponentBytes = 255;

// The n-th form of a name: the name itself for 1, else "{stem} ({n}){ext}", the extension
// starting at the last dot unless that dot is the first character.
std::string numbered(std::string_view name, std::uint64_t n) {
    // For n = 2, "a.tar.gz" becomes "a.tar (2).gz", "README" becomes "README (2)" and ".bashrc"
    // becomes ".bashrc (2)".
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
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they go with its first byte.
        // With a limit of 255, a two-byte letter followed by 254 ASCII bytes loses both its bytes
        // and keeps 254.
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
    // `<=` lets the last component end the loop: its `end` is the size, so `start` becomes size +
    // 1. For "a/" the final pass sees an empty component and skips it.
    while (start <= archive_path.size()) {
        std::size_t end = archive_path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = archive_path.size();
        std::string_view raw = archive_path.substr(start, end - start);
        start = end + 1;
        // Skipping empty components also makes an absolute path relative: "/etc/./x" gives "etc"
        // and "x".
        if (raw.empty() || raw == ".") continue;
        if (raw == "..") return std::nullopt;
        std::string kept;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const auto b = static_cast<unsigned char>(raw[i]);
            // U+0080 to U+009F are control characters too, encoded in UTF-8 as C2 80 to C2 9F. The
            // pair becomes a single "_"; C2 A0 and above are kept.
            const bool c1 = b == 0xC2 && i + 1 < raw.size() &&
                            static_cast<unsigned char>(raw[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(raw[i + 1]) <= 0x9F;
            // These two are dropped, not replaced, so "C:" becomes "C".
            if (b == '\0' || b == ':') continue;
            if (b < 0x20 || b == 0x7F || c1) {
                kept += '_';
                if (c1) ++i;
                continue;
            }
            kept += raw[i];
        }
        std::string cleaned(velmar_core::text::trim(kept));
        // Checked again because the cleaning can produce a parent reference: ".:." loses its colon
        // and becomes "..".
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
        // O_EXCL makes the test for a free name and the creation one step.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return system_error(errno);
        }
        int failure = safe_write::write_all(fd, bytes);
        // close can report a write error that came late, but an earlier failure from write_all
        // takes precedence.
        if (::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) return system_error(failure);
        return candidate;
    }
}

namespace {

Error link_refused(const std::string& name) {
    return Error::message("в папке уже есть ссылка или не папка «" + name +
                          "»: файл не извлечён, чтобы не писать мимо выбранной папки");
}

}  // namespace

// `parts` must not be empty, since its last element names the file; clean_relative never returns
// an empty list.
Result<fs::path> write_member(const fs::path& folder, const std::vector<std::string>& parts,
                              std::string_view bytes) {
    // The chosen folder may itself be a link; links are refused only from the components below it.
    UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) return system_error(errno);
    // If the free room cannot be read, the write goes ahead and reports its own failure. A member
    // exactly as large as the free room is let through.
    if (auto room = velmar_core::disk_space::free_bytes_at(at.get());
        room.ok() && *room < bytes.size())
        return Error::message("на диске не хватает места для файла «" + parts.back() + "»");
    // Kept only for the answer; the walk itself goes by the descriptor `at`.
    fs::path reached = folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& part = parts[i];
        // An existing folder is entered, not numbered, so members of one archive share their
        // folders. Only the file name gets a counter.
        if (::mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return system_error(errno);
        UniqueFd next(
            ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return errno == ELOOP || errno == ENOTDIR ? link_refused(part) : system_error(errno);
        at = std::move(next);
        reached /= part;
    }
    for (std::uint64_t n = 1;; ++n) {
        const std::string candidate = numbered(parts.back(), n);
        // With O_EXCL even a dangling link at this name gives EEXIST, so the loop moves on to the
        // next number.
        UniqueFd file(::openat(at.get(), candidate.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.valid()) {
            if (errno == EEXIST) continue;
            return system_error(errno);
        }
        int failure = safe_write::write_all(file.get(), bytes);
        // Closed by hand, because the destructor could not pass on an error from close.
        if (file.close() != 0 && failure == 0) failure = errno;
        if (failure != 0) return system_error(failure);
        return reached / candidate;
    }
}

Result<fs::path> make_new_folder(const fs::path& parent, std::string_view name) {
    for (std::uint64_t n = 1;; ++n) {
        const fs::path path = parent / numbered(name, n);
        // mkdir fails with EEXIST whatever kind of entry has the name, so a returned path is a
        // folder made by this call.
        if (::mkdir(path.c_str(), 0777) == 0) return path;
        if (errno != EEXIST) return system_error(errno);
    }
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    // With `ec` a failed lookup answers false instead of throwing.
    return !path.empty() && fs::is_directory(path, ec);
}

// For display only: once bytes have been replaced, the text no longer names the same file.
std::string path_text(const fs::path& path) { return velmar_core::text::lossy_utf8(path.native()); }

}  // namespace velmar_lib::savefiles
