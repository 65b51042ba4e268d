#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "support/sync_fixture.hpp"
#include "velmar_core/resource.hpp"

namespace {

using namespace std::chrono_literals;
using velmar_core::model::LocalNode;
using velmar_core::model::NewNode;
using velmar_core::model::Node;
using velmar_core::sync::ConflictKind;
using velmar_test::count_requests;
using velmar_test::Failure;
using velmar_test::must;
using velmar_test::sync_ok;
using velmar_test::SyncEnv;
namespace role = velmar_core::model::role;

LocalNode create(const velmar_core::db::Db& db, const NewNode& n) {
    return must(db.create_node(n));
}

void edit(const velmar_core::db::Db& db, const std::string& id, std::string text) {
    must(db.rewrite_note(id, text, std::nullopt));
}

TEST(PushCreates, FolderWithNoteGoesUpParentFirstAndLinksFollow) {
    SyncEnv env;
    auto folder = create(env.db(), velmar_test::new_node("Folder", role::category));
    auto note =
        create(env.db(), velmar_test::new_node("Note", role::document, folder.node.id, "see it"));
    auto linking = create(env.db(), velmar_test::new_node("Index", role::document, std::nullopt,
                                                          "go to #" + note.node.id));

    auto report = sync_ok(env.session());

    EXPECT_EQ(report.pushed_created, 3u);
    ASSERT_EQ(report.replaced.size(), 3u);
    EXPECT_EQ(report.replaced[0].first, folder.node.id);
    std::string folder_id = report.replaced[0].second;
    std::string note_id, index_id;
    for (const auto& [old_id, new_id] : report.replaced) {
        if (old_id == note.node.id) note_id = new_id;
        if (old_id == linking.node.id) index_id = new_id;
    }
    ASSERT_FALSE(note_id.empty());
    EXPECT_EQ(env.on_server(note_id).parent_id, folder_id);
    EXPECT_EQ(env.local(index_id).node.content, "go to #" + note_id);
    // The rewritten link is an edit of its own, sent in the same run or the next.
    sync_ok(env.session());
    EXPECT_EQ(env.on_server(index_id).content, "go to #" + note_id);
    EXPECT_FALSE(env.local(note_id).dirty);
    EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), 3u);
}

// The page makes nodes inside a new workspace at once, while the first sync sends it, and goes on
// naming the workspace by its provisional id until the run's report reaches it: what it makes,
// moves, links or puts on a board then goes up inside the workspace.
TEST(PushCreates, NodesMadeUnderAWorkspaceWhileItsCreateIsOnItsWayGoUpInsideIt) {
    SyncEnv env;
    const std::string provisional =
        create(env.db(), velmar_test::new_node("Space", role::workspace)).node.id;
    std::string note = env.seed(role::document, "Note", std::nullopt, "n");
    env.server.fail_next("/api/nodes", 1, Failure::held_answer(), "POST");
    std::thread page([&] {
        EXPECT_TRUE(env.server.wait_until_held());
        create(env.db(), velmar_test::new_node("During", role::category, provisional));
        env.server.release_held();
    });
    auto first = sync_ok(env.session());
    page.join();
    ASSERT_FALSE(first.replaced.empty());
    ASSERT_EQ(first.replaced[0].first, provisional);
    const std::string space = first.replaced[0].second;

    auto after = create(env.db(), velmar_test::new_node("After", role::category, provisional));
    must(env.db().move_node(note, provisional));
    auto linker = create(env.db(), velmar_test::new_node("Index", role::document, std::nullopt,
                                                         "see #" + provisional));
    auto board = create(env.db(), velmar_test::new_node("Board", role::category));
    must(env.db().update_logged(
        board.node.id,
        [&](LocalNode& n) {
            n.node.metadata =
                velmar_core::model::Json{{"kanban", {{"cardColumns", {{provisional, "c1"}}}}}};
        },
        "edit"));
    auto second = sync_ok(env.session());

    EXPECT_TRUE(second.errors.empty()) << second.to_json_text();
    EXPECT_EQ(must(env.db().count_dirty()), 0);
    std::map<std::string, std::string> parents;  // name -> parent id on the server
    for (const Node& node : env.server.nodes())
        if (node.parent_id) parents[node.name] = *node.parent_id;
    EXPECT_EQ(parents["During"], space);
    EXPECT_EQ(parents["After"], space);
    EXPECT_EQ(parents["Note"], space);
    for (const auto& [old_id, new_id] : second.replaced) {
        if (old_id == linker.node.id) EXPECT_EQ(env.on_server(new_id).content, "see #" + space);
        if (old_id == board.node.id)
            EXPECT_EQ(env.on_server(new_id).metadata->at("kanban").at("cardColumns"),
                      velmar_core::model::Json({{space, "c1"}}));
    }
    EXPECT_FALSE(env.local(after.node.id).dirty);
}

// A node whose parent no node here has under any id it had can go nowhere: the report names it
// rather than the node waiting for ever without a word.
TEST(PushCreates, NodeUnderAParentNoNodeHasIsNamedInTheReport) {
    SyncEnv env;
    create(env.db(),
           velmar_test::new_node("Stranded", role::document,
                                 std::string("local-00000000-0000-4000-8000-000000000000"), "x"));
    auto report = sync_ok(env.session());
    ASSERT_EQ(report.errors.size(), 1u) << report.to_json_text();
    EXPECT_EQ(report.errors[0],
              "create \"Stranded\": не отправлено: папка, в которой лежит элемент, не найдена");
    EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), 0u);
}

// Runs a sync of the device's file in a process of its own, as the application after a restart
// would, and kills it once the server holds an answer back; the held request is then carried on.
void kill_sync_when_held(SyncEnv& env) {
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        velmar_test::Device same_file(env.server, env.dir, "device", velmar_test::kUser,
                                      velmar_test::kPassword);
        (void)same_file.session->sync();
        _exit(0);
    }
    const bool held = env.server.wait_until_held();
    kill(run, SIGKILL);
    int status = 0;
    waitpid(run, &status, 0);
    ASSERT_TRUE(held);
    ASSERT_TRUE(WIFSIGNALED(status));
    env.server.release_held();
    ASSERT_TRUE(env.server.wait_until_none_held());
}

