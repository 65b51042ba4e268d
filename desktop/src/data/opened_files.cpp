/*
 * Keeps copies of attachments in a per-user folder tree and decides which files may go to the
 * system opener. private_root and write get their folders from private_folder_at, which checks the
 * owner on the opened descriptor, so the folder checked is the folder used. write goes from root
 * to sub-folder to file through such descriptors, while remove_all works out the same root path
 * and deletes the whole tree. opens_directly creates nothing: it weighs the extension first, then
 * the types guessed with and without the name.
 */
#include "data/opened_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/safe_write.hpp"
#include "data/savefiles.hpp"
#include "platform/launcher.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::opened_files {

namespace fs = std::filesystem;
using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;
using velmar_core::files::UniqueFd;

namespace {

Error not_private(const fs::path& path) {
    return Error::message("the folder for opened files is not private: " +
                          savefiles::path_text(path));
}

// Opens `name` in `parent` (AT_FDCWD for an absolute path) as a folder of this user, making it
// 0700 when missing. A link, another kind of file or another owner is refused.
Result<int> private_folder_at(int parent, const fs::path& name, const fs::path& shown) {
    // EEXIST says only that something has this name; the open and the fstat below decide whether
    // it is acceptable.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return savefiles::system_error(errno);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link at the name gives ELOOP or ENOTDIR, a plain file ENOTDIR. Other failures, such as
    // EACCES, keep the system's words.
    if (fd < 0)
        return errno == ENOTDIR || errno == ELOOP ? not_private(shown)
                                                  : savefiles::system_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        return not_private(shown);
    }
    // Any bit for group or others triggers the narrowing: 0755 & 0077 is 0055, so the mode becomes
    // 0700, while 0700 itself gives 0 and is left as it is.
    if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        // Saved first, because close may overwrite errno.
        const int failure = errno;
        ::close(fd);
        return savefiles::system_error(failure);
    }
    // The descriptor now belongs to the caller, who must close it.
    return fd;
}

// The types the system's viewers show without running anything, as GIO names them.
constexpr std::string_view kDirectTypes[] = {
    "application/pdf",
    "text/plain",
    "text/csv",
    "text/markdown",
    "text/x-log",
    "application/json",
    "application/x-yaml",
    "application/rtf",
    "application/msword",
    "application/vnd.ms-excel",
    "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.oasis.opendocument.text",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.oasis.opendocument.presentation",
    "application/vnd.oasis.opendocument.graphics",
    "application/epub+zip",
    "application/x-fictionbook+xml",
    "image/vnd.djvu",
    "application/zip",
    "application/x-tar",
    "application/gzip",
    "application/x-compressed-tar",
    "application/x-bzip",
    "application/x-bzip-compressed-tar",
    "application/x-xz",
    "application/x-xz-compressed-tar",
    "application/zstd",
    "application/x-zstd-compressed-tar",
    "application/x-7z-compressed",
    "application/vnd.rar",
    "application/x-rar",
};
// Pictures, sounds and videos, but for SVG, which a browser shows with its scripts.
constexpr std::string_view kDirectFamilies[] = {"image/", "audio/", "video/"};
constexpr std::string_view kScriptedPictures[] = {"image/svg+xml", "image/svg+xml-compressed"};
// Bytes with no type of their own: the name's type stands.
constexpr std::string_view kNoTypeInBytes[] = {"application/octet-stream",
                                               "application/x-zerosize"};
// Whatever the types say, these names are run somewhere: by Wine, Windows Script Host, Java, a
// shell, a browser or a package installer.
constexpr std::string_view kRunExtensions[] = {
    "exe", "com",  "bat", "cmd",   "msi", "lnk", "pif",      "scr",        "vbs",        "vbe",
    "js",  "jse",  "wsf", "wsh",   "hta", "reg", "ps1",      "psm1",       "jar",        "jnlp",
    "sh",  "bash", "py",  "pl",    "rb",  "run", "appimage", "deb",        "rpm",        "snap",
    "url", "html", "htm", "xhtml", "mht", "svg", "desktop",  "flatpakref", "flatpakrepo"};
