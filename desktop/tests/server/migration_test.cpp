/*
 * Exercises the move of a local storage into a server account against the test server, with its
 * refusals, failures and repeats. Data goes from the local database into a second database that
 * belongs to the account, and a sync pushes it from there to the server. The calls share
 * state.migration, a slot that connect fills, a second factor completes, and finish or cancel
 * empties. Planning needs only the local storage, while setting the file address, running,
 * resolving and finishing need a signed-in slot. The local session stays current until finish, so
 * the tests can look into both databases.
 */
#include "server/migration.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "data/local.hpp"
#include "data/lock.hpp"
#include "server/sessions.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace velmar_lib;
using velmar_test::error_text;
using velmar_test::Failure;
using velmar_test::must;
namespace role = velmar_core::model::role;

// Gives the tests a local storage of four nodes: a workspace, a category, a note and a file.
// Counts such as 3 notes and 1 file, or 4 nodes on the server, come from that. open_local_storage
// has to run before connect, because connecting is refused while no local storage is current.
class MigrationTest : public velmar_test::ServerTest {
protected:
    // The local storage, current, with its first workspace and category, a note and a file.
    void open_local_storage() {
        must(lock::set_pin(must(lock_dir(true)), "654321"));
        must(create_local(state, "Лиса"));
        // create_local has made the new storage current. Keeping the session here lets a test read
        // the local database even after migrate_finish has made the account current.
        local = must(current(state));
        std::vector<velmar_core::model::LocalNode> first = must(local->db().list_visible());
        std::string category;
        // create_local makes the category itself, so its id has to be looked up before the note
        // and the file can be put under it.
        for (const auto& row : first)
            if (row.node.role == role::category) category = row.node.id;
        note_id = must(local->db().create_node({.name = "Заметка",
                                                .parent_id = category,
                                                .role = role::document,
                                                .content = "текст"}))
                      .node.id;
        file_id = must(local->db().create_resource(category, "a.txt", "text/plain", "abc")).node.id;
    }
    void connect(const std::string& name, const std::string& password) {
        LoginResult result = must(migrate_connect(state, url(), name, password));
        ASSERT_TRUE(std::holds_alternative<LoginResult::Ok>(result.outcome));
    }
    // Picks the progress events out of the log and keeps their order, so front() is the first
    // count and back() the last. That reading holds only while the log contains a single run.
    std::vector<MigrateProgress> progress_events() const {
        std::vector<MigrateProgress> out;
        for (const auto& [event, payload] : log.events())
            if (event == "migrate-progress")
                out.push_back({payload["notes_left"].get<std::uint64_t>(),
                               payload["files_left"].get<std::uint64_t>()});
        return out;
    }
    std::size_t server_nodes_of(const std::string& user_id) const {
        std::size_t n = 0;
        // Each comparison adds 1 or 0, and the role is not looked at: a workspace, a category, a
        // note and a file count as 4.
        for (const auto& node : server.nodes()) n += node.user_id == user_id;
        return n;
    }

    // A workspace the account had on the server before the move.
    void add_own_workspace(const std::string& user_id) {
        // parent_id is left unset, which puts the workspace at the top of the account's tree.
        velmar_core::model::Node own;
        own.user_id = user_id;
        own.role = role::workspace;
        own.name = "Своё";
        own.accessibility = 1;
        server.add_node(own);
    }

    SharedSession local;
    // Ids given by the local database. They also find the copies in the account's database, even
    // after a push has given those copies server ids.
    std::string note_id, file_id;
};

// Two different refusals are told apart: no session at all, and a current session that belongs to
// a server account instead of the local storage.
TEST_F(MigrationTest, ConnectNeedsTheLocalStorageAndOpensNothingWithout) {
    add_user("anna", "secret");
    EXPECT_EQ(error_text(migrate_connect(state, url(), "anna", "secret")), "not signed in");
    EXPECT_EQ(error_text(migrate_plan(state)), "not signed in");
    // With an account signed in there is a current session, so the call gets past "not signed in"
    // and fails on the kind of storage.
    sign_in("anna", "secret");
    add_user("boris", "pw");
    EXPECT_EQ(error_text(migrate_connect(state, url(), "boris", "pw")),
              "the local storage is not open");
    // The password for boris was right, so the missing database shows that the refusal comes
    // before anything of the account is opened.
    EXPECT_FALSE(std::filesystem::exists(db_of("boris")));
    EXPECT_FALSE(state.migration.get());
}