// A run killed after the server made some of its creates and before it wrote them down: the
// next run finds them by their mark of origin instead of creating them again, and loses nothing.
TEST(PushCreates, RunKilledBeforeItsCommitLeavesNoDuplicateAndLosesNothing) {
    SyncEnv env;
    std::vector<std::string> local_ids;
    for (int i = 0; i < 6; ++i)
        local_ids.push_back(
            create(env.db(), velmar_test::new_node("N" + std::to_string(i), role::document))
                .node.id);
    for (std::size_t i = 0; i < local_ids.size(); ++i)
        edit(env.db(), local_ids[i],
             "# N" + std::to_string(i) + "\nsee #" + local_ids[(i + 1) % local_ids.size()]);
    // Four creates are answered; the fifth is carried out and its answer held.
    env.server.fail_next("/api/nodes", 4, Failure::delayed(0ms), "POST");
    env.server.fail_next("/api/nodes", 1, Failure::held_answer(), "POST");

    ASSERT_NO_FATAL_FAILURE(kill_sync_when_held(env));
    ASSERT_EQ(env.server.nodes().size(), 5u);

    sync_ok(env.session());

    std::multiset<std::string> names;
    for (const Node& node : env.server.nodes()) names.insert(node.name);
    EXPECT_EQ(names, (std::multiset<std::string>{"N0", "N1", "N2", "N3", "N4", "N5"}));
    for (const Node& server : env.server.nodes()) {
        const LocalNode local = env.local(server.id);
        EXPECT_FALSE(local.dirty) << server.name;
        EXPECT_EQ(local.node.content, server.content) << server.name;
        ASSERT_TRUE(server.content);
        EXPECT_EQ(server.content->find("#local-"), std::string::npos) << *server.content;
    }
    // Every note made here is now the server's one, through the alias of its old id.
    std::set<std::string> reached;
    for (const std::string& id : local_ids) {
        auto row = must(env.db().get(id));
        ASSERT_TRUE(row) << id;
        EXPECT_FALSE(velmar_core::model::is_local_id(row->node.id));
        reached.insert(row->node.id);
    }
    EXPECT_EQ(reached.size(), local_ids.size());
    EXPECT_TRUE(must(env.db().creating_ids()).empty());
}

// What a create's request can meet, one fault per run: the server made the node and the answer
// was cut mid-body, or the connection closed after it made it; it never got the request; or it
// got it only after the client gave up, landing once the next run is over.
enum class CreateFault { Cut, Lost, Dropped, Late };

Failure failure_of(CreateFault fault) {
    switch (fault) {
        case CreateFault::Cut:
            return Failure::drop_mid_body();
        case CreateFault::Lost:
            return Failure::drop_after_acting();
        case CreateFault::Dropped:
            return Failure::drop_before_answer();
        case CreateFault::Late:
            break;
    }
    return Failure::lands_late();
}

std::multiset<std::string> names_on(const velmar_test::FakeServer& server) {
    std::multiset<std::string> names;
    for (const Node& node : server.nodes()) names.insert(node.name);
    return names;
}

std::multiset<std::string> live_names(const velmar_core::db::Db& db) {
    std::multiset<std::string> names;
    for (const LocalNode& local : must(db.list_visible())) names.insert(local.node.name);
    return names;
}

// Every order of the faults on a folder's and a note's creates, the note edited after each run,
// the other device pulling after each run or not at all: clean runs afterwards leave one copy of
// each on every side, the latest text, and no error.
TEST(PushCreates, FaultsOnACreateInEveryOrderNeverDoubleOrWedge) {
    std::vector<CreateFault> order{CreateFault::Cut, CreateFault::Lost, CreateFault::Dropped,
                                   CreateFault::Late};
    do {
        for (bool other_pulls : {true, false}) {
            std::string trace = other_pulls ? "other pulls:" : "alone:";
            for (CreateFault fault : order) trace += " " + std::to_string(static_cast<int>(fault));
            SCOPED_TRACE(trace);
            SyncEnv env;
            velmar_test::Device other(env.server, env.dir, "other", velmar_test::kUser,
                                      velmar_test::kPassword);
            auto folder = create(env.db(), velmar_test::new_node("Folder", role::category));
            auto note = create(
                env.db(), velmar_test::new_node("Note", role::document, folder.node.id, "text 0"));
            bool late_held = false;
            std::string text = "text 0";
            for (std::size_t step = 0; step < order.size(); ++step) {
                env.server.fail_next("/api/nodes", 1, failure_of(order[step]), "POST");
                (void)env.session().sync();
                if (std::exchange(late_held, false)) {
                    env.server.release_held();
                    ASSERT_TRUE(env.server.wait_until_none_held());
                }
                late_held = env.server.wait_until_held(0ms);
                text = "text " + std::to_string(step + 1);
                edit(env.db(), must(env.db().get(note.node.id))->node.id, text);
                if (other_pulls) sync_ok(*other.session);
            }
            env.server.clear_failures();
            env.server.release_held();
            ASSERT_TRUE(env.server.wait_until_none_held());
            for (const velmar_test::Session* session :
                 {env.device.session.get(), other.session.get(), env.device.session.get(),
                  other.session.get()}) {
                auto report = sync_ok(*session);
                EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
            }
            const std::multiset<std::string> both{"Folder", "Note"};
            EXPECT_EQ(names_on(env.server), both);
            EXPECT_EQ(live_names(env.db()), both);
            EXPECT_EQ(live_names(other.db()), both);
            auto row = must(env.db().get(note.node.id));
            ASSERT_TRUE(row);
            EXPECT_EQ(env.on_server(row->node.id).content, text);
            EXPECT_EQ(env.on_server(row->node.id).parent_id,
                      must(env.db().get(folder.node.id))->node.id);
            EXPECT_EQ(must(other.db().get(row->node.id))->node.content, text);
            EXPECT_TRUE(must(env.db().creating_ids()).empty());
            if (HasFailure()) return;
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// An answer cut mid-body, or a gateway's 502 after the server behind it made the node, is a line
// of the run's report, and the same run's pull takes the node the server made as the row that
// waited for it, so no later run creates it again.
TEST(PushCreates, ACreateMadeDespiteItsFailedAnswerIsToldAndSettledByThePull) {
    for (const auto& [failure, detail] :
         {std::pair{Failure::drop_mid_body(), "network error: "},
          std::pair{Failure::status_after_acting(502), "bad gateway"}}) {
        SCOPED_TRACE(detail);
        SyncEnv env;
        auto note =
            create(env.db(), velmar_test::new_node("Note", role::document, std::nullopt, "x"));
        env.server.fail_next("/api/nodes", 2, failure, "POST");

        auto cut = sync_ok(env.session());
        ASSERT_EQ(cut.errors.size(), 1u) << cut.to_json_text();
        EXPECT_EQ(cut.errors[0].rfind("create \"Note\": ", 0), 0u) << cut.errors[0];
        EXPECT_NE(cut.errors[0].find(detail), std::string::npos) << cut.errors[0];
        EXPECT_EQ(names_on(env.server), std::multiset<std::string>{"Note"});
        EXPECT_EQ(live_names(env.db()), std::multiset<std::string>{"Note"});
        auto row = must(env.db().get(note.node.id));
        ASSERT_TRUE(row);
        EXPECT_FALSE(velmar_core::model::is_local_id(row->node.id));
        edit(env.db(), row->node.id, "edited");

        auto next = sync_ok(env.session());
        EXPECT_TRUE(next.errors.empty()) << next.to_json_text();
        EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), 1u);
        EXPECT_EQ(names_on(env.server), std::multiset<std::string>{"Note"});
        EXPECT_EQ(env.on_server(row->node.id).content, "edited");
        EXPECT_TRUE(must(env.db().creating_ids()).empty());
    }
}

// A gateway's 502 after the server made the node, and the run ends before its pull: the next run
// finds the node by its mark and never sends the create again.
TEST(PushCreates, ACreateAGatewayFailedAfterTheServerMadeItIsNotSentAgain) {
    SyncEnv env;
    auto note = create(env.db(), velmar_test::new_node("Note", role::document, std::nullopt, "x"));
    env.server.fail_next("/api/nodes", 1, Failure::status_after_acting(502), "POST");
    env.server.fail_next("/api/nodes/user/" + env.user_id, 2, Failure::drop_before_answer(), "GET");
    for (int run = 0; run < 2; ++run) EXPECT_FALSE(env.session().sync().ok());

    auto report = sync_ok(env.session());

    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), 1u);
    EXPECT_EQ(names_on(env.server), std::multiset<std::string>{"Note"});
    EXPECT_FALSE(velmar_core::model::is_local_id(must(env.db().get(note.node.id))->node.id));
}

