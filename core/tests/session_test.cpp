/*
 * Follows a session from sign-in to reading and exporting files, against a fake server on the
 * loopback or a purely local database. Signing in binds the database to one user by storing
 * user_id and username, and resuming offline later reads those keys back. File bytes come from the
 * blob cache first and then from the storage address, and the exports use that same path. The
 * checks therefore look at three places: the session in memory, the state kept in the database,
 * and the requests the server saw.
 */
#include "velmar_core/session.hpp"

#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "support/sync_fixture.hpp"
#include "support/totp.hpp"
#include "transfer_internal.hpp"
#include "velmar_core/resource.hpp"

namespace {

using velmar_core::error::Kind;
using velmar_core::model::UserInfo;
using velmar_core::session::Session;
using velmar_test::count_requests;
using velmar_test::FakeServer;
using velmar_test::FakeUser;
using velmar_test::must;
using velmar_test::TempDir;
namespace role = velmar_core::model::role;

// Members are initialised in the order they are declared, and anna and boris call add(), which
// uses server. Moving them above server would touch an object that does not exist yet. Each string
// holds the id that the server gave to the user, not the name.
struct ServerEnv {
    TempDir dir;
    FakeServer server;
    std::string anna = add("anna", "pw");
    std::string boris = add("boris", "pw2");

    std::string add(std::string name, std::string password, bool totp = false) {
        FakeUser user;
        user.username = std::move(name);
        user.password = std::move(password);
        user.totp_enabled = totp;
        return server.add_user(user);
    }
    std::shared_ptr<Session> open(const std::string& file = "account.db") {
        return must(Session::open_with(server.base_url(), dir / file, std::nullopt,
                                       velmar_test::loopback_settings()));
    }
};

TEST(Session, SignInAdoptsTheUserAndAnotherAccountIsRefused) {
    ServerEnv env;
    auto session = env.open();
    EXPECT_FALSE(session->user());
    auto outcome = must(session->login("anna", "pw"));
    ASSERT_TRUE(outcome.signed_in());
    EXPECT_EQ(session->user(), (UserInfo{env.anna, "anna"}));
    EXPECT_EQ(must(session->cached_user()), (UserInfo{env.anna, "anna"}));
    EXPECT_TRUE(session->refresh_token());

    // The password is right, but the database already belongs to anna. The refusal drops the
    // refresh token, so no tokens of the second account stay in use, while the user in memory and
    // the stored user_id remain anna's.
    auto refused = session->login("boris", "pw2");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "this local database belongs to a different account");
    EXPECT_FALSE(session->refresh_token());
    EXPECT_EQ(session->user(), (UserInfo{env.anna, "anna"}));
    EXPECT_EQ(must(session->db().get_state("user_id")), env.anna);

    // The same user again keeps the database and takes the new name.
    must(session->adopt(UserInfo{env.anna, "Anna K."}));
    EXPECT_EQ(must(session->db().get_state("username")), "Anna K.");
}

// With user_id alone there is no name to show, so both lookups return nothing and the session
// stays without a user. The resume itself is local: the server has seen no request by the end.
TEST(Session, OfflineResumeNeedsBothRememberedKeys) {
    ServerEnv env;
    auto session = env.open();
    must(session->db().set_state("user_id", env.anna));
    EXPECT_FALSE(must(session->cached_user()));
    EXPECT_FALSE(must(session->resume_offline()));
    EXPECT_FALSE(session->user());
    must(session->db().set_state("username", "anna"));
    EXPECT_EQ(must(session->resume_offline()), (UserInfo{env.anna, "anna"}));
    EXPECT_EQ(session->user(), (UserInfo{env.anna, "anna"}));
    EXPECT_TRUE(env.server.requests().empty());
}