// The comparison is exact and case-sensitive, so extensions must be lowered before they come here.
template <std::size_t N>
bool listed(std::string_view type, const std::string_view (&list)[N]) {
    for (std::string_view entry : list)
        if (type == entry) return true;
    return false;
}

bool direct_type(std::string_view type) {
    if (listed(type, kDirectTypes)) return true;
    // Must stay ahead of the family loop: "image/svg+xml" begins with "image/" and would pass
    // there.
    if (listed(type, kScriptedPictures)) return false;
    for (std::string_view family : kDirectFamilies)
        if (type.starts_with(family)) return true;
    return false;
}

// A relative XDG_RUNTIME_DIR is ignored. The temporary folder is shared between users, so the
// fallback name carries the uid, as "velmar-files-1000" for uid 1000.
fs::path root_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/'
               ? fs::path(runtime) / "velmar-files"
               : fs::temp_directory_path() / ("velmar-files-" + std::to_string(getuid()));
}

}  // namespace

Result<fs::path> private_root() {
    const fs::path root = root_path();
    // Opened only to create and check the folder. The caller gets a path, and write checks it
    // again.
    VTRY_ASSIGN(int fd, private_folder_at(AT_FDCWD, root, root));
    ::close(fd);
    return root;
}

bool remove_all() {
    const fs::path root = root_path();
    struct stat st {};
    // A root that does not exist counts as success, for nothing is left to remove; any other lstat
    // failure does not.
    if (::lstat(root.c_str(), &st) != 0) return errno == ENOENT;
    // lstat does not follow a link at the root, so such a link is not a directory here and is left
    // in place.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // remove_all removes links themselves, never what they point at.
    std::error_code ec;
    fs::remove_all(root, ec);
    return !ec;
}

Result<fs::path> write(const fs::path& root, std::string_view folder, std::string_view name,
                       std::string_view bytes) {
    VTRY_ASSIGN(int root_fd, private_folder_at(AT_FDCWD, root, root));
    UniqueFd root_dir(root_fd);
    const fs::path sub = root / folder;
    // Opened relative to the root's descriptor, so swapping the root's path after its check cannot
    // redirect this step.
    VTRY_ASSIGN(int sub_fd, private_folder_at(root_dir.get(), fs::path(folder), sub));
    UniqueFd sub_dir(sub_fd);
    const std::string file_name(name);
    // O_NONBLOCK keeps a pipe at this name from hanging the open: with no reader it fails at once.
    // O_TRUNC is left out on purpose, since nothing may be emptied before the checks below have
    // passed.
    UniqueFd file(::openat(sub_dir.get(), file_name.c_str(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (file.get() < 0) return savefiles::system_error(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return not_private(sub / name);
    // The mode given to openat applies only to a file it creates, so an older file is set to 0600
    // here. Truncating drops the old tail: 10 bytes written over a 100-byte copy leave 10, not
    // 100.
    if (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0)
        return savefiles::system_error(errno);
    if (int failure = safe_write::write_all(file.get(), bytes); failure != 0)
        return savefiles::system_error(failure);
    return sub / name;
}

bool opens_directly(std::string_view name, std::string_view bytes) {
    const std::string extension =
        velmar_core::text::ascii_lower(velmar_core::resource::file_ext(name));
    // The extension is judged before any type, so "Setup.EXE" is refused as "exe" whatever its
    // bytes look like.
    if (listed(extension, kRunExtensions)) return false;
    const std::string file_name(name);
    // What the opener will take it for, and what the bytes alone say.
    const std::string type = launcher::guessed_type(file_name.c_str(), bytes);
    // With no name to lean on, this guess shows what the content is by itself.
    const std::string of_bytes = launcher::guessed_type(nullptr, bytes);
    if (!direct_type(type)) return false;
    // The bytes agree when they give the same type, no type of their own, or a more general one: a
    // "text/csv" name over bytes seen as "text/plain" passes, as CSV is a kind of plain text. The
    // reverse does not hold, so a ".txt" name over bytes recognised as a shell script is refused.
    return of_bytes == type || listed(of_bytes, kNoTypeInBytes) ||
           launcher::type_is_a(type, of_bytes);
}

}  // namespace velmar_lib::opened_files