bool carries_origin(const Node& node) {
    return node.metadata && node.metadata->is_object() && node.metadata->contains("sync_origin");
}

// The mark of origin goes up with the create alone: the row does not keep it, the next update
// takes it off the server's copy, and another device never stores it.
TEST(PushCreates, TheMarkOfOriginGoesWithTheCreateAlone) {
    SyncEnv env;
    velmar_test::Device other(env.server, env.dir, "other", velmar_test::kUser,
                              velmar_test::kPassword);
    auto note = create(env.db(), velmar_test::new_node("Note", role::document, std::nullopt, "x"));
    sync_ok(env.session());
    const std::string id = must(env.db().get(note.node.id))->node.id;
    EXPECT_TRUE(carries_origin(env.on_server(id)));  // what recovery finds it by
    EXPECT_FALSE(carries_origin(env.local(id).node));
    sync_ok(*other.session);
    EXPECT_FALSE(carries_origin(must(other.db().get(id))->node));

    edit(env.db(), id, "edited");
    sync_ok(env.session());
    EXPECT_EQ(env.on_server(id).content, "edited");
    EXPECT_FALSE(carries_origin(env.on_server(id)));
}

// Two server nodes carry the mark of one create that waited (the request went out twice): the
// oldest is the row's, whatever order the list gives, and the later one is deleted as a double.
TEST(PushCreates, RecoveryTakesTheOldestMarkedNodeAndDeletesTheLaterCopy) {
    SyncEnv env;
    auto note = create(env.db(), velmar_test::new_node("Note", role::document, std::nullopt, "x"));
    must(env.db().note_creating({note.node.id}));
    auto marked = [&](std::string id, std::string text) {
        Node node;
        node.id = std::move(id);
        node.user_id = env.user_id;
        node.role = role::document;
        node.name = "Note";
        node.content = std::move(text);
        node.metadata = velmar_core::model::Json{{"sync_origin", note.node.id}};
        return env.server.add_node(node);
    };
    // The list comes in id order: the later node first.
    const std::string older = marked("2000000000000001", "first");
    const std::string later = marked("1000000000000999", "second");

    auto report = sync_ok(env.session());

    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    EXPECT_EQ(must(env.db().get(note.node.id))->node.id, older);
    EXPECT_FALSE(env.server.node(later));
    EXPECT_EQ(env.on_server(older).content, "x");
    EXPECT_EQ(live_names(env.db()), std::multiset<std::string>{"Note"});
}

// A store an older version left with the created node taken in beside its waiting row (every
// run after failed on the row's new id) runs again: the waiting row takes the node's place.
TEST(PushCreates, ARowTakenInBesideItsWaitingCreateGivesWay) {
    SyncEnv env;
    auto note =
        create(env.db(), velmar_test::new_node("Note", role::document, std::nullopt, "mine"));
    must(env.db().note_creating({note.node.id}));
    Node made;
    made.user_id = env.user_id;
    made.role = role::document;
    made.name = "Note";
    made.content = "as sent";
    made.metadata = velmar_core::model::Json{{"sync_origin", note.node.id}};
    made.id = env.server.add_node(made);
    must(env.db().store_remote(env.on_server(made.id), true));

    auto report = sync_ok(env.session());

    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    EXPECT_EQ(must(env.db().get(note.node.id))->node.id, made.id);
    EXPECT_EQ(live_names(env.db()), std::multiset<std::string>{"Note"});
    EXPECT_EQ(names_on(env.server), std::multiset<std::string>{"Note"});
    EXPECT_EQ(env.on_server(made.id).content, "mine");
}

// The same for edits: the server took some, the run died before it marked them synced. The next
// run sees the server's copies are what it sent: no conflict copies, nothing sent twice over.
TEST(PushUpdates, RunKilledBeforeItsCommitLeavesNoConflict) {
    SyncEnv env;
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(env.seed(role::document, "N" + std::to_string(i), std::nullopt, "old"));
    sync_ok(env.session());
    for (std::size_t i = 0; i < ids.size(); ++i) edit(env.db(), ids[i], "new " + std::to_string(i));
    env.server.fail_next("/api/nodes/" + ids[4], 1, Failure::held_answer(), "PUT");
    ASSERT_NO_FATAL_FAILURE(kill_sync_when_held(env));

    auto report = sync_ok(env.session());

    EXPECT_TRUE(report.conflicts.empty());
    EXPECT_EQ(env.server.nodes().size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(env.on_server(ids[i]).content, "new " + std::to_string(i));
        EXPECT_FALSE(env.local(ids[i]).dirty);
    }
}

