/*
 * Builds the client side of the sync tests on top of the fake server: signed-in sessions, nodes
 * put straight into the double, and lookups that throw where the id is unknown. SyncEnv ties these
 * together. Its seeding and editing methods change the double's own data without sending a
 * request, so they leave no trace in the log that count_requests reads.
 */
#include "support/sync_fixture.hpp"

#include <stdexcept>

namespace velmar_test {

using velmar_core::model::LocalNode;
using velmar_core::model::Node;

velmar_core::api::TestSettings loopback_settings(std::chrono::milliseconds timeout) {
    velmar_core::api::TestSettings settings;
    settings.timeouts = {timeout, timeout, timeout, timeout};
    return settings;
}

std::shared_ptr<Session> signed_in_session(const FakeServer& server,
                                           const std::filesystem::path& db_path,
                                           std::string_view username, std::string_view password,
                                           velmar_core::api::TestSettings settings) {
    auto session =
        must(Session::open_with(server.base_url(), db_path, std::nullopt, std::move(settings)));
    auto outcome = must(session->login(username, password));
    // The login call can succeed and still ask for a second factor, so the outcome is tested apart
    // from the error.
    if (!outcome.signed_in()) throw std::runtime_error("sign-in asked for a second factor");
    return session;
}

velmar_core::sync::SyncReport sync_ok(const Session& session) {
    auto report = session.sync();
    if (!report.ok()) throw std::runtime_error("sync failed: " + report.error().to_string());
    return std::move(report).value();
}

std::size_t count_requests(const FakeServer& server, std::string_view method,
                           std::string_view path) {
    // "/api/nodes*" becomes the prefix "/api/nodes" and so also counts "/api/nodes/7"; without the
    // star only the equal path counts. Requests to the storage listener are left out.
    bool prefix = !path.empty() && path.back() == '*';
    if (prefix) path.remove_suffix(1);
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        if (request.listener != "api" || request.method != method) continue;
        if (prefix ? request.path.starts_with(path) : request.path == path) ++count;
    }
    return count;
}

velmar_core::model::NewNode new_node(std::string name, velmar_core::model::NodeRole role,
                                     std::optional<std::string> parent,
                                     std::optional<std::string> content) {
    velmar_core::model::NewNode n;
    n.name = std::move(name);
    n.role = role;
    n.parent_id = std::move(parent);
    n.content = std::move(content);
    return n;
}

namespace {

std::string add_anna(FakeServer& server) {
    FakeUser user;
    user.username = std::string(kUser);
    user.password = std::string(kPassword);
    return server.add_user(user);
}

}  // namespace

// Members are initialised in the order the struct declares them: dir, server, user_id, device. The
// device puts its database in the folder and signs in as the user just added, so it must stay
// after the other three.
SyncEnv::SyncEnv(FakeServerOptions options, velmar_core::api::TestSettings settings)
    : server(options),
      user_id(add_anna(server)),
      device(server, dir, "device", kUser, kPassword, std::move(settings)) {}

std::string SyncEnv::seed(velmar_core::model::NodeRole role, std::string name,
                          std::optional<std::string> parent, std::optional<std::string> content) {
    return seed_for(user_id, role, std::move(name), std::move(parent), std::move(content));
}

std::string SyncEnv::seed_for(std::string owner_id, velmar_core::model::NodeRole role,
                              std::string name, std::optional<std::string> parent,
                              std::optional<std::string> content) {
    Node node;
    node.user_id = std::move(owner_id);
    node.role = role;
    node.name = std::move(name);
    node.parent_id = std::move(parent);
    node.content = std::move(content);
    node.accessibility = 1;
    return server.add_node(node);
}

void SyncEnv::change_on_server(std::string_view id, std::string text) {
    Node node = on_server(id);
    node.content = std::move(text);
    // Zero counts as a missing stamp, so add_node gives a new one, while the id stays as it was.
    // Keeping the old stamp would hide that the text has changed.
    node.updated_timestamp = 0;
    server.add_node(node);
}

Node SyncEnv::on_server(std::string_view id) const {
    auto node = server.node(id);
    if (!node) throw std::runtime_error("no node on the server: " + std::string(id));
    return *node;
}

LocalNode SyncEnv::local(std::string_view id) const {
    auto found = must(db().get(id));
    if (!found) throw std::runtime_error("no local row: " + std::string(id));
    return *found;
}

}  // namespace velmar_test