// Follows the slot through its three states: empty, waiting for a code with signed_in false, and
// signed in. Only the last one lets the migration steps run.
TEST_F(MigrationTest, SecondFactorSlotTransitions) {
    open_local_storage();
    std::string id = add_user("anna", "secret", true);
    EXPECT_EQ(error_text(migrate_verify_2fa(state, "x", "1")), "no login in progress");

    // The address is given with a trailing slash, yet the slot's server below must equal the plain
    // account key; otherwise one account would get two keys.
    LoginResult first = must(migrate_connect(state, url() + "/", "anna", "secret"));
    // This points into first, so first has to live until the last use of two.
    const auto* two = std::get_if<LoginResult::TwoFactor>(&first.outcome);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->user_id, id);
    ASSERT_TRUE(state.migration.get());
    EXPECT_FALSE(state.migration.get()->signed_in);
    EXPECT_EQ(state.migration.get()->server, account("anna"));
    // While the code is awaited the slot exists but is not signed in, and each of these four calls
    // has to check the flag and not just that the slot is there.
    EXPECT_EQ(error_text(migrate_set_storage(state, std::nullopt)), "sign in to the server first");
    EXPECT_EQ(error_text(migrate_finish(state)), "sign in to the server first");
    EXPECT_EQ(error_text(migrate_resolve(state, {"x"})), "sign in to the server first");
    EXPECT_EQ(error_text(migrate_run(state, true, std::nullopt, log.sink())),
              "sign in to the server first");

    // A wrong code leaves the slot and its token usable, so the right code succeeds below with the
    // same pre_auth_token.
    EXPECT_EQ(error_text(migrate_verify_2fa(state, two->pre_auth_token, wrong_code_of(id))),
              "server returned 401: invalid code");
    EXPECT_FALSE(state.migration.get()->signed_in);
    // No database of the account until the server has accepted the user.
    EXPECT_FALSE(std::filesystem::exists(db_of("anna")));
    EXPECT_EQ(must(migrate_verify_2fa(state, two->pre_auth_token, code_of(id))).id, id);
    EXPECT_TRUE(state.migration.get()->signed_in);
    EXPECT_TRUE(std::filesystem::exists(db_of("anna")));
    EXPECT_EQ(must(current_scoped(state)).scope, "local");  // the local storage stays current
}

// The slot changes only when a connect succeeds. A refused one leaves anna in place, an accepted
// one puts boris there, and only a cancel sends a sign-out.
TEST_F(MigrationTest, AFailedConnectKeepsTheSlotAndASecondReplacesTheFirstWithoutSignOut) {
    open_local_storage();
    add_user("anna", "secret");
    add_user("boris", "pw");
    connect("anna", "secret");
    EXPECT_EQ(error_text(migrate_connect(state, url(), "boris", "wrong")),
              "server returned 401: invalid username or password");
    EXPECT_EQ(state.migration.get()->server, account("anna"));
    EXPECT_FALSE(std::filesystem::exists(db_of("boris")));
    connect("boris", "pw");
    EXPECT_EQ(state.migration.get()->server, account("boris"));
    EXPECT_TRUE(server.requests_to("/api/auth/logout").empty());

    // Forgets the sign-in requests, so that the totals below cover the two cancels alone.
    server.clear_requests();
    migrate_cancel(state);
    EXPECT_FALSE(state.migration.get());
    EXPECT_EQ(server.requests_to("/api/auth/logout").size(), 1u);
    migrate_cancel(state);  // an empty slot: nothing is sent
    EXPECT_EQ(server.requests().size(), 1u);
}