// Each note goes up once; a link to a note created before it goes up already rewritten, and only
// a link to a note created after it costs an update.
TEST(PushCreates, NotesLinkingEachOtherGoUpWithServerIdsAndReportProgress) {
    SyncEnv env;
    std::vector<LocalNode> notes;
    for (const char* name : {"A", "B", "C", "D"})
        notes.push_back(create(env.db(), velmar_test::new_node(name, role::document)));
    const std::map<std::size_t, std::vector<std::size_t>> links{
        {0, {1}}, {1, {0, 2}}, {2, {0}}, {3, {0, 1, 2}}};
    auto text_of = [&](std::size_t i, auto&& id_of) {
        std::string text = "# " + notes[i].node.name;
        for (std::size_t to : links.at(i)) text += "\nsee #" + id_of(to) + ".";
        return text;
    };
    for (std::size_t i = 0; i < notes.size(); ++i)
        edit(env.db(), notes[i].node.id,
             text_of(i, [&](std::size_t to) { return notes[to].node.id; }));

    std::vector<velmar_core::sync::PushProgress> progress;
    auto report = must(env.session().sync(
        [&](const velmar_core::sync::PushProgress& p) { progress.push_back(p); }));

    ASSERT_EQ(report.replaced.size(), notes.size());
    std::map<std::string, std::size_t> created_at;
    std::map<std::string, std::string> server_id;
    for (std::size_t i = 0; i < report.replaced.size(); ++i) {
        created_at[report.replaced[i].first] = i;
        server_id[report.replaced[i].first] = report.replaced[i].second;
    }
    std::size_t links_forward = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::string& id = server_id.at(notes[i].node.id);
        const std::string want =
            text_of(i, [&](std::size_t to) { return server_id.at(notes[to].node.id); });
        EXPECT_EQ(env.local(id).node.content, want);
        EXPECT_EQ(env.on_server(id).content, want);
        EXPECT_FALSE(env.local(id).dirty);
        bool forward = false;
        for (std::size_t to : links.at(i))
            forward |= created_at.at(notes[to].node.id) > created_at.at(notes[i].node.id);
        links_forward += forward;
    }
    EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), notes.size());
    EXPECT_EQ(count_requests(env.server, "PUT", "/api/nodes/*"), links_forward);
    EXPECT_TRUE(must(env.db().ids_to_follow()).empty());
    const std::vector<velmar_core::sync::PushProgress> want_progress{
        {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(progress, want_progress);
}

TEST(PushCreates, RefusedNodeIsTriedOncePerRunAndItsChildWaits) {
    SyncEnv env;
    auto folder = create(env.db(), velmar_test::new_node("Broken", role::category));
    auto child = create(env.db(), velmar_test::new_node("Child", role::document, folder.node.id));
    env.server.fail_next("/api/nodes", 1, Failure::with_status(422, "bad node"));

    auto report = sync_ok(env.session());
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], "create \"Broken\": server returned 422: bad node");
    EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), 1u);
    EXPECT_TRUE(env.local(child.node.id).dirty);

    auto next = sync_ok(env.session());
    EXPECT_TRUE(next.errors.empty());
    EXPECT_EQ(next.pushed_created, 2u);
}

struct FileEnv : SyncEnv {
    FileEnv() { must(db().set_storage_base(server.storage_base())); }
    LocalNode add_file(const std::string& name, const std::string& mime, const std::string& bytes,
                       std::optional<std::string> parent = std::nullopt) {
        return must(db().create_resource(parent, name, mime, bytes));
    }
};

TEST(PushCreates, RefusedTypeFallsBackAndIsRemembered) {
    FileEnv env;
    env.server.set_accepted_mime_types({"application/xml", "image/png"});
    auto book = env.add_file("book.fb2", "", "<FictionBook/>");
    auto picture = env.add_file("pic.png", "image/png", "png");
    auto note = create(env.db(),
                       velmar_test::new_node(
                           "Note", role::document, std::nullopt,
                           "![](" + velmar_core::resource::placeholder_url(picture.node.id) + ")"));

    auto report = sync_ok(env.session());
    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    EXPECT_EQ(report.pushed_created, 3u);
    EXPECT_TRUE(report.replaced.size() == 1u) << "files are not listed";
    // x-fictionbook+xml, text/xml refused; application/xml taken and remembered.
    EXPECT_EQ(count_requests(env.server, "POST", "/api/resources"), 4u);
    EXPECT_EQ(env.db().get_state("mime:fb2").value(), "application/xml");

    auto second = env.add_file("Other.FB2", "", "<FictionBook/>");
    env.server.clear_requests();
    sync_ok(env.session());
    EXPECT_EQ(count_requests(env.server, "POST", "/api/resources"), 1u);

    // The picture's placeholder became its public address.
    auto picture_row = env.db().get(picture.node.id).value();
    ASSERT_TRUE(picture_row);
    auto address = velmar_core::resource::public_url(env.server.storage_base(), picture_row->node);
    ASSERT_TRUE(address);
    std::string note_id = report.replaced[0].second;
    EXPECT_EQ(env.local(note_id).node.content, "![](" + *address + ")");
}

TEST(PushCreates, TypeRefusalWithOtherWordsIsTheFilesError) {
    FileEnv env;
    env.server.fail_next("/api/resources", 1, Failure::with_status(413, "file too large"));
    env.add_file("big.pdf", "application/pdf", "pdf");
    auto report = sync_ok(env.session());
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], "upload \"big.pdf\": server returned 413: file too large");
    EXPECT_EQ(count_requests(env.server, "POST", "/api/resources"), 1u);
}

TEST(PushCreates, FilesWaitForTheStorageAddressUntilTheProbeFindsIt) {
    SyncEnv env({.storage_on_api_listener = true});
    auto file = env.db().create_resource(std::nullopt, "a.txt", "text/plain", "abc").value();

    auto report = sync_ok(env.session());
    EXPECT_EQ(report.pushed_created, 0u);
    EXPECT_EQ(report.warnings, std::vector<std::string>{
                                   "files waiting: the address of the file storage is not set"});
    EXPECT_EQ(count_requests(env.server, "POST", "/api/resources"), 0u);

    // A file of the server that the probe can find the storage with.
    Node known;
    known.user_id = env.user_id;
    known.role = role::resource;
    known.name = "known.png";
    known.metadata = velmar_core::model::Json{{"transformed_path", "k1.png"}};
    env.server.add_node(known);
    env.server.store_file(env.user_id, "k1.png", "png", "image/png");
    sync_ok(env.session());  // pulls the known file; the probe finds the storage, the file goes up
    auto after = env.db().get(file.node.id).value();
    ASSERT_TRUE(after);
    EXPECT_FALSE(velmar_core::model::is_local_id(after->node.id));
    EXPECT_EQ(env.db().get_state("storage_base_auto").value(), env.server.base_url() + "/velmar/");
}