TEST(Session, SecondFactorStepAdoptsOnlyOnSuccess) {
    ServerEnv env;
    std::string carla = env.add("carla", "pw3", true);
    auto session = env.open();
    auto outcome = must(session->login("carla", "pw3"));
    // A correct password is only half of this sign-in. It yields a pre-auth token for
    // verify_2fa(), and no user is adopted yet.
    ASSERT_TRUE(outcome.two_factor());
    EXPECT_FALSE(session->user());

    auto wrong = session->verify_2fa(outcome.two_factor()->pre_auth_token,
                                     velmar_test::totp_wrong(env.server.user(carla)->totp_secret));
    ASSERT_FALSE(wrong.ok());
    EXPECT_FALSE(session->user());
    // A wrong code must not bind the database, or a failed attempt would lock it to this account.
    // The same pre-auth token is still accepted with the right code below.
    EXPECT_FALSE(must(session->db().get_state("user_id")));

    // The code depends on the current time, so it is computed right before use.
    std::string code = velmar_test::totp_now(env.server.user(carla)->totp_secret);
    EXPECT_EQ(must(session->verify_2fa(outcome.two_factor()->pre_auth_token, code)),
              (UserInfo{carla, "carla"}));
    EXPECT_EQ(session->user(), (UserInfo{carla, "carla"}));
}

TEST(Session, LocalStorageHasAStarterTreeAndSyncsToNothing) {
    TempDir dir;
    auto local = must(Session::open_local(dir / "local.db", std::nullopt));
    // Until a local user exists, sync() fails as it would for a signed-out session. A blank name
    // is refused without creating anything, which is why the next call can still succeed; after
    // that a second user is refused.
    EXPECT_EQ(local->sync().error().to_string(), "not signed in");
    EXPECT_EQ(local->create_local_user(" \t ").error().to_string(), "укажите имя");
    EXPECT_EQ(must(local->create_local_user("  Анна  ")), (UserInfo{"local", "Анна"}));
    EXPECT_EQ(local->create_local_user("Other").error().to_string(),
              "локальное хранилище уже создано");

    // Creating the user also makes a workspace with one child, so the tree is never empty at the
    // start. The child has a local id, as no server has assigned one.
    auto nodes = must(local->db().list_visible());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].node.name, "Мои заметки");
    EXPECT_EQ(nodes[0].node.role, role::workspace);
    EXPECT_FALSE(nodes[0].node.parent_id);
    EXPECT_EQ(nodes[1].node.name, "Заметки");
    EXPECT_EQ(nodes[1].node.parent_id, nodes[0].node.id);
    EXPECT_TRUE(velmar_core::model::is_local_id(nodes[1].node.id));

    // For a local user, sync succeeds with an empty report and leaves last_sync_at unset, since
    // nothing was exchanged.
    EXPECT_EQ(must(local->sync()), velmar_core::sync::SyncReport{});
    EXPECT_FALSE(must(local->db().get_state("last_sync_at")));
    local->logout();  // sends nothing: the placeholder address never resolves
    EXPECT_FALSE(local->user());
    // Logging out clears the user in memory only. The stored keys remain, so the local notes can
    // be opened again.
    EXPECT_EQ(must(local->resume_offline()), (UserInfo{"local", "Анна"}));
}

TEST(Session, FileBytesComeFromTheCacheOrTheStorageOnce) {
    velmar_test::SyncEnv env;
    velmar_core::model::Node file;
    file.user_id = env.user_id;
    file.role = role::resource;
    file.name = "scan.pdf";
    file.metadata = velmar_core::model::Json{{"transformed_path", "f1.pdf"}};
    std::string id = env.server.add_node(file);
    env.server.store_file(env.user_id, "f1.pdf", "%PDF-1.4", "application/pdf");
    env.server.set_lists_include_content(true);
    velmar_test::sync_ok(env.session());
    // Empties the cache after the sync, so the bytes can come only from the storage. With no
    // storage address set, the first call must fail instead of returning empty data.
    velmar_test::drop_blob(env.db(), id);

    EXPECT_EQ(env.session().file_bytes(id).error().to_string(),
              "the address of the file storage is not set");
    must(env.db().set_storage_base(env.server.storage_base()));
    // Forgets the requests made by the sync, so the count below covers just the two reads. The
    // first downloads and fills the cache, the second is answered from it, and the total stays at
    // 1.
    env.server.clear_requests();
    EXPECT_EQ(must(env.session().file_bytes(id)), "%PDF-1.4");
    EXPECT_EQ(must(env.session().file_bytes(id)), "%PDF-1.4");
    std::size_t downloads = 0;
    for (const auto& request : env.server.requests()) downloads += request.listener == "storage";
    EXPECT_EQ(downloads, 1u);

    EXPECT_EQ(env.session().file_bytes("999999999999999").error().to_string(),
              "not found: 999999999999999");
    auto note = must(
        env.db().create_node(velmar_core::model::NewNode{.name = "n", .role = role::document}));
    // The note exists, yet asking for its bytes gives the same kind of error as an unknown id,
    // because it is not a file.
    EXPECT_EQ(env.session().file_bytes(note.node.id).error().kind(), Kind::NotFound);
}

