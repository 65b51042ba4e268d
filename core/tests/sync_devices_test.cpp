// Two devices of one user on one server: each edits, some edits meet on the same note, and rounds
// of sync bring both to the same live nodes without losing a text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "support/sync_fixture.hpp"

namespace {

using velmar_core::model::LocalNode;
using velmar_core::model::NewNode;
using velmar_core::model::Node;
using velmar_core::sync::ConflictKind;
using velmar_core::sync::SyncReport;
using velmar_test::Device;
using velmar_test::must;
using velmar_test::sync_ok;
using velmar_test::SyncEnv;
namespace role = velmar_core::model::role;

constexpr std::string_view kCopyMark = " (конфликт ";

struct Shape {
    std::string name;
    std::optional<std::string> parent;
    velmar_core::model::NodeRole role = 0;
    std::optional<std::string> content;
    bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
    return out << s.name << " in " << s.parent.value_or("-") << ": " << s.content.value_or("");
}

std::map<std::string, Shape> live_of(const velmar_core::db::Db& db) {
    std::map<std::string, Shape> shapes;
    for (const auto& local : must(db.list_visible()))
        shapes[local.node.id] = {local.node.name, local.node.parent_id, local.node.role,
                                 local.node.content};
    return shapes;
}

std::map<std::string, Shape> server_of(const velmar_test::FakeServer& server) {
    std::map<std::string, Shape> shapes;
    for (const auto& node : server.nodes())
        shapes[node.id] = {node.name, node.parent_id, node.role, node.content};
    return shapes;
}

// Nodes whose parent is not among the live nodes of the same side.
std::set<std::string> orphans_in(const std::map<std::string, Shape>& shapes) {
    std::set<std::string> ids;
    for (const auto& [id, shape] : shapes)
        if (shape.parent && !shapes.contains(*shape.parent)) ids.insert(id);
    return ids;
}

struct TwoDevices : SyncEnv {
    Device second{server, dir, "second", velmar_test::kUser, velmar_test::kPassword};
    const velmar_core::db::Db& a() const { return db(); }
    const velmar_core::db::Db& b() const { return second.db(); }
};

TEST(TwoDevices, EditsOfOneNoteOnBothEndWithOneConflictCopy) {
    TwoDevices env;
    std::string id = env.seed(role::document, "Shared note", std::nullopt, "start");
    sync_ok(env.session());
    sync_ok(*env.second.session);
    must(env.a().rewrite_note(id, std::string("from A"), std::nullopt));
    must(env.b().rewrite_note(id, std::string("from B"), std::nullopt));

    auto first = sync_ok(env.session());
    auto second = sync_ok(*env.second.session);
    auto third = sync_ok(env.session());
    EXPECT_TRUE(first.conflicts.empty());
    ASSERT_EQ(second.conflicts.size(), 1u);
    EXPECT_EQ(second.conflicts[0].kind, ConflictKind::BothModified);
    EXPECT_EQ(third.pulled_new, 1u);

    auto live = live_of(env.a());
    EXPECT_EQ(live, live_of(env.b()));
    EXPECT_EQ(live, server_of(env.server));
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[id].content, "from A");
    // The copy went up in the same run; "replaced" tells its server id.
    std::string copy_id = *second.conflicts[0].copy_id;
    for (const auto& [old_id, new_id] : second.replaced)
        if (old_id == copy_id) copy_id = new_id;
    EXPECT_EQ(live[copy_id].content, "from B");
    EXPECT_NE(live[copy_id].name.find(kCopyMark), std::string::npos);
}