TEST(PushUpdates, EditGoesUpWhenTheServerDidNotChange) {
    SyncEnv env;
    std::string id = env.seed(role::document, "Note", std::nullopt, "v1");
    sync_ok(env.session());
    edit(env.db(), id, "v2");
    env.server.clear_requests();

    auto report = sync_ok(env.session());
    EXPECT_EQ(report.pushed_updated, 1u);
    EXPECT_TRUE(report.conflicts.empty());
    EXPECT_EQ(env.on_server(id).content, "v2");
    EXPECT_FALSE(env.local(id).dirty);
    EXPECT_EQ(count_requests(env.server, "PUT", "/api/nodes/" + id), 1u);
}

TEST(PushUpdates, BothChangedKeepsTheLocalTextInACopy) {
    SyncEnv env;
    std::string id = env.seed(role::document, "Note", std::nullopt, "v1");
    sync_ok(env.session());
    edit(env.db(), id, "mine");
    env.change_on_server(id, "theirs");

    auto report = sync_ok(env.session());
    ASSERT_EQ(report.conflicts.size(), 1u);
    const auto& conflict = report.conflicts[0];
    EXPECT_EQ(conflict.kind, ConflictKind::BothModified);
    EXPECT_EQ(conflict.node_id, id);
    EXPECT_EQ(conflict.name, "Note");
    ASSERT_TRUE(conflict.copy_id);
    EXPECT_EQ(env.local(id).node.content, "theirs");
    EXPECT_EQ(count_requests(env.server, "PUT", "/api/nodes/" + id), 0u);
    // The copy went up in the same run, under a server id.
    auto copy = env.db().get(*conflict.copy_id).value();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->node.content, "mine");
    EXPECT_TRUE(copy->node.name.starts_with("Note (конфликт "));
    EXPECT_FALSE(velmar_core::model::is_local_id(copy->node.id));
    EXPECT_EQ(env.on_server(copy->node.id).content, "mine");
}

TEST(PushUpdates, EditSavedDuringTheCheckGoesIntoTheCopy) {
    SyncEnv env;
    std::string id = env.seed(role::document, "Note", std::nullopt, "v1");
    sync_ok(env.session());
    edit(env.db(), id, "first");
    env.change_on_server(id, "theirs");
    env.server.fail_next("/api/nodes/" + id, 1, Failure::held());

    std::thread editor([&] {
        EXPECT_TRUE(env.server.wait_until_held());
        edit(env.db(), id, "saved during the check");
        env.server.release_held();
    });
    auto report = sync_ok(env.session());
    editor.join();

    ASSERT_EQ(report.conflicts.size(), 1u);
    auto copy = env.db().get(*report.conflicts[0].copy_id).value();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->node.content, "saved during the check");
    EXPECT_EQ(env.local(id).node.content, "theirs");
}

TEST(PushUpdates, NodeDeletedOnTheServerIsCreatedAgainWithItsChildren) {
    SyncEnv env;
    std::string folder = env.seed(role::category, "Folder");
    std::string child = env.seed(role::document, "Child", folder, "c");
    sync_ok(env.session());
    velmar_test::must(env.db().rewrite_note(folder, std::string("folder text"), std::nullopt));
    velmar_test::must(env.db().rewrite_note(child, std::string("child text"), std::nullopt));
    // Deleted on the server by someone else (with its child), after this device's last sync.
    env.server.fail_next("/api/nodes/" + folder, 1, Failure::with_status(404, "node not found"));
    env.server.fail_next("/api/nodes/" + child, 1, Failure::with_status(404, "node not found"));

    auto report = sync_ok(env.session());
    ASSERT_EQ(report.conflicts.size(), 2u) << report.to_json_text();
    EXPECT_EQ(report.conflicts[0].kind, ConflictKind::DeletedRemotely);
    EXPECT_FALSE(report.conflicts[0].copy_id);
    // Both were created again in the same run, the child under the folder's new id; the page
    // learns each new id from the one it knew.
    std::set<std::string> renamed;
    for (const auto& pair : report.replaced) renamed.insert(pair.first);
    EXPECT_TRUE(renamed.contains(folder) && renamed.contains(child)) << report.to_json_text();
    std::string new_folder, new_child;
    for (const auto& [old_id, new_id] : report.replaced) {
        auto row = env.db().get(new_id).value();
        ASSERT_TRUE(row);
        if (row->node.name == "Folder") new_folder = new_id;
        if (row->node.name == "Child") new_child = new_id;
    }
    EXPECT_EQ(env.on_server(new_child).parent_id, new_folder);
    EXPECT_EQ(env.on_server(new_child).content, "child text");
}

// Another computer deleted a note this one was editing: it goes up again under a new id, and in
// the same run everything that named the old id follows it, on this device and on the server:
// the links to it (not those to a longer id that begins with the same digits), the board cards,
// and the page's favourites and recent notes through the report's pairs; what the page makes
// under the old id before it learns the new one goes up inside the note.
TEST(PushUpdates, EverythingNamingANoteCreatedAgainAfterADeletionOnTheServerFollowsInOneRun) {
    SyncEnv env;
    velmar_test::Device other{env.server, env.dir, "other", velmar_test::kUser,
                              velmar_test::kPassword};
    std::string target = env.seed(role::document, "Target", std::nullopt, "t");
    std::string longer = target + "7";
    std::string linker =
        env.seed(role::document, "Linker", std::nullopt, "see #" + target + ", not #" + longer);
    std::string board = env.seed(role::category, "Board");
    sync_ok(env.session());
    velmar_core::model::Json cards = {{"kanban", {{"cardColumns", {{target, "c1"}}}}}};
    must(env.db().update_logged(
        board, [&](LocalNode& n) { n.node.metadata = cards; }, "edit"));
    sync_ok(env.session());
    edit(env.db(), target, "mine");
    must(other.session->api().delete_node(target));

    auto report = sync_ok(env.session());
    ASSERT_EQ(report.conflicts.size(), 1u) << report.to_json_text();
    EXPECT_EQ(report.conflicts[0].kind, ConflictKind::DeletedRemotely);
    ASSERT_FALSE(report.replaced.empty());
    EXPECT_EQ(report.replaced[0].first, target);
    const std::string again = report.replaced[0].second;
    EXPECT_FALSE(velmar_core::model::is_local_id(again)) << report.to_json_text();
    EXPECT_EQ(env.on_server(again).content, "mine");
    EXPECT_EQ(must(env.db().count_dirty()), 0);

    const std::string relinked = "see #" + again + ", not #" + longer;
    EXPECT_EQ(env.local(linker).node.content, relinked);
    EXPECT_EQ(env.on_server(linker).content, relinked);
    auto backlinks = must(env.db().backlinks(again));
    ASSERT_EQ(backlinks.size(), 1u);
    EXPECT_EQ(backlinks[0].id, linker);
    EXPECT_TRUE(must(env.db().backlinks(target)).empty());
    auto pairs = must(env.db().link_graph()).pairs();
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), velmar_core::db::Link{linker, again}),
              pairs.end());
    const velmar_core::model::Json moved_cards = {{again, "c1"}};
    EXPECT_EQ(env.local(board).node.metadata->at("kanban").at("cardColumns"), moved_cards);
    EXPECT_EQ(env.on_server(board).metadata->at("kanban").at("cardColumns"), moved_cards);

    // The page still names the note by its old id: its edits and new children find it.
    must(env.db().rewrite_note(target, std::string("mine, later"), std::nullopt));
    auto later = create(env.db(), velmar_test::new_node("Later", role::document, target, "l"));
    EXPECT_EQ(later.node.parent_id, again);
    sync_ok(env.session());
    EXPECT_EQ(env.on_server(again).content, "mine, later");
    sync_ok(*other.session);
    EXPECT_EQ(must(other.db().get(linker))->node.content, relinked);
    EXPECT_EQ(must(other.db().get(again))->node.content, "mine, later");
    std::size_t later_there = 0;
    for (const Node& node : env.server.nodes())
        if (node.name == "Later" && node.parent_id == again) ++later_there;
    EXPECT_EQ(later_there, 1u);
}

