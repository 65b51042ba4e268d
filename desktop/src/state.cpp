/*
 * Answers which session is open and where its data lies on disk. The path is built in steps: the
 * user's data home, the program's private folder in it, then the database named by the text of
 * last_server.txt. Failures travel up as Error values through VTRY_ASSIGN. Asking for a path also
 * creates the folder if needed.
 */
#include "state.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "db_path.hpp"
#include "unicode.hpp"

namespace velmar_lib {

// For ENOENT this gives "No such file or directory (os error 2)".
std::string err(const std::error_code& code) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

namespace {

constexpr const char* kAppIdentifier = "app.velmar.desktop";

std::string io_error_text(int errno_value) {
    return err(std::error_code(errno_value, std::generic_category()));
}

// The whole file, or none when it cannot be opened or read (a folder, no permission).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    ssize_t n = 0;
    // A folder can be opened for reading, but read then fails with -1. An empty file ends with 0
    // and gives an empty string, not none.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    if (n < 0) return std::nullopt;
    return content;
}

std::optional<std::filesystem::path> home_dir() {
    // An empty HOME counts as unset, and the user database is asked instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // The call returns 0 with `found` null when the user has no entry. The strings point into
    // `buffer`, so the path is built before it goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

// $XDG_DATA_HOME when it is an absolute path (the base-directory rules ignore relative ones),
// else ~/.local/share.
std::optional<std::filesystem::path> user_data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg);
    std::optional<std::filesystem::path> home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace

Result<SharedSession> current(const AppState& state) {
    // The handle is taken once, so the check and the returned value concern the same session.
    SharedSession session = state.session.get();
    if (!session) return Error::not_signed_in();
    return session;
}

Result<SharedSession> local_session(const AppState& state) {
    VTRY_ASSIGN(SharedSession session, current(state));
    if (!session->is_local()) return Error::message("the local storage is not open");
    return session;
}

Result<std::filesystem::path> data_dir() {
    std::optional<std::filesystem::path> base = user_data_home();
    if (!base) return Error::message("unknown path");
    std::filesystem::path dir = *base / kAppIdentifier;
    std::error_code ec;
    std::filesystem::create_directories(*base, ec);
    if (ec) return Error::message(err(ec));
    // The last folder is made by mkdir with its mode, so it is never open to others, not even for
    // a moment. EEXIST is no failure yet: a folder, or a link to one, is accepted, and its mode is
    // tightened, as from 0755 to 0700. A plain file of that name gives the EEXIST error.
    if (mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST) return Error::message(io_error_text(errno));
        struct stat info {};
        if (stat(dir.c_str(), &info) != 0) return Error::message(io_error_text(errno));
        if (!S_ISDIR(info.st_mode)) return Error::message(io_error_text(EEXIST));
        // A folder made by an older version (or by hand) may be open to everyone.
        if ((info.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0)
            return Error::message(io_error_text(errno));
    }
    return dir;
}

Result<std::filesystem::path> current_db_path() {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    std::optional<std::string> text = read_whole_file(dir / "last_server.txt");
    // A file that is absent, unreadable or not UTF-8 means that nobody is signed in, not an I/O
    // error.
    if (!text || !velmar_core::unicode::is_valid_utf8(*text)) return Error::not_signed_in();
    // Trimming lets the file end with a newline without changing the database's path.
    return db_path::db_path(dir, velmar_core::unicode::trim_white(*text));
}

std::string err(const Error& error) { return error.to_string(); }

void set_sync_paused(AppState& state, bool paused) { state.sync_paused.store(paused); }

void set_sync_interval(AppState& state, std::uint64_t seconds) {
    state.sync_interval_secs.store(seconds);
}

}  // namespace velmar_lib
