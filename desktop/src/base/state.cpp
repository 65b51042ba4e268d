/*
 * Gives commands their session, their data folder and their error texts. The session helpers build
 * on current_scoped, which copies the session and its scope out of AppState in one step; the
 * others then narrow it to a server or a local one. data_dir works out the per-user folder from
 * the environment or the user database and makes it private at every call.
 */
#include "base/state.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "velmar_core/text.hpp"

namespace velmar_lib {

// ENOENT, for one, gives "No such file or directory (os error 2)" on Linux.
std::string err(const std::error_code& code) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

using velmar_core::Result;
using velmar_core::error::Error;

namespace {

constexpr const char* kAppIdentifier = "app.velmar.desktop";

std::string io_error_text(int errno_value) {
    return err(std::error_code(errno_value, std::generic_category()));
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    // sysconf answers -1 when it has no fixed limit; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry still gives 0, but leaves `found` null. pw_dir points into `buffer`,
    // so the path is copied before that goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

// $XDG_DATA_HOME when it is an absolute path (the base-directory rules ignore relative ones),
// else ~/.local/share.
std::optional<std::filesystem::path> user_data_home() {
    // An empty value fails this test too, as its first character is the terminator.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg);
    std::optional<std::filesystem::path> home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace

Result<SharedSession> current(const AppState& state) {
    VTRY_ASSIGN(CurrentSession slot, current_scoped(state));
    // A member of a local is not moved implicitly on return; std::move spares a copy of the shared
    // pointer.
    return std::move(slot.session);
}

Result<SharedSession> server_session(const AppState& state, std::string_view local_refusal) {
    VTRY_ASSIGN(SharedSession session, current(state));
    // Tested after current(), so with no session at all the caller gets "not signed in" and not
    // the refusal.
    if (session->is_local()) return Error::message(std::string(local_refusal));
    return session;
}

Result<CurrentSession> current_scoped(const AppState& state) {
    // The copy holds a share of the session, which stays alive for the caller even if another
    // thread signs out meanwhile.
    CurrentSession slot = state.session.get();
    if (!slot.session) return Error::not_signed_in();
    return slot;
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
    // The last folder is made apart from its parents so that it is created with 0700, with no
    // moment in which others could enter.
    if (mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST) return Error::message(io_error_text(errno));
        struct stat info {};
        // stat follows links, so a link to a directory is accepted as the folder.
        if (stat(dir.c_str(), &info) != 0) return Error::message(io_error_text(errno));
        // Below, 07777 drops the file-type bits: mode 040755 becomes 0755, differs from 0700 and
        // is changed, while 040700 is left alone.
        if (!S_ISDIR(info.st_mode)) return Error::message(io_error_text(EEXIST));
        // A folder made by an older version (or by hand) may be open to everyone.
        if ((info.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0)
            return Error::message(io_error_text(errno));
    }
    return dir;
}

std::string err(const Error& error) { return error.to_string(); }

void set_sync_paused(AppState& state, bool paused) { state.sync_paused.store(paused); }

void set_sync_interval(AppState& state, std::uint64_t seconds) {
    state.sync_interval_secs.store(seconds);
}

}  // namespace velmar_lib