// Seeds and round counts: VELMAR_SYNC_SEED and VELMAR_SYNC_ROUNDS run more by hand.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class RandomWork {
public:
    RandomWork(std::uint64_t seed) : rng_(seed) {}

    // A few random changes on one device; the texts it saved that must survive are kept in
    // `saved` (node id -> text), minus what the device itself deleted.
    void act(const velmar_core::db::Db& db, const std::string& tag,
             std::map<std::string, std::string>& saved) {
        int steps = pick(1, 4);
        for (int i = 0; i < steps; ++i) one_step(db, tag + "-" + std::to_string(++counter_), saved);
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <class T>
    const T& any_of(const std::vector<T>& items) {
        return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng_)];
    }

    static std::set<std::string> subtree(const std::vector<LocalNode>& notes,
                                         const std::vector<LocalNode>& folders,
                                         const std::string& top) {
        std::set<std::string> ids{top};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto* list : {&notes, &folders})
                for (const auto& n : *list)
                    if (n.node.parent_id && ids.contains(*n.node.parent_id) &&
                        ids.insert(n.node.id).second)
                        grew = true;
        }
        return ids;
    }

    void one_step(const velmar_core::db::Db& db, const std::string& text,
                  std::map<std::string, std::string>& saved) {
        std::vector<LocalNode> notes, folders;
        for (auto& node : must(db.list_visible())) {
            if (node.node.role == role::document) notes.push_back(node);
            if (node.node.role == role::category) folders.push_back(node);
        }
        std::optional<std::string> folder;
        if (!folders.empty() && pick(0, 2) > 0) folder = any_of(folders).node.id;

        int choice = pick(0, 9);
        if (choice < 2 || notes.empty()) {
            auto made = must(db.create_node(
                velmar_test::new_node("Note " + text, role::document, folder, text)));
            saved[made.node.id] = text;
        } else if (choice < 3) {
            must(db.create_node(
                velmar_test::new_node("Folder " + text, role::category, folder, std::nullopt)));
        } else if (choice < 7) {
            const auto& note = any_of(notes);
            must(db.rewrite_note(note.node.id, text, std::nullopt));
            saved[note.node.id] = text;
        } else if (choice < 9) {
            const auto& note = any_of(notes);
            if (note.node.parent_id != folder) must(db.move_node(note.node.id, folder));
        } else {
            const auto& victim = pick(0, 1) && !folders.empty() ? any_of(folders) : any_of(notes);
            for (const auto& id : subtree(notes, folders, victim.node.id)) saved.erase(id);
            must(db.delete_node(victim.node.id));
        }
    }

    std::mt19937_64 rng_;
    int counter_ = 0;
};

std::set<std::string> texts_of(const std::map<std::string, Shape>& shapes) {
    std::set<std::string> texts;
    for (const auto& [id, shape] : shapes)
        if (shape.content) texts.insert(*shape.content);
    return texts;
}

// Nodes that appear under a new id with a conflict copy's name: the copies made, and copies that
// were edited on one side and deleted on the other, which come back under a new id.
std::size_t expected_new_copies(const std::vector<SyncReport>& reports) {
    std::size_t count = 0;
    for (const auto& report : reports)
        for (const auto& conflict : report.conflicts)
            count += conflict.kind == ConflictKind::BothModified ||
                     (conflict.kind == ConflictKind::DeletedRemotely &&
                      conflict.name.find(kCopyMark) != std::string::npos);
    return count;
}

bool any_errors(const std::vector<SyncReport>& reports) {
    return std::any_of(reports.begin(), reports.end(),
                       [](const auto& r) { return !r.errors.empty(); });
}

// Conflict copies anywhere: a copy whose create failed stays on its device with an error line.
std::set<std::string> copies_in(std::initializer_list<const std::map<std::string, Shape>*> sides) {
    std::set<std::string> ids;
    for (const auto* shapes : sides)
        for (const auto& [id, shape] : *shapes)
            if (shape.name.find(kCopyMark) != std::string::npos) ids.insert(id);
    return ids;
}

TEST(TwoDevices, RandomRoundsLoseNoTextAndConverge) {
    const std::uint64_t seed = env_number("VELMAR_SYNC_SEED", 20261215);
    const std::uint64_t rounds = env_number("VELMAR_SYNC_ROUNDS", 8);
    SCOPED_TRACE("VELMAR_SYNC_SEED=" + std::to_string(seed));
    TwoDevices env;
    // Never touched by the random work: a server that lists nothing never removes local nodes.
    env.seed(role::workspace, "Anchor");
    std::string folder = env.seed(role::category, "Folder");
    for (int i = 0; i < 3; ++i)
        env.seed(role::document, "Start " + std::to_string(i),
                 i ? std::optional(folder) : std::nullopt, "start " + std::to_string(i));
    sync_ok(env.session());
    sync_ok(*env.second.session);

    RandomWork work(seed);
    std::mt19937_64 order(seed ^ 0x5eed);
    std::set<std::string> copies_before;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::map<std::string, std::string> saved_a, saved_b;
        work.act(env.a(), "a" + std::to_string(round), saved_a);
        work.act(env.b(), "b" + std::to_string(round), saved_b);

        const velmar_test::Session* first = env.device.session.get();
        const velmar_test::Session* other = env.second.session.get();
        if (order() & 1) std::swap(first, other);
        std::vector<SyncReport> reports;
        for (const auto* session : {first, other, first, other})
            reports.push_back(sync_ok(*session));
        // A node moved into a folder that came back from a deletion on the other side goes up
        // with the run after the folder's, so the other device sees it one pair of runs later.
        if (std::any_of(reports.begin(), reports.end(), [](const SyncReport& r) {
                return std::any_of(r.conflicts.begin(), r.conflicts.end(), [](const auto& c) {
                    return c.kind == ConflictKind::DeletedRemotely;
                });
            }))
            for (const auto* session : {first, other}) reports.push_back(sync_ok(*session));

        auto live_a = live_of(env.a());
        auto live_b = live_of(env.b());
        auto on_server = server_of(env.server);
        std::set<std::string> everywhere = texts_of(live_a);
        everywhere.merge(texts_of(live_b));
        everywhere.merge(texts_of(on_server));
        for (const auto* saved : {&saved_a, &saved_b})
            for (const auto& [id, text] : *saved)
                EXPECT_TRUE(everywhere.contains(text))
                    << "text lost: " << text << " (node " << id << ")";

        // Work below a folder deleted on the other side goes up too: no node waits with an error,
        // and none is left below a parent that is gone.
        EXPECT_FALSE(any_errors(reports));
        EXPECT_EQ(live_a, live_b);
        EXPECT_EQ(live_a, on_server);
        for (const auto* side : {&live_a, &live_b, &on_server})
            EXPECT_EQ(orphans_in(*side), std::set<std::string>{});
        std::set<std::string> copies_now = copies_in({&live_a, &live_b, &on_server});
        for (const auto& report : reports)  // a copy that waited with an error line went up later
            for (const auto& [old_id, new_id] : report.replaced)
                if (copies_before.contains(old_id)) copies_before.insert(new_id);
        std::size_t new_copies = 0;
        for (const auto& id : copies_now) new_copies += !copies_before.contains(id);
        EXPECT_EQ(new_copies, expected_new_copies(reports));
        copies_before = std::move(copies_now);
        if (HasFailure()) break;
    }
}

