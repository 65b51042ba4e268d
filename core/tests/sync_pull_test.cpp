/*
 * Runs whole syncs of a device's store against a fake server, then checks the run's report, the
 * rows left in the store and the requests the server saw. The usual shape is to seed nodes on the
 * server, sync once so that the store holds clean rows, change one side or both, and sync again.
 * Faults are armed with fail_next before the run that is to meet them. Where an edit must fall in
 * the middle of a run, a second thread waits for a held request, writes to the same store and lets
 * the request go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/small_stack.hpp"
#include "support/sync_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using velmar_core::model::Node;
using velmar_core::sync::ConflictKind;
using velmar_test::count_requests;
using velmar_test::Failure;
using velmar_test::must;
using velmar_test::sync_ok;
using velmar_test::SyncEnv;
namespace role = velmar_core::model::role;

// The same user's second device deletes the nodes on the server.
void delete_elsewhere(SyncEnv& env, std::initializer_list<std::string> ids) {
    // The second device has its own store file. The first sync fills it, so that delete_node has
    // rows to delete; the second sync sends those deletions to the server.
    auto other = velmar_test::signed_in_session(env.server, env.dir / "other.db",
                                                velmar_test::kUser, velmar_test::kPassword);
    sync_ok(*other);
    for (const auto& id : ids) must(other->db().delete_node(id));
    sync_ok(*other);
}

// Returns the id the server gives the new user, which a test puts in a node's user_id to make the
// node someone else's.
std::string add_other_user(SyncEnv& env) {
    velmar_test::FakeUser other;
    other.username = "boris";
    other.password = "pw";
    return env.server.add_user(other);
}

TEST(PushDeletes, DeletionReachesTheServerOrComesBackWhenChangedThere) {
    SyncEnv env;
    std::string plain = env.seed(role::document, "Plain", std::nullopt, "p");
    std::string already = env.seed(role::document, "Already", std::nullopt, "a");
    std::string changed = env.seed(role::document, "Changed", std::nullopt, "c");
    std::string refused = env.seed(role::document, "Refused", std::nullopt, "r");
    sync_ok(env.session());
    // All four deletions are pending in the store before the server side changes, so one run meets
    // the four outcomes together.
    for (const auto& id : {plain, already, changed, refused}) must(env.db().delete_node(id));
    delete_elsewhere(env, {already});
    env.change_on_server(changed, "edited there");
    // The check passes, the DELETE is refused.
    env.server.fail_next("/api/nodes/" + refused, 1, Failure::delayed(0ms));
    // Failures queued for one path are used up in order: the delay of 0 ms goes to the check and
    // alters nothing, which leaves the 403 for the DELETE.
    env.server.fail_next("/api/nodes/" + refused, 1, Failure::with_status(403, "forbidden"));
    // The other device has just sent its own DELETE for this node, so the log is emptied;
    // otherwise the expected count of 0 further down would find that request.
    env.server.clear_requests();

    auto report = sync_ok(env.session());
    // Only "Plain" counts: "Already" needed no request, "Changed" came back and "Refused" ended as
    // an error.
    EXPECT_EQ(report.pushed_deleted, 1u);
    EXPECT_FALSE(env.server.node(plain));
    EXPECT_FALSE(must(env.db().get(plain)));
    EXPECT_FALSE(must(env.db().get(already)));
    EXPECT_EQ(count_requests(env.server, "DELETE", "/api/nodes/" + already), 0u);
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0].kind, ConflictKind::EditedRemotelyAfterDelete);
    EXPECT_EQ(report.conflicts[0].node_id, changed);
    auto back = env.local(changed);
    EXPECT_FALSE(back.deleted);
    EXPECT_FALSE(back.dirty);
    EXPECT_EQ(back.node.content, "edited there");
    EXPECT_EQ(report.errors,
              std::vector<std::string>{"delete \"Refused\": server returned 403: forbidden"});
    // A refused deletion keeps its row, still marked as deleted, whereas the rows of "Plain" and
    // "Already" are gone from the store altogether.
    EXPECT_TRUE(env.local(refused).deleted);
}

TEST(Pull, TakesOwnAndSharedNodesWithNoteTexts) {
    SyncEnv env;
    // With no texts in the lists, a note's content can only come from a request for that note.
    env.server.set_lists_include_content(false);
    std::string boris = add_other_user(env);
    std::string mine = env.seed(role::document, "Mine", std::nullopt, "my text");
    Node theirs;
    theirs.user_id = boris;
    theirs.role = role::document;
    theirs.name = "Theirs";
    theirs.content = "shared text";
    std::string shared = env.server.add_node(theirs);
    env.server.share_node(shared, env.user_id);

    auto report = sync_ok(env.session());
    EXPECT_EQ(report.pulled_new, 2u);
    EXPECT_EQ(env.local(mine).node.content, "my text");
    EXPECT_EQ(env.local(shared).node.content, "shared text");
    EXPECT_TRUE(env.local(shared).content_loaded);
    // Unchanged nodes cost the two lists and nothing else.
    env.server.clear_requests();
    auto again = sync_ok(env.session());
    EXPECT_EQ(again.pulled_new + again.pulled_updated, 0u);
    // The pattern matches the own list, the shared list and single notes alike, so 2 leaves no
    // room for the read of even one note.
    EXPECT_EQ(count_requests(env.server, "GET", "/api/nodes/*"), 2u);

    env.change_on_server(mine, "changed there");
    auto updated = sync_ok(env.session());
    EXPECT_EQ(updated.pulled_updated, 1u);
    EXPECT_EQ(env.local(mine).node.content, "changed there");
    auto log = must(env.db().activity(std::nullopt, 10));
    ASSERT_FALSE(log.empty());
    // The log gives the newest entry first, so entry 0 is the update just pulled and not the first
    // arrival of the node.
    EXPECT_EQ(log[0].kind, "edit");
    EXPECT_EQ(log[0].src, "remote");
}

// More nodes than one batch of writes: each is stored and counted once, and what the server no
// longer lists is removed in batches as well.
TEST(Pull, ManyNodesAreWrittenAndRemovedInBatches) {
    SyncEnv env;
    std::vector<std::string> ids;
    for (int i = 0; i < 450; ++i)
        ids.push_back(env.seed(role::category, "Folder " + std::to_string(i)));
    auto first = sync_ok(env.session());
    EXPECT_TRUE(first.errors.empty()) << first.to_json_text();
    EXPECT_EQ(first.pulled_new, 450u);
    EXPECT_EQ(must(env.db().list_visible()).size(), 450u);

    velmar_test::Device other{env.server, env.dir, "other", velmar_test::kUser,
                              velmar_test::kPassword};
    // These deletions go straight through the API client, so the other device needs no sync and no
    // rows of its own.
    for (int i = 0; i < 250; ++i) must(other.session->api().delete_node(ids[i]));
    for (int i = 250; i < 450; ++i) {
        // The copy keeps its id, so adding it replaces the node on the server: 200 nodes remain
        // there, not 400.
        Node renamed = env.on_server(ids[i]);
        renamed.name += " renamed";
        renamed.updated_timestamp = 0;  // stamped anew
        env.server.add_node(renamed);
    }
    auto second = sync_ok(env.session());
    // 250 removed and 200 updated make up the 450 seeded, so no node is missed or counted twice
    // where one batch ends and the next begins.
    EXPECT_EQ(second.pulled_deleted, 250u);
    EXPECT_EQ(second.pulled_updated, 200u);
    auto live = must(env.db().list_visible());
    ASSERT_EQ(live.size(), 200u);
    for (const auto& node : live)
        EXPECT_TRUE(node.node.name.ends_with(" renamed")) << node.node.name;
}

// Notes are read on several connections at once, more of them than are read ahead: each text
// lands on its own note, a note the server refuses is a line of the report, and a dropped
// connection ends the run without reading the rest.
TEST(Pull, NotesReadSideBySideLandOnTheirOwnNodes) {
    SyncEnv env;
    env.server.set_lists_include_content(false);
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i)
        ids.push_back(env.seed(role::document, "Note " + std::to_string(i), std::nullopt,
                               "text " + std::to_string(i)));
    env.server.fail_next("/api/nodes/" + ids[70], 1, Failure::with_status(500, "broken note"));

    auto first = sync_ok(env.session());
    // 200 notes less the refused one. The refusal costs only that note: the run still succeeds and
    // stores the others.
    EXPECT_EQ(first.pulled_new, 199u);
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_NE(first.errors[0].find("Note 70"), std::string::npos) << first.errors[0];
    for (int i = 0; i < 200; ++i) {
        if (i == 70) continue;
        EXPECT_EQ(env.local(ids[i]).node.content, "text " + std::to_string(i));
    }

    for (int i = 0; i < 200; ++i) env.change_on_server(ids[i], "again " + std::to_string(i));
    // Each note gets one dropped connection of its own, so whichever notes are asked for first,
    // the run meets a drop.
    for (const auto& id : ids)
        env.server.fail_next("/api/nodes/" + id, 1, Failure::drop_before_answer());
    env.server.clear_requests();
    auto broken = env.session().sync();
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().is_network()) << broken.error();
    // Reading on to the end would take 202 requests, two lists and 200 notes. The bound of 20
    // leaves room for the reads already under way on other connections when the first one drops.
    EXPECT_LT(count_requests(env.server, "GET", "/api/nodes/*"), 20u);

    // Each later run reads on until it meets the next dropped connection, and one gets through.
    int runs = 1;
    while (!env.session().sync().ok() && runs < 250) ++runs;
    // A failed run uses up at least one of the 200 armed drops, so a run must get through before
    // 250; the limit only keeps a sync that never recovers from looping for ever.
    EXPECT_LT(runs, 250);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(env.local(ids[i]).node.content, "again " + std::to_string(i));
}

TEST(Pull, FailingSharedListRemovesNothing) {
    SyncEnv env;
    std::string kept = env.seed(role::document, "Kept", std::nullopt, "k");
    // This second note keeps the own list from being empty. Without it, the rule that skips the
    // deletion check on an empty list would save "Kept", and the failing shared list would go
    // untested.
    env.seed(role::document, "Other", std::nullopt, "o");
    sync_ok(env.session());
    delete_elsewhere(env, {kept});
    env.server.fail_next("/api/nodes/shared/" + env.user_id, 1, Failure::with_status(500, "down"));

    auto report = sync_ok(env.session());
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{"shared nodes unavailable: server returned 500: down"});
    // "Kept" is missing from the own list, but it could still be in the shared list that was not
    // read, so its absence proves nothing until a run reads both, as the next one does.
    EXPECT_EQ(report.pulled_deleted, 0u);
    EXPECT_TRUE(must(env.db().get(kept)));
    auto next = sync_ok(env.session());
    EXPECT_EQ(next.pulled_deleted, 1u) << next.to_json_text();
}

TEST(Pull, NodeTheServerNoLongerListsIsRemovedUnlessDirty) {
    SyncEnv env;
    std::string clean = env.seed(role::document, "Clean", std::nullopt, "c");
    std::string dirty = env.seed(role::document, "Dirty", std::nullopt, "d");
    std::string stays = env.seed(role::document, "Stays", std::nullopt, "s");
    sync_ok(env.session());
    // The unsent edit makes this row dirty, which is what sets it apart from "Clean" when both
    // vanish from the server.
    must(env.db().rewrite_note(dirty, std::string("edited here"), std::nullopt));
    delete_elsewhere(env, {clean, dirty});

    auto report = sync_ok(env.session());
    EXPECT_EQ(report.pulled_deleted, 1u);
    EXPECT_FALSE(must(env.db().get(clean)));
    EXPECT_TRUE(must(env.db().get(stays)));
    // The edited note was found gone by its push and goes up again as a new node.
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0].kind, ConflictKind::DeletedRemotely);
    auto log = must(env.db().activity(std::nullopt, 50));
    bool remote_delete = false;
    for (const auto& entry : log)
        remote_delete |= entry.kind == "delete" && entry.src == "remote" && entry.node_id == clean;
    EXPECT_TRUE(remote_delete);
}

// Taken at its word, an empty list would mean that every clean row was deleted on the server. The
// run skips the removal instead and still succeeds, with a warning.
TEST(Pull, EmptyServerAnswerNeverWipesTheStore) {
    SyncEnv env;
    std::string id = env.seed(role::document, "Note", std::nullopt, "n");
    sync_ok(env.session());
    env.server.fail_next("/api/nodes/user/" + env.user_id, 1, Failure::with_status(200, ""));
    // A 200 whose envelope carries no "result" is an empty list.
    auto report = sync_ok(env.session());
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{
                  "server returned no nodes; skipped remote-deletion check as a safety measure"});
    EXPECT_TRUE(must(env.db().get(id)));
}

TEST(Pull, EditSavedWhileTheNoteIsFetchedIsKept) {
    SyncEnv env;
    std::string id = env.seed(role::document, "Note", std::nullopt, "v1");
    sync_ok(env.session());
    env.change_on_server(id, "server v2");
    env.server.fail_next("/api/nodes/" + id, 1, Failure::held());
    // The order inside the thread matters: the edit is written after the request has reached the
    // server and before the answer is let go, so it always falls between the two.
    std::thread editor([&] {
        EXPECT_TRUE(env.server.wait_until_held());
        must(env.db().rewrite_note(id, std::string("typed meanwhile"), std::nullopt));
        env.server.release_held();
    });
    auto report = sync_ok(env.session());
    // Joined before the checks, because a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    editor.join();
    // The row became dirty while the request was out, so the fetched "server v2" is not stored and
    // does not count as an update.
    EXPECT_EQ(report.pulled_updated, 0u);
    EXPECT_TRUE(report.errors.empty());
    auto row = env.local(id);
    EXPECT_EQ(row.node.content, "typed meanwhile");
    EXPECT_TRUE(row.dirty);

    // The next run meets both versions and keeps both.
    auto next = sync_ok(env.session());
    ASSERT_EQ(next.conflicts.size(), 1u);
    EXPECT_EQ(next.conflicts[0].kind, ConflictKind::BothModified);
    // The local text moves to the copy named by copy_id, while the row under the original id takes
    // the server's text.
    EXPECT_EQ(must(env.db().get(*next.conflicts[0].copy_id))->node.content, "typed meanwhile");
    EXPECT_EQ(env.local(id).node.content, "server v2");
}

// The run's work lists are read before the pull: a note made, a note edited and one deleted
// while it waits on the server are neither overwritten nor lost, and go up in the next run.
TEST(Pull, ChangesMadeWhileTheRunIsUnderWayGoUpInTheNextRun) {
    SyncEnv env;
    std::string pulled = env.seed(role::document, "Pulled", std::nullopt, "v1");
    std::string edited = env.seed(role::document, "Edited", std::nullopt, "e1");
    std::string deleted = env.seed(role::document, "Deleted", std::nullopt, "d1");
    sync_ok(env.session());
    env.change_on_server(pulled, "server v2");
    // Only the read of "Pulled" is held. The thread leaves that row alone, so its new text is
    // stored as usual while the other rows change around it.
    env.server.fail_next("/api/nodes/" + pulled, 1, Failure::held());
    std::thread editor([&] {
        EXPECT_TRUE(env.server.wait_until_held());
        must(env.db().create_node(
            velmar_test::new_node("Made meanwhile", role::document, std::nullopt, "new")));
        must(env.db().rewrite_note(edited, std::string("typed meanwhile"), std::nullopt));
        must(env.db().delete_node(deleted));
        env.server.release_held();
    });
    auto report = sync_ok(env.session());
    editor.join();
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(env.local(pulled).node.content, "server v2");
    EXPECT_EQ(env.local(edited).node.content, "typed meanwhile");
    EXPECT_TRUE(env.local(edited).dirty);

    auto next = sync_ok(env.session());
    EXPECT_EQ(next.pushed_created, 1u);
    EXPECT_EQ(next.pushed_updated, 1u);
    EXPECT_EQ(next.pushed_deleted, 1u);
    EXPECT_TRUE(next.conflicts.empty());
    EXPECT_EQ(env.on_server(edited).content, "typed meanwhile");
    EXPECT_FALSE(env.server.node(deleted));
    // Nothing waits any more: the creation, the edit and the deletion each left the store's
    // pending work in this one run.
    EXPECT_EQ(must(env.db().count_dirty()), 0);
}

TEST(Pull, PageInPlaceOfAListOrADeletionRemovesNothing) {
    SyncEnv env;
    std::string kept = env.seed(role::document, "Kept", std::nullopt, "k");
    std::string doomed = env.seed(role::document, "Doomed", std::nullopt, "d");
    sync_ok(env.session());

    env.server.fail_next("/api/nodes/user/" + env.user_id, 1, Failure::html_page(), "GET");
    auto own = env.session().sync();
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.error().kind(), velmar_core::error::Kind::UnexpectedResponse) << own.error();

    // The same page in place of the shared list is only a warning, while in place of the own list
    // it failed the whole run. In both cases no row is removed.
    env.server.fail_next("/api/nodes/shared/" + env.user_id, 1, Failure::html_page(), "GET");
    auto shared = sync_ok(env.session());
    ASSERT_EQ(shared.warnings.size(), 1u);
    EXPECT_TRUE(shared.warnings[0].starts_with("shared nodes unavailable: unexpected server"))
        << shared.warnings[0];
    EXPECT_EQ(shared.pulled_deleted, 0u);
    EXPECT_TRUE(must(env.db().get(kept)));
    EXPECT_TRUE(must(env.db().get(doomed)));
    for (const auto& entry : must(env.db().activity(std::nullopt, 50)))
        EXPECT_FALSE(entry.kind == "delete" && entry.src == "remote") << entry.node_id;

    must(env.db().delete_node(doomed));
    // A page is no proof that the node was deleted, so the deletion counts as an error and stays
    // pending. The fault is armed once, and the next run's DELETE gets through.
    env.server.fail_next("/api/nodes/" + doomed, 1, Failure::html_page(), "DELETE");
    auto deletion = sync_ok(env.session());
    EXPECT_EQ(deletion.pushed_deleted, 0u);
    ASSERT_EQ(deletion.errors.size(), 1u);
    EXPECT_TRUE(deletion.errors[0].starts_with("delete \"Doomed\"")) << deletion.errors[0];
    EXPECT_TRUE(env.server.node(doomed));
    auto next = sync_ok(env.session());
    EXPECT_EQ(next.pushed_deleted, 1u);
    EXPECT_FALSE(env.server.node(doomed));
}

TEST(Pull, ListThatIsNotJsonFailsTheSyncAndRemovesNothing) {
    using namespace std::string_literals;
    SyncEnv env;
    std::string kept = env.seed(role::document, "Kept", std::nullopt, "k");
    std::string other = env.seed(role::document, "Other", std::nullopt, "o");
    sync_ok(env.session());
    // Each body starts like a proper answer and breaks later, so a lenient reader could take the
    // first or the third for an empty list. The s suffix on the third keeps the text after \0; as
    // a plain C string it would end there and be valid JSON.
    const std::string bodies[] = {
        R"({"result":[],"x":"y":1}})",
        R"({"result":[{"id":"1","a":"b":"c","name":"secret"}}]})",
        "{\"result\":[]}\0<html>portal</html>"s,
    };
    for (const std::string& body : bodies) {
        env.server.fail_next("/api/nodes/user/" + env.user_id, 1, Failure::answer(200, body),
                             "GET");
        auto run = env.session().sync();
        ASSERT_FALSE(run.ok()) << body;
        EXPECT_EQ(run.error().kind(), velmar_core::error::Kind::UnexpectedResponse) << run.error();
        EXPECT_TRUE(must(env.db().get(kept)));
        EXPECT_TRUE(must(env.db().get(other)));
    }
    for (const auto& entry : must(env.db().activity(std::nullopt, 50)))
        EXPECT_FALSE(entry.kind == "delete" && entry.src == "remote") << entry.node_id;
    // With the faults used up, an ordinary run also removes nothing, so the failed runs left no
    // deletion behind to be carried out later.
    EXPECT_EQ(sync_ok(env.session()).pulled_deleted, 0u);
}

TEST(Pull, DeeplyNestedAnswerIsRefusedOnASmallStack) {
    SyncEnv env;
    std::string kept = env.seed(role::document, "Kept", std::nullopt, "k");
    sync_ok(env.session());
    // The brackets balance, so the answer is well-formed JSON and only its depth of 70000 arrays
    // can be the reason to refuse it.
    const std::string deep = std::string(70000, '[') + std::string(70000, ']');
    env.server.fail_next("/api/nodes/user/" + env.user_id, 1,
                         Failure::answer(200, R"({"result":)" + deep + "}"), "GET");
    std::optional<velmar_core::error::Error> failure;
    // 1 << 20 is 1048576, which over 70000 levels leaves under 15 bytes a level. A parser that
    // called itself for each level would run out of stack here instead of returning an error.
    velmar_test::run_on_small_stack(1 << 20, [&] {
        auto run = env.session().sync();
        if (!run.ok()) failure = run.error();
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), velmar_core::error::Kind::UnexpectedResponse) << *failure;
    EXPECT_TRUE(must(env.db().get(kept)));
}

}  // namespace
