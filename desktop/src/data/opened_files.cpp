#include "data/opened_files.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "data/safe_write.hpp"
#include "data/savefiles.hpp"
#include "data/unique_fd.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::opened_files {

namespace fs = std::filesystem;
using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;

namespace {

Error not_private(const fs::path& path) {
    return Error::message("the folder for opened files is not private: " +
                          savefiles::path_text(path));
}

// Opens `name` in `parent` (AT_FDCWD for an absolute path) as a folder of this user, making it
// 0700 when missing. A link, another kind of file or another owner is refused.
Result<int> private_folder_at(int parent, const fs::path& name, const fs::path& shown) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return savefiles::system_error(errno);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOTDIR || errno == ELOOP ? not_private(shown)
                                                  : savefiles::system_error(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) {
        ::close(fd);
        return not_private(shown);
    }
    if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        const int failure = errno;
        ::close(fd);
        return savefiles::system_error(failure);
    }
    return fd;
}

constexpr const char* kPrograms[] = {
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-ms-ne-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-bat",
};
// Without Wine's own types the system may not know these; Wine runs them all.
constexpr const char* kWindowsExtensions[] = {"exe", "com", "bat", "cmd",
                                              "msi", "lnk", "pif", "scr"};

#ifdef VELMAR_TEST_BUILD
std::mutex g_opened_mutex;
std::vector<std::string> g_opened;
#endif

fs::path root_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/'
               ? fs::path(runtime) / "velmar-files"
               : fs::temp_directory_path() / ("velmar-files-" + std::to_string(getuid()));
}

}  // namespace

Result<fs::path> private_root() {
    const fs::path root = root_path();
    VTRY_ASSIGN(int fd, private_folder_at(AT_FDCWD, root, root));
    ::close(fd);
    return root;
}

bool remove_all() {
    const fs::path root = root_path();
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return errno == ENOENT;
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
    VTRY_ASSIGN(int sub_fd, private_folder_at(root_dir.get(), fs::path(folder), sub));
    UniqueFd sub_dir(sub_fd);
    const std::string file_name(name);
    UniqueFd file(::openat(sub_dir.get(), file_name.c_str(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (file.get() < 0) return savefiles::system_error(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return not_private(sub / name);
    if (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0)
        return savefiles::system_error(errno);
    if (int failure = safe_write::write_all(file.get(), bytes); failure != 0)
        return savefiles::system_error(failure);
    return sub / name;
}

bool is_program(std::string_view name, std::string_view bytes) {
    const std::string extension =
        velmar_core::text::ascii_lower(velmar_core::resource::file_ext(name));
    for (const char* windows : kWindowsExtensions)
        if (extension == windows) return true;
    const std::string file_name(name);
    g_autofree char* type = g_content_type_guess(
        file_name.c_str(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    if (type == nullptr) return false;
    for (const char* program : kPrograms)
        if (g_content_type_is_a(type, program)) return true;
    return false;
}

Status open_with_default(const fs::path& path) {
#ifdef VELMAR_TEST_BUILD
    std::lock_guard lock(g_opened_mutex);
    g_opened.push_back(savefiles::path_text(path));
    return {};
#else
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return Error::message("the file cannot be opened: " + path.string());
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error))
        return Error::message(error->message);
    return {};
#endif
}

#ifdef VELMAR_TEST_BUILD
std::vector<std::string> opened_for_test() {
    std::lock_guard lock(g_opened_mutex);
    return g_opened;
}
#endif

}  // namespace velmar_lib::opened_files