// Takes the whole path in order: plan, connect, file address, run, resolve, repeated run, finish.
// Each step relies on what the one before left in the slot or in the account's database.
TEST_F(MigrationTest, RunCopiesPushesReportsProgressAndFinishes) {
    open_local_storage();
    std::string anna = add_user("anna", "secret");
    // The plan is read before connecting, since it looks only at the local storage.
    velmar_core::migrate::Plan plan = must(migrate_plan(state));
    EXPECT_EQ(plan, (velmar_core::migrate::Plan{1, 1, 1, 1, 3}));
    connect("anna", "secret");
    EXPECT_EQ(must(migrate_set_storage(state, std::nullopt)), std::nullopt);
    // An address with an unsupported scheme is refused, and the run can still be given a good one
    // afterwards.
    EXPECT_FALSE(migrate_set_storage(state, std::string("ftp://files")).ok());
    // Files are uploaded only once the file storage's address is known.
    EXPECT_EQ(must(migrate_set_storage(state, server.storage_base())), server.storage_base());
    EXPECT_EQ(must(local->db().storage_base()), std::nullopt);  // the target's, not the local one

    // A tick of 1 ms makes the counting race the sync as hard as it can.
    MigrateReport report = must(migrate_run(state, true, std::string("Перенесено"), log.sink(),
                                            std::chrono::milliseconds(1)));
    // The workspace and the category are counted as notes too: with the document that makes 3,
    // plus 1 file and nothing skipped.
    EXPECT_EQ(report.copied, (velmar_core::migrate::Copied{3, 1, 0}));
    EXPECT_EQ(report.notes_left, 0u);
    EXPECT_EQ(report.files_left, 0u);
    std::vector<MigrateProgress> events = progress_events();
    // Two events at least, so that the first count and the last one are different events.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().notes_left, 3u);  // counted after the copy, before any push
    EXPECT_EQ(events.front().files_left, 1u);
    EXPECT_EQ(events.back().notes_left, 0u);
    EXPECT_EQ(events.back().files_left, 0u);
    // The single workspace takes the given name itself and no workspace is put around it: 3 notes
    // and 1 file stay 4 nodes.
    EXPECT_EQ(server_nodes_of(anna), 4u);
    // Position 0 means the text starts with this part.
    EXPECT_EQ(
        report.to_json_text().find(R"({"copied":{"notes":3,"files":1,"skipped":0},"report":{)"),
        0u);
    EXPECT_NE(report.to_json_text().find(R"(,"notes_left":0,"files_left":0,"unsent":null})"),
              std::string::npos);
    bool renamed = false;
    for (const auto& node : server.nodes()) renamed = renamed || node.name == "Перенесено";
    EXPECT_TRUE(renamed);

    // The answer follows the order of the question and leaves out ids it can't resolve: of file,
    // unknown and note, the file comes first and the note second.
    std::vector<std::string> resolved =
        must(migrate_resolve(state, {file_id, "local-unknown", note_id}));
    ASSERT_EQ(resolved.size(), 2u);
    SharedSession target = must(migration_target(state)).session;
    // The copy is asked for by its local id and answers with the server's id, so links made before
    // the move can still be followed.
    EXPECT_EQ(must(target->db().get(file_id))->node.id, resolved[0]);
    EXPECT_EQ(must(target->db().get(note_id))->node.id, resolved[1]);
    EXPECT_FALSE(velmar_core::model::is_local_id(resolved[0]));

    // A second run finds everything there already.
    velmar_test::EventLog second_run;
    // The copies are recognised although they have server ids by now: 3 notes and 1 file are
    // skipped, and the server still has 4 nodes.
    MigrateReport again = must(migrate_run(state, true, std::nullopt, second_run.sink()));
    EXPECT_EQ(again.copied, (velmar_core::migrate::Copied{0, 0, 4}));
    EXPECT_EQ(server_nodes_of(anna), 4u);

    // Finishing makes the account the current session, saves its token and last server as an
    // ordinary sign-in does, and empties the slot.
    Restored restored = must(migrate_finish(state));
    EXPECT_EQ(restored.server_url, url());
    EXPECT_EQ(restored.user.username, "anna");
    EXPECT_FALSE(restored.offline);
    EXPECT_EQ(last_server(), account("anna"));
    EXPECT_FALSE(saved_token("anna").empty());
    EXPECT_EQ(must(current_scoped(state)).scope, account("anna"));
    EXPECT_FALSE(state.migration.get());
    // The local storage is unchanged.
    EXPECT_TRUE(must(local->db().get(note_id)));
    // The nodes still wait in the local database, because the run marks only the account's copies
    // as sent.
    EXPECT_EQ(must(local->db().count_waiting()).others, 3);
}

