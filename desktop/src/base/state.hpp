#pragma once

// The host's one piece of process-wide state and the helpers nearly every command starts with.
// Each field has a lock of its own (or is one atomic value); a lock is held only to copy a value
// in or out, never across a wait, a network call or another lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "velmar_core/error.hpp"
#include "velmar_core/result.hpp"
#include "velmar_core/session.hpp"

namespace velmar_lib {

using SharedSession = std::shared_ptr<velmar_core::session::Session>;
using velmar_core::Result;
using velmar_core::error::Error;

// A value behind its own mutex; every access copies in or out under the lock.
template <class T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        T old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(value_, std::move(value));
        }
        // `old` is dropped here, outside the lock: a session's last holder closes its database.
    }
    // The value, leaving T{} behind.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // Runs `edit` on the value under the lock; for short, non-blocking changes only.
    template <class F>
    auto update(F&& edit) {
        std::lock_guard lock(mutex_);
        return edit(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A sign-in waiting for its second factor: only a client, so that no account database is made
// before the server has accepted the user.
using PendingClient = std::shared_ptr<const velmar_core::api::ApiClient>;

// The server account into which the local storage is being migrated.
struct Migration {
    std::string server;     // the target account's scope
    SharedSession session;  // none until signed in
    PendingClient pending;  // while the second factor is awaited
    bool signed_in = false;
};

struct PendingLogin {
    PendingClient client;
    std::string scope;  // the account's scope (server address, bar, user name)
};

// The current session and the scope it was opened under ("local" for the local storage). One
// slot holds both, so a sync ending after another sign-in can tell that its session is gone.
struct CurrentSession {
    SharedSession session;
    std::string scope;
};

struct AppState {
    Guarded<std::optional<std::chrono::steady_clock::time_point>> last_sync;
    Guarded<std::optional<PendingLogin>> pending_login;
    Guarded<CurrentSession> session;  // session null when none is current
    std::atomic<std::uint64_t> sync_interval_secs{0};
    // The key of the open database; present when that database is encrypted.
    Guarded<std::optional<std::string>> db_key;
    Guarded<std::optional<Migration>> migration;
    std::atomic<bool> sync_paused{false};
};

// The current session, or "not signed in".
velmar_core::Result<SharedSession> current(const AppState& state);
// The current session when it has a server; for the local storage `local_refusal`, sent
// nowhere (its placeholder host is never looked up).
velmar_core::Result<SharedSession> server_session(const AppState& state,
                                                  std::string_view local_refusal);
// The current session with its scope, copied under one lock; "not signed in" without one.
velmar_core::Result<CurrentSession> current_scoped(const AppState& state);
// The current session when it is the local storage; else "the local storage is not open".
velmar_core::Result<SharedSession> local_session(const AppState& state);

// The per-user data folder, $XDG_DATA_HOME/app.velmar.desktop (~/.local/share when unset),
// created with its parents at every call. The folder itself is kept at mode 0700, also when it
// exists already: it holds databases that may be stored in clear.
velmar_core::Result<std::filesystem::path> data_dir();

// The text the page shows for a failure.
std::string err(const velmar_core::error::Error& error);
// An I/O failure: "<description> (os error N)".
std::string err(const std::error_code& code);

// The handlers of set_sync_paused and set_sync_interval.
void set_sync_paused(AppState& state, bool paused);
void set_sync_interval(AppState& state, std::uint64_t seconds);

}  // namespace velmar_lib
