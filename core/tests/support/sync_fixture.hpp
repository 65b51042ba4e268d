#pragma once

// A signed-in session against the notes-server test double on loopback, for the tests of the
// session, the sync engine and the copy of the local storage.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/fake_server.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/session.hpp"

namespace velmar_test {

using velmar_core::session::Session;

// Every time-out of a test's client set to `timeout`. The default holds on a loaded two-core
// machine under the sanitizers; a test that needs a time-out to fire passes a short one and has
// the test double hold its answer until the test lets it go, never for a fixed while.
velmar_core::api::TestSettings loopback_settings(
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Opens a session on `db_path` against the server and signs `username` in; a failure throws.
std::shared_ptr<Session> signed_in_session(
    const FakeServer& server, const std::filesystem::path& db_path, std::string_view username,
    std::string_view password, velmar_core::api::TestSettings settings = loopback_settings());

// A sync run that must succeed; a failure throws with the error's text.
velmar_core::sync::SyncReport sync_ok(const Session& session);

// How many requests with this method reached a decoded path (prefix match when it ends in "*").
std::size_t count_requests(const FakeServer& server, std::string_view method,
                           std::string_view path);

// A node to create locally.
velmar_core::model::NewNode new_node(std::string name, velmar_core::model::NodeRole role,
                                     std::optional<std::string> parent = std::nullopt,
                                     std::optional<std::string> content = std::nullopt);

// One device of a user: its own database and session on the shared test server.
struct Device {
    Device(const FakeServer& server, const TempDir& dir, const std::string& name,
           std::string_view username, std::string_view password,
           velmar_core::api::TestSettings settings = loopback_settings())
        : session(signed_in_session(server, dir / (name + ".db"), username, password,
                                    std::move(settings))) {}
    const velmar_core::db::Db& db() const { return session->db(); }
    std::shared_ptr<Session> session;
};

// The test double with one user "anna" signed in on one device.
struct SyncEnv {
    explicit SyncEnv(FakeServerOptions options = {},
                     velmar_core::api::TestSettings settings = loopback_settings());
    TempDir dir;
    FakeServer server;
    std::string user_id;
    Device device;
    const velmar_core::db::Db& db() const { return device.db(); }
    const Session& session() const { return *device.session; }

    // A node owned by the user on the server; answers its id.
    std::string seed(velmar_core::model::NodeRole role, std::string name,
                     std::optional<std::string> parent = std::nullopt,
                     std::optional<std::string> content = std::nullopt);
    // The same, owned by another user of the server.
    std::string seed_for(std::string owner_id, velmar_core::model::NodeRole role, std::string name,
                         std::optional<std::string> parent = std::nullopt,
                         std::optional<std::string> content = std::nullopt);
    // Someone else changes a note's text on the server (the double stamps it anew).
    void change_on_server(std::string_view id, std::string text);
    // The server's node, which must exist.
    velmar_core::model::Node on_server(std::string_view id) const;
    // The local row, which must exist.
    velmar_core::model::LocalNode local(std::string_view id) const;
};

inline constexpr std::string_view kUser = "anna";
inline constexpr std::string_view kPassword = "secret";

}  // namespace velmar_test