// Whatever the local storage holds at its top arrives in one workspace beside the account's own.
TEST_F(MigrationTest, SeveralWorkspacesArriveInOneWorkspace) {
    // Two local workspaces can't both take the one name given to the run, so they become children
    // of a new workspace with that name. The account's own workspace stays beside it, untouched.
    open_local_storage();
    std::string second =
        must(local->db().create_node({.name = "Работа", .role = role::workspace})).node.id;
    must(local->db().create_node({.name = "Отчёт", .parent_id = second, .role = role::document}));
    std::string anna = add_user("anna", "secret");
    add_own_workspace(anna);
    connect("anna", "secret");
    must(migrate_set_storage(state, server.storage_base()));

    MigrateReport report =
        must(migrate_run(state, true, std::string("Из локального профиля"), log.sink()));
    EXPECT_EQ(report.notes_left + report.files_left, 0u);
    std::vector<std::string> top;
    std::string gathering;
    for (const auto& node : server.nodes()) {
        // Only anna's top-level nodes are wanted; a node with a parent is looked at in the second
        // loop.
        if (node.user_id != anna || node.parent_id) continue;
        top.push_back(node.name);
        if (node.name == "Из локального профиля") gathering = node.id;
    }
    // Sorted because the order in which the server lists nodes is not what is tested. The expected
    // names stand in byte order.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Из локального профиля", "Своё"}));
    std::vector<std::string> inside;
    for (const auto& node : server.nodes())
        if (node.parent_id == gathering) inside.push_back(node.name);
    std::sort(inside.begin(), inside.end());
    // The first of these is the workspace create_local made, the second the one added above.
    EXPECT_EQ(inside, (std::vector<std::string>{"Мои заметки", "Работа"}));
}

// Without the file storage's address the notes go and the files wait: the result says which and
// how to send them, and a run with the address finishes the move.
TEST_F(MigrationTest, FilesLeftWithoutAStorageAddressAreReported) {
    open_local_storage();
    std::string anna = add_user("anna", "secret");
    connect("anna", "secret");
    // No migrate_set_storage call comes before this run, so the file is copied into the account's
    // database but can't be uploaded. The run still succeeds.
    MigrateReport first =
        must(migrate_run(state, true, std::string("Из локального профиля"), log.sink()));
    EXPECT_EQ(first.notes_left, 0u);
    EXPECT_EQ(first.files_left, 1u);
    EXPECT_EQ(first.unsent,
              "Не отправлено файлов: 1. Сервер не сообщил адрес хранилища файлов: укажите его в "
              "поле «Адрес хранилища файлов» и нажмите «Продолжить» — отправятся только "
              "оставшиеся файлы.");
    EXPECT_NE(first.to_json_text().find(R"("unsent":"Не отправлено файлов: 1.)"),
              std::string::npos);

    // Signing in again is not needed: the slot is still filled and takes the address between two
    // runs.
    must(migrate_set_storage(state, server.storage_base()));
    MigrateReport second =
        must(migrate_run(state, true, std::string("Из локального профиля"), log.sink()));
    EXPECT_EQ(second.files_left, 0u);
    EXPECT_EQ(second.unsent, std::nullopt);
}

TEST_F(MigrationTest, EmptyLocalStorageAndNoFiles) {
    open_local_storage();
    std::string anna = add_user("anna", "secret");
    add_own_workspace(anna);
    connect("anna", "secret");
    // With files switched off the file is not copied at all, so it is not reported as left either.
    // This differs from a file that was copied and is waiting.
    MigrateReport without_files = must(migrate_run(state, false, std::nullopt, log.sink()));
    EXPECT_EQ(without_files.copied, (velmar_core::migrate::Copied{3, 0, 0}));
    EXPECT_EQ(without_files.files_left, 0u);
    EXPECT_EQ(server_nodes_of(anna), 4u);  // the account's own node and three copies

    // Only the top-level nodes are deleted, and what lies below goes with them, as the empty plan
    // shows.
    for (const auto& row : must(local->db().list_visible()))
        if (!row.node.parent_id) must(local->db().delete_node(row.node.id));
    EXPECT_EQ(must(migrate_plan(state)), (velmar_core::migrate::Plan{}));
    // An empty storage is no error: the run succeeds and copies nothing.
    MigrateReport empty = must(migrate_run(state, true, std::nullopt, log.sink()));
    EXPECT_EQ(empty.copied, (velmar_core::migrate::Copied{0, 0, 0}));
    EXPECT_EQ(empty.notes_left, 0u);
}