// The other device's update stalls past its time-out and lands after this device pushed a newer
// text; the server then holds the older text, and neither side may take it as a plain update.
TEST(TwoDevices, AnUpdateThatLandsLateOverTheOtherDevicesNewerTextLeavesBothTexts) {
    using namespace std::chrono_literals;
    SyncEnv env;
    Device late{env.server,
                env.dir,
                "late",
                velmar_test::kUser,
                velmar_test::kPassword,
                velmar_test::loopback_settings(2s)};
    std::string id = env.seed(role::document, "Plan", std::nullopt, "start");
    sync_ok(env.session());
    sync_ok(*late.session);

    must(late.db().rewrite_note(id, std::string("older, from the late device"), std::nullopt));
    env.server.fail_next("/api/nodes/" + id, 1, velmar_test::Failure::held(), "PUT");
    auto stalled = late.session->sync();
    ASSERT_FALSE(stalled.ok());
    EXPECT_TRUE(stalled.error().is_network()) << stalled.error();
    must(env.db().rewrite_note(id, std::string("newer, from here"), std::nullopt));
    EXPECT_EQ(sync_ok(env.session()).pushed_updated, 1u);
    env.server.release_held();
    ASSERT_TRUE(env.server.wait_until_none_held());
    ASSERT_EQ(env.on_server(id).content, "older, from the late device");

    auto report = sync_ok(env.session());
    ASSERT_EQ(report.conflicts.size(), 1u) << report.to_json_text();
    EXPECT_EQ(report.conflicts[0].kind, ConflictKind::BothModified);
    EXPECT_EQ(report.conflicts[0].node_id, id);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_NE(report.warnings[0].find("\"Plan\""), std::string::npos) << report.warnings[0];
    auto copy = must(env.db().get(*report.conflicts[0].copy_id));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->node.content, "newer, from here");
    EXPECT_NE(copy->node.name.find(kCopyMark), std::string::npos);

    for (const auto* session : {late.session.get(), env.device.session.get(), late.session.get()})
        EXPECT_TRUE(sync_ok(*session).conflicts.empty());
    auto live = live_of(env.db());
    EXPECT_EQ(live, live_of(late.db()));
    EXPECT_EQ(live, server_of(env.server));
    EXPECT_EQ(texts_of(live),
              (std::set<std::string>{"older, from the late device", "newer, from here"}));
}