// Another user of the server, who shares her nodes with the test's user.
struct Owner {
    static std::string add(SyncEnv& env) {
        velmar_test::FakeUser olga;
        olga.username = "olga";
        olga.password = "pw";
        return env.server.add_user(olga);
    }
    explicit Owner(SyncEnv& env)
        : id(add(env)), device(env.server, env.dir, "olga", "olga", "pw") {}
    std::string id;
    velmar_test::Device device;
    const velmar_core::api::ApiClient& api() const { return device.session->api(); }
};

// Another user ended the sharing of her workspace while this user had an unsent edit of her note
// and a new note in her folder: nothing of hers goes up as this user's own; the edit and the new
// note are kept at this user's top level, and the notices tell why.
TEST(PushUpdates, EndOfSharingKeepsUnsentWorkInTheUsersOwnNotesAndSendsNothingOfTheOwners) {
    SyncEnv env;
    Owner owner(env);
    const std::string& owner_id = owner.id;
    std::string space = env.seed_for(owner_id, role::workspace, "Space");
    std::string folder = env.seed_for(owner_id, role::category, "Folder", space);
    std::string note = env.seed_for(owner_id, role::document, "Note", folder, "hers");
    auto grant = must(owner.api().grant(space, env.user_id, 2));
    sync_ok(env.session());
    ASSERT_TRUE(must(env.db().get(note)));

    edit(env.db(), note, "hers, with my edit");
    create(env.db(), velmar_test::new_node("Mine", role::document, folder, "my text"));
    must(owner.api().revoke(space, grant.id));
    auto report = sync_ok(env.session());

    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    std::map<std::string, std::optional<std::string>> kept;  // name -> copy id
    for (const auto& conflict : report.conflicts) {
        EXPECT_EQ(conflict.kind, ConflictKind::AccessLost) << report.to_json_text();
        kept[conflict.name] = conflict.copy_id;
    }
    EXPECT_EQ(kept.size(), 2u) << report.to_json_text();
    EXPECT_TRUE(kept["Note"].has_value());
    EXPECT_TRUE(kept["Folder"].has_value());

    std::map<std::string, Node> own_on_server;
    for (const auto& node : env.server.nodes()) {
        if (node.user_id == env.user_id) own_on_server[node.name] = node;
        if (node.user_id == owner_id && node.id == note) EXPECT_EQ(node.content, "hers");
    }
    ASSERT_EQ(own_on_server.size(), 2u);
    const Node& edit_kept = own_on_server["Note (доступ закрыт)"];
    EXPECT_EQ(edit_kept.content, "hers, with my edit");
    EXPECT_FALSE(edit_kept.parent_id);
    EXPECT_EQ(own_on_server["Mine"].content, "my text");
    EXPECT_FALSE(own_on_server["Mine"].parent_id);
    EXPECT_EQ(env.server.nodes().size(), 5u);
    for (const auto& local : must(env.db().list_visible()))
        EXPECT_NE(local.node.user_id, owner_id) << local.node.name;

    auto next = sync_ok(env.session());
    EXPECT_TRUE(next.conflicts.empty()) << next.to_json_text();
    EXPECT_TRUE(next.errors.empty()) << next.to_json_text();
    EXPECT_EQ(env.server.nodes().size(), 5u);
}

// A level the owner changes alters nothing in the note, but the row as the page shows it: the
// run counts it among what it pulled, once, so that the page reads the list again.
TEST(PullLevels, ALevelChangedOnTheServerCountsAsAnUpdatePulled) {
    SyncEnv env;
    Owner owner(env);
    std::string note = env.seed_for(owner.id, role::document, "Note", std::nullopt, "hers");
    auto grant = must(owner.api().grant(note, env.user_id, 2));
    sync_ok(env.session());
    EXPECT_EQ(sync_ok(env.session()).pulled_updated, 0u);

    must(owner.api().set_grant_level(note, grant.id, 1));
    auto lowered = sync_ok(env.session());
    EXPECT_EQ(lowered.pulled_updated, 1u) << lowered.to_json_text();
    EXPECT_EQ(must(velmar_core::sync::access_level(env.db(), note)), 1);
    EXPECT_EQ(sync_ok(env.session()).pulled_updated, 0u);
}