TEST_F(MigrationTest, AFailedSyncKeepsTheCopyForASecondRunOrAfterCancel) {
    open_local_storage();
    std::string anna = add_user("anna", "secret");
    connect("anna", "secret");
    must(migrate_set_storage(state, server.storage_base()));
    // The workspace is refused, so nothing below it goes either, and the pull fails.
    server.fail_next("/api/nodes", 1, Failure::with_status(500, "disk full"), "POST");
    // The pull has to fail as well, since its error is the one the run returns. Both failures are
    // set for one request, so the second run meets a working server.
    server.fail_next("/api/nodes/user/" + anna, 1, Failure::with_status(500, "disk full"));
    auto failed = migrate_run(state, true, std::nullopt, log.sink());
    EXPECT_EQ(error_text(failed), "server returned 500: disk full");
    // The slot survives the failure, which is why the second run needs no new connect.
    EXPECT_TRUE(must(migration_target(state)).signed_in);
    SharedSession target = must(migration_target(state)).session;
    EXPECT_GT(must(target->db().count_waiting()).others, 0);

    MigrateReport second = must(migrate_run(state, true, std::nullopt, log.sink()));
    // Nothing is copied again, yet all 4 nodes reach the server: the run pushes what the first one
    // left waiting.
    EXPECT_EQ(second.copied.notes + second.copied.files, 0u);
    EXPECT_EQ(second.notes_left + second.files_left, 0u);
    EXPECT_EQ(server_nodes_of(anna), 4u);
    EXPECT_EQ(must(migrate_resolve(state, {note_id})).size(), 1u);
}

// The account's session ends during the move: the run fails with the refusal, not as a move
// that finished with notes left unsent.
TEST_F(MigrationTest, ARefusedSessionFailsTheRun) {
    open_local_storage();
    add_user("anna", "secret");
    connect("anna", "secret");
    // Both kinds of token have to go. With a working refresh token the client could get a new
    // access token and the run would not be refused.
    server.expire_access_tokens();
    server.revoke_refresh_tokens();
    auto failed = migrate_run(state, true, std::nullopt, log.sink());
    EXPECT_NE(error_text(failed).find("server returned 401"), std::string::npos)
        << error_text(failed);
    SharedSession target = must(migration_target(state)).session;
    EXPECT_GT(must(target->db().count_waiting()).others, 0);
}

TEST_F(MigrationTest, CancelAfterAFailedRunLeavesTheCopyInTheAccountsDatabase) {
    open_local_storage();
    std::string anna = add_user("anna", "secret");
    connect("anna", "secret");
    server.fail_next("/api/nodes", 1, Failure::with_status(500, "disk full"), "POST");
    server.fail_next("/api/nodes/user/" + anna, 1, Failure::with_status(500, "disk full"));
    EXPECT_FALSE(migrate_run(state, true, std::nullopt, log.sink()).ok());
    // A note the server has not received has no server id, so it is left out of the answer and the
    // call itself succeeds.
    EXPECT_EQ(must(migrate_resolve(state, {note_id})), std::vector<std::string>());
    migrate_cancel(state);
    EXPECT_FALSE(state.migration.get());
    EXPECT_EQ(must(current_scoped(state)).scope, "local");

    // The slot is gone, so the database is opened by the account's key. The copy is still there
    // under its local id, and cancelling has deleted nothing.
    SharedSession account_db = must(open_session(state, account("anna")));
    EXPECT_TRUE(must(account_db->db().get(note_id)));
}

}  // namespace