// The exports take attached files through the session: a file whose blob was dropped is
// downloaded, one without an address is listed as skipped, and the backup names the signed-in user.
TEST(Session, ExportsReadFilesThroughTheSession) {
    velmar_test::SyncEnv env;
    std::string category = env.seed(role::category, "Работа");
    velmar_core::model::Node file;
    file.user_id = env.user_id;
    file.role = role::resource;
    file.name = "scan.pdf";
    file.parent_id = category;
    file.metadata = velmar_core::model::Json{{"transformed_path", "f1.pdf"}};
    // The file is added before the note, because the note text needs the id the server returns.
    // The category comes first for the same reason.
    std::string file_id = env.server.add_node(file);
    env.server.store_file(env.user_id, "f1.pdf", "%PDF-1.4", "application/pdf");
    std::string note =
        env.seed(role::document, "План", category,
                 "See ![scan](" + velmar_core::resource::placeholder_url(file_id) + ")");
    env.server.set_lists_include_content(true);
    velmar_test::sync_ok(env.session());
    must(env.db().set_storage_base(env.server.storage_base()));
    velmar_test::drop_blob(env.db(), file_id);
    // Created after the sync and never sent, so this file has neither a blob nor a stored name to
    // download by. The backup still succeeds and lists it with a reason.
    auto lost = must(env.db().create_node(velmar_core::model::NewNode{
        .name = "lost.png", .parent_id = category, .role = role::resource}));

    auto backup = must(env.session().export_backup_inner(env.dir / "b.zip", true, category));
    EXPECT_EQ(backup.files, 1u);
    ASSERT_EQ(backup.skipped.size(), 1u);
    EXPECT_TRUE(backup.skipped[0].starts_with("lost.png: ")) << backup.skipped[0];
    auto archive = must(velmar_core::transfer::Archive::open_file(env.dir / "b.zip"));
    // Optional tells a missing manifest from an empty one, and the assertion below guards the
    // dereference. Entries are found by name, so their order in the archive does not matter. Each
    // read is capped at 1 << 20 bytes, 1 MiB.
    std::optional<std::string> manifest;
    std::string stored;
    for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
        std::string name = must(archive.name(i));
        if (name == "manifest.json")
            manifest = must(velmar_core::transfer::read_zip_entry(archive, i, 1 << 20));
        if (name.starts_with("files/"))
            stored = must(velmar_core::transfer::read_zip_entry(archive, i, 1 << 20));
    }
    ASSERT_TRUE(manifest);
    EXPECT_EQ(velmar_core::model::Json::parse(*manifest).at("user_id"), env.user_id);
    EXPECT_EQ(stored, "%PDF-1.4");
    EXPECT_TRUE(must(env.db().get_blob(file_id)));  // kept for next time

    // The backup has just filled the cache, so the blob is dropped again to make the Markdown
    // export fetch the file itself.
    velmar_test::drop_blob(env.db(), file_id);
    auto tree = must(env.session().export_markdown_of(env.dir / "md", true, category));
    EXPECT_EQ(velmar_test::read_file(std::filesystem::path(tree.path) / "_files" / "scan.pdf"),
              "%PDF-1.4");

    // A single note puts its files beside it in a folder named after the output file: plan.md gets
    // plan_files, and the link in the text is rewritten to that relative path.
    auto single = must(env.session().export_note_markdown(note, env.dir / "plan.md", true));
    EXPECT_EQ(single.files, 1u);
    EXPECT_NE(velmar_test::read_file(env.dir / "plan.md").find("](plan_files/scan.pdf)"),
              std::string::npos);

    // A category is not a note, so its id is reported as not found. The check comes before
    // writing, and no c.md is left behind.
    auto folder = env.session().export_note_markdown(category, env.dir / "c.md", false);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().to_string(), "not found: " + category);
    EXPECT_FALSE(std::filesystem::exists(env.dir / "c.md"));
}

}  // namespace