// A note shared with this user for viewing only: an edit never goes up as an update; it stays
// the user's in a note of their own, whether the level came with the shared list or only with
// the server's refusal, and edits go up again once the owner allows them.
TEST(PushUpdates, EditOfANoteSharedForViewingStaysInTheUsersOwnNote) {
    SyncEnv env;
    Owner owner(env);
    const std::string& owner_id = owner.id;
    std::string note = env.seed_for(owner_id, role::document, "Note", std::nullopt, "hers");
    auto grant = must(owner.api().grant(note, env.user_id, 2));
    sync_ok(env.session());
    EXPECT_EQ(must(velmar_core::sync::access_level(env.db(), note)), 2);
    auto own_texts = [&] {
        std::multiset<std::string> texts;
        for (const auto& node : env.server.nodes())
            if (node.user_id == env.user_id) texts.insert(node.content.value_or(""));
        return texts;
    };
    auto expect_kept = [&](const velmar_core::sync::SyncReport& report) {
        EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
        ASSERT_EQ(report.conflicts.size(), 1u) << report.to_json_text();
        EXPECT_EQ(report.conflicts[0].kind, ConflictKind::ViewOnly);
        EXPECT_TRUE(report.conflicts[0].copy_id);
        EXPECT_EQ(env.local(note).node.content, "hers");
        EXPECT_FALSE(env.local(note).dirty);
        EXPECT_EQ(env.on_server(note).content, "hers");
    };

    // Lowered to viewing after this device last listed it: the server's refusal tells it.
    must(owner.api().set_grant_level(note, grant.id, 1));
    edit(env.db(), note, "edit 1");
    expect_kept(sync_ok(env.session()));
    EXPECT_EQ(own_texts(), std::multiset<std::string>{"edit 1"});
    EXPECT_EQ(must(velmar_core::sync::access_level(env.db(), note)), 1);

    // Known now: edits are refused here, and one that got past is not sent at all.
    auto refused = velmar_core::sync::check_editable(env.db(), note);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "Эта заметка открыта вам только для просмотра: изменения не сохранены");
    const std::size_t puts = count_requests(env.server, "PUT", "/api/nodes/" + note);
    edit(env.db(), note, "edit 2");
    expect_kept(sync_ok(env.session()));
    EXPECT_EQ(count_requests(env.server, "PUT", "/api/nodes/" + note), puts);
    EXPECT_EQ(own_texts(), (std::multiset<std::string>{"edit 1", "edit 2"}));

    must(owner.api().set_grant_level(note, grant.id, 2));
    sync_ok(env.session());
    EXPECT_TRUE(velmar_core::sync::check_editable(env.db(), note).ok());
    edit(env.db(), note, "edit 3");
    auto allowed = sync_ok(env.session());
    EXPECT_EQ(allowed.pushed_updated, 1u) << allowed.to_json_text();
    EXPECT_EQ(env.on_server(note).content, "edit 3");
}

// The check (GET) or the edit itself (PUT) refused: a line of its own, the node stays dirty with
// its text, and the next run sends it.
struct RefusedPush {
    const char* method;
    int status;
    const char* message;
    const char* line;
};

class PushUpdatesRefused : public ::testing::TestWithParam<RefusedPush> {};

TEST_P(PushUpdatesRefused, NodeStaysDirtyForTheNextRun) {
    const RefusedPush& c = GetParam();
    SyncEnv env;
    std::string a = env.seed(role::document, "A", std::nullopt, "a");
    sync_ok(env.session());
    edit(env.db(), a, "a2");
    env.server.clear_requests();
    env.server.fail_next("/api/nodes/" + a, 1, Failure::with_status(c.status, c.message), c.method);

    auto report = sync_ok(env.session());
    EXPECT_EQ(report.errors, std::vector<std::string>{c.line});
    EXPECT_EQ(report.pushed_updated, 0u);
    EXPECT_TRUE(report.conflicts.empty());
    EXPECT_EQ(count_requests(env.server, c.method, "/api/nodes/" + a), 1u);
    EXPECT_TRUE(env.local(a).dirty);
    EXPECT_EQ(env.local(a).node.content, "a2");
    EXPECT_EQ(env.on_server(a).content, "a");

    auto next = sync_ok(env.session());
    EXPECT_TRUE(next.errors.empty()) << next.to_json_text();
    EXPECT_EQ(next.pushed_updated, 1u);
    EXPECT_EQ(env.on_server(a).content, "a2");
    EXPECT_FALSE(env.local(a).dirty);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushUpdatesRefused,
    ::testing::Values(RefusedPush{"GET", 500, "boom", "check \"A\": server returned 500: boom"},
                      RefusedPush{"PUT", 403, "forbidden",
                                  "update \"A\": server returned 403: forbidden"}));

TEST(PushCreates, UploadAnswerKeepsARenameMadeDuringTheUpload) {
    FileEnv env;
    auto folder = create(env.db(), velmar_test::new_node("Folder", role::category));
    sync_ok(env.session());
    auto file = env.add_file("draft.txt", "text/plain", "text");
    env.server.fail_next("/api/resources", 1, Failure::held());
    std::string folder_id = env.db().get(folder.node.id).value()->node.id;

    std::thread mover([&] {
        EXPECT_TRUE(env.server.wait_until_held());
        auto moved = env.db().move_files({file.node.id}, folder_id);
        if (!moved.ok()) ADD_FAILURE() << moved.error().to_string();
        env.server.release_held();
    });
    auto report = sync_ok(env.session());
    mover.join();

    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    auto row = env.db().get(file.node.id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->node.parent_id, folder_id);
    // The move went up with the run's edits; the file kept the server's owner and stored name.
    EXPECT_FALSE(row->dirty);
    EXPECT_EQ(env.on_server(row->node.id).parent_id, folder_id);
    EXPECT_TRUE(
        velmar_core::resource::public_url(env.server.storage_base(), row->node).has_value());
}

// Someone else deleted a folder, and with it what was below it, while this device edited a note
// there and added a note and a file: the folder is created again and all three go up in it.
TEST(PushCreates, WorkBelowAFolderDeletedOnTheServerGoesUpInTheFolderCreatedAgain) {
    FileEnv env;
    velmar_test::Device other{env.server, env.dir, "other", velmar_test::kUser,
                              velmar_test::kPassword};
    std::string folder = env.seed(role::category, "Folder");
    std::string note = env.seed(role::document, "Note", folder, "v1");
    std::string untouched = env.seed(role::document, "Untouched", folder, "u");
    sync_ok(env.session());
    edit(env.db(), note, "mine");
    create(env.db(), velmar_test::new_node("Fresh", role::document, folder, "new here"));
    env.add_file("pic.png", "image/png", "png", folder);
    velmar_test::must(other.session->api().delete_node(folder));

    auto report = sync_ok(env.session());
    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    EXPECT_EQ(report.pushed_created, 4u);
    std::set<std::string> gone;
    for (const auto& conflict : report.conflicts) {
        EXPECT_EQ(conflict.kind, ConflictKind::DeletedRemotely);
        gone.insert(conflict.node_id);
    }
    EXPECT_EQ(gone, (std::set<std::string>{folder, note}));

    std::map<std::string, Node> by_name;
    for (const auto& node : env.server.nodes()) by_name[node.name] = node;
    ASSERT_EQ(by_name.size(), 4u) << "the untouched note stays deleted";
    ASSERT_TRUE(by_name.contains("Folder"));
    for (const char* name : {"Note", "Fresh", "pic.png"}) {
        ASSERT_TRUE(by_name.contains(name));
        EXPECT_EQ(by_name[name].parent_id, by_name["Folder"].id) << name;
    }
    EXPECT_EQ(by_name["Note"].content, "mine");
    EXPECT_EQ(by_name["Fresh"].content, "new here");
    EXPECT_FALSE(velmar_test::must(env.db().get(untouched)));

    auto next = sync_ok(env.session());
    EXPECT_TRUE(next.errors.empty()) << next.to_json_text();
    EXPECT_EQ(next.pushed_created, 0u);
}