// A file and a folder renamed on both devices: the server's names stay, with no copy that would
// have nothing of its own to send, and the name the second device gave is told, not lost.
TEST(TwoDevices, ANodeRenamedOnBothKeepsOneNameAndTellsTheOther) {
    TwoDevices env;
    for (const auto* db : {&env.a(), &env.b()})
        must(db->set_storage_base(env.server.storage_base()));
    auto folder = must(env.a().create_node(velmar_test::new_node("Папка", role::category)));
    auto file = must(env.a().create_resource(std::nullopt, "схема.png", "image/png", "png"));
    auto note = must(env.a().create_node(velmar_test::new_node("План", role::document)));
    must(env.a().rewrite_note(note.node.id, std::string("тот же текст"), std::nullopt));
    sync_ok(env.session());
    sync_ok(*env.second.session);
    std::vector<std::string> ids;
    for (const auto& local : must(env.a().list_visible())) ids.push_back(local.node.id);
    ASSERT_EQ(ids.size(), 3u);

    auto rename_all = [&](const velmar_core::db::Db& db, const std::string& tail) {
        for (const auto& id : ids)
            must(db.update_logged(
                id,
                [&](LocalNode& row) {
                    std::string name = row.node.name.substr(0, row.node.name.find('.')) + tail;
                    if (row.node.role == role::resource)
                        velmar_core::db::apply_file_name(row, name + ".png");
                    else
                        row.node.name = name;
                },
                std::nullopt));
    };
    rename_all(env.a(), "-A");
    rename_all(env.b(), "-B");
    sync_ok(env.session());
    auto report = sync_ok(*env.second.session);
    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    ASSERT_EQ(report.conflicts.size(), 3u) << report.to_json_text();
    std::set<std::pair<std::string, std::string>> names;
    for (const auto& conflict : report.conflicts) {
        EXPECT_EQ(conflict.kind, ConflictKind::ServerKept);
        EXPECT_FALSE(conflict.copy_id);
        names.emplace(conflict.name, conflict.other_name.value_or(""));
    }
    EXPECT_EQ(names,
              (std::set<std::pair<std::string, std::string>>{
                  {"Папка-A", "Папка-B"}, {"схема-A.png", "схема-B.png"}, {"План-A", "План-B"}}));

    for (const auto* session : {env.device.session.get(), env.second.session.get()}) {
        auto later = sync_ok(*session);
        EXPECT_TRUE(later.errors.empty()) << later.to_json_text();
        EXPECT_TRUE(later.conflicts.empty()) << later.to_json_text();
    }
    EXPECT_EQ(live_of(env.a()), live_of(env.b()));
    EXPECT_EQ(live_of(env.a()).size(), 3u);
    EXPECT_EQ(must(env.b().count_waiting()).others, 0);
}

// Another client of the server edits a note this device wrote: whether it keeps the metadata as
// it found it (the lineage it leaves then names an older version) or drops it, its edit is an
// ordinary update here, every time.
TEST(OtherWriters, AnEditOfANoteWrittenHereIsAPlainUpdate) {
    struct Writer {
        const char* name;
        void (*metadata)(Node&);
    };
    const Writer writers[] = {
        {"keeps the metadata as it found it", [](Node&) {}},
        {"keeps the other metadata but not the lineage",
         [](Node& node) {
             node.metadata->erase("sync_lineage");
             node.metadata->erase("sync_write");
         }},
        {"drops the metadata", [](Node& node) { node.metadata.reset(); }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        SyncEnv env;
        std::string id = env.seed(role::document, "Plan", std::nullopt, "start");
        sync_ok(env.session());
        for (int round = 0; round < 3; ++round) {
            must(env.db().rewrite_note(id, "here " + std::to_string(round), std::nullopt));
            EXPECT_EQ(sync_ok(env.session()).pushed_updated, 1u);
            Node edited = env.on_server(id);
            ASSERT_TRUE(edited.metadata && edited.metadata->contains("sync_lineage"));
            writer.metadata(edited);
            edited.content = "there " + std::to_string(round);
            edited.updated_timestamp = 0;
            env.server.add_node(edited);

            auto report = sync_ok(env.session());
            EXPECT_TRUE(report.conflicts.empty()) << report.to_json_text();
            EXPECT_TRUE(report.warnings.empty()) << report.to_json_text();
            EXPECT_EQ(report.pulled_updated, 1u);
            EXPECT_EQ(env.local(id).node.content, "there " + std::to_string(round));
        }
        EXPECT_EQ(live_of(env.db()).size(), 1u);
    }
}

// An edit made on one device after it took in the other's text is an ordinary update there.
TEST(TwoDevices, AnEditMadeFromTheOtherDevicesTextIsAPlainUpdate) {
    TwoDevices env;
    std::string id = env.seed(role::document, "Plan", std::nullopt, "start");
    sync_ok(env.session());
    sync_ok(*env.second.session);
    for (int round = 0; round < 3; ++round) {
        must(env.a().rewrite_note(id, "a" + std::to_string(round), std::nullopt));
        sync_ok(env.session());
        must(env.a().rewrite_note(id, "a again " + std::to_string(round), std::nullopt));
        sync_ok(env.session());
        auto taken = sync_ok(*env.second.session);
        EXPECT_TRUE(taken.conflicts.empty()) << taken.to_json_text();
        must(env.b().rewrite_note(id, "b" + std::to_string(round), std::nullopt));
        sync_ok(*env.second.session);
        auto back = sync_ok(env.session());
        EXPECT_TRUE(back.conflicts.empty()) << back.to_json_text();
        EXPECT_EQ(must(env.a().get(id))->node.content, "b" + std::to_string(round));
    }
    EXPECT_EQ(live_of(env.a()).size(), 1u);
}

}  // namespace