// A store where an earlier run already removed the deleted folder: the note it left behind goes
// up at the top level instead of being refused on every run.
TEST(PushCreates, NoteWhoseFolderThisStoreNoLongerHasGoesUpAtTheTop) {
    SyncEnv env;
    velmar_test::Device other{env.server, env.dir, "other", velmar_test::kUser,
                              velmar_test::kPassword};
    std::string folder = env.seed(role::category, "Folder");
    std::string note = env.seed(role::document, "Note", folder, "v1");
    sync_ok(env.session());
    edit(env.db(), note, "mine");
    velmar_test::must(other.session->api().delete_node(folder));
    velmar_test::must(env.db().hard_delete(folder));

    auto report = sync_ok(env.session());
    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    // The id the page knows, then the provisional one the run gave it, both to the server's.
    ASSERT_EQ(report.replaced.size(), 2u);
    EXPECT_EQ(report.replaced[0].first, note);
    EXPECT_EQ(report.replaced[1].second, report.replaced[0].second);
    auto there = env.on_server(report.replaced[0].second);
    EXPECT_EQ(there.content, "mine");
    EXPECT_FALSE(there.parent_id);
    EXPECT_FALSE(env.local(there.id).node.parent_id);
    EXPECT_TRUE(sync_ok(env.session()).errors.empty());
}

// A note moved into a folder that someone deleted on the server meanwhile: the folder comes back
// first and the move follows in the same run, so the note never sits below nothing on the server.
TEST(PushUpdates, MoveIntoAFolderDeletedOnTheServerBringsTheFolderBack) {
    SyncEnv env;
    velmar_test::Device other{env.server, env.dir, "other", velmar_test::kUser,
                              velmar_test::kPassword};
    std::string folder = env.seed(role::category, "Folder");
    std::string note = env.seed(role::document, "Note", std::nullopt, "n");
    sync_ok(env.session());
    velmar_test::must(env.db().move_node(note, folder));
    velmar_test::must(other.session->api().delete_node(folder));

    auto report = sync_ok(env.session());
    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0].node_id, folder);
    ASSERT_EQ(report.replaced.size(), 2u);
    EXPECT_EQ(report.replaced[0].first, folder);
    std::string new_folder = report.replaced[0].second;
    EXPECT_EQ(env.local(note).node.parent_id, new_folder);
    EXPECT_EQ(report.pushed_updated, 1u);
    EXPECT_EQ(env.on_server(note).parent_id, new_folder);
    EXPECT_FALSE(env.local(note).dirty);
    EXPECT_EQ(sync_ok(env.session()).pushed_updated, 0u);
}

TEST(PushCreates, CreateLostWithItsConnectionGoesUpOnceInTheNextRun) {
    SyncEnv env;
    create(env.db(), velmar_test::new_node("Once", role::document, std::nullopt, "text"));
    env.server.fail_next("/api/nodes", 1, Failure::drop_before_answer(), "POST");

    auto failed = env.session().sync();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is_network()) << failed.error();
    EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), 1u);

    sync_ok(env.session());
    EXPECT_EQ(count_requests(env.server, "POST", "/api/nodes"), 2u);
    EXPECT_EQ(env.server.nodes().size(), 1u);
}

// Waits until the server holds `text` for the note, as a stalled write lands there.
bool server_text_becomes(const SyncEnv& env, const std::string& id, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
        auto node = env.server.node(id);
        if (node && node->content == text) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A synced note edited to "v2", whose update the server holds past the client's time-out and
// applies once the test calls release_held(); answers the note's id once the run gave up on it.
std::string stall_an_edit(SyncEnv& env) {
    std::string id = env.seed(role::document, "Note", std::nullopt, "v1");
    sync_ok(env.session());
    edit(env.db(), id, "v2");
    env.server.fail_next("/api/nodes/" + id, 1, Failure::held(), "PUT");
    auto stalled = env.session().sync();
    EXPECT_FALSE(stalled.ok());
    if (!stalled.ok()) EXPECT_TRUE(stalled.error().is_network()) << stalled.error();
    return id;
}

TEST(PushUpdates, TimedOutWriteThatTheServerAppliedIsNoConflict) {
    SyncEnv env({}, velmar_test::loopback_settings(2s));
    std::string id = stall_an_edit(env);
    env.server.release_held();
    ASSERT_TRUE(server_text_becomes(env, id, "v2"));
    const std::size_t on_server = env.server.nodes().size();

    auto report = sync_ok(env.session());
    EXPECT_TRUE(report.conflicts.empty()) << report.to_json_text();
    EXPECT_EQ(env.server.nodes().size(), on_server);
    LocalNode local = env.local(id);
    EXPECT_FALSE(local.dirty);
    EXPECT_EQ(local.node.content, "v2");
    EXPECT_EQ(local.base_ts, env.on_server(id).updated_timestamp);
}

TEST(PushUpdates, WriteThatLandsAfterANewerOneNeverReplacesIt) {
    SyncEnv env({}, velmar_test::loopback_settings(2s));
    std::string id = stall_an_edit(env);
    edit(env.db(), id, "v3");
    EXPECT_EQ(sync_ok(env.session()).pushed_updated, 1u);
    EXPECT_EQ(env.on_server(id).content, "v3");

    // The stalled write of v2 lands now, over v3.
    env.server.release_held();
    ASSERT_TRUE(server_text_becomes(env, id, "v2"));
    auto report = sync_ok(env.session());
    EXPECT_EQ(report.pulled_updated, 0u);
    ASSERT_EQ(report.warnings.size(), 1u) << report.to_json_text();
    EXPECT_NE(report.warnings[0].find("reached the server late"), std::string::npos);
    EXPECT_EQ(env.local(id).node.content, "v3");
    EXPECT_TRUE(env.local(id).dirty);

    auto next = sync_ok(env.session());
    EXPECT_EQ(next.pushed_updated, 1u);
    EXPECT_TRUE(next.conflicts.empty());
    EXPECT_EQ(env.on_server(id).content, "v3");
    EXPECT_FALSE(env.local(id).dirty);
}

}  // namespace
