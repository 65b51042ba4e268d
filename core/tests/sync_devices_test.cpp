// Two devices of one user on one server: each edits, some edits meet on the same note, and rounds
// of sync bring both to the same live nodes without losing a text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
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

// The start of the random rounds, on the server and both devices. Never touched by the random
// work: a server that lists nothing never removes local nodes.
void seed_start(TwoDevices& env) {
    env.seed(role::workspace, "Anchor");
    std::string folder = env.seed(role::category, "Folder");
    for (int i = 0; i < 3; ++i)
        env.seed(role::document, "Start " + std::to_string(i),
                 i ? std::optional(folder) : std::nullopt, "start " + std::to_string(i));
    sync_ok(env.session());
    sync_ok(*env.second.session);
}

// Every text the devices saved is held somewhere.
void expect_texts_kept(std::initializer_list<const std::map<std::string, Shape>*> sides,
                       std::initializer_list<const std::map<std::string, std::string>*> saved) {
    std::set<std::string> everywhere;
    for (const auto* side : sides) everywhere.merge(texts_of(*side));
    for (const auto* texts : saved)
        for (const auto& [id, text] : *texts)
            EXPECT_TRUE(everywhere.contains(text))
                << "text lost: " << text << " (node " << id << ")";
}

TEST(TwoDevices, RandomRoundsLoseNoTextAndConverge) {
    const std::uint64_t seed = env_number("VELMAR_SYNC_SEED", 20261215);
    const std::uint64_t rounds = env_number("VELMAR_SYNC_ROUNDS", 8);
    SCOPED_TRACE("VELMAR_SYNC_SEED=" + std::to_string(seed));
    TwoDevices env;
    seed_start(env);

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
        expect_texts_kept({&live_a, &live_b, &on_server}, {&saved_a, &saved_b});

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

// Random server faults queued on the requests a device's run will make: a connection that closes
// before the answer, after the server acted, or mid-body; a request that lands only after its
// client gave up; 500 and 502, also a 502 after the server acted. Whatever they did, clean runs
// afterwards bring both devices and the server to the same nodes, with no text lost, no node twice,
// no run failing, and nothing left waiting by a run that told no error. VELMAR_FAULT_SEED,
// VELMAR_FAULT_SEEDS and VELMAR_FAULT_ROUNDS run more by hand.
class RandomFaults {
public:
    RandomFaults(std::uint64_t seed, const velmar_test::FakeServer& server, std::string user_id)
        : rng_(seed), server_(server), user_id_(std::move(user_id)) {}

    // A few faults on the requests the device's next run makes.
    void queue_for(const velmar_core::db::Db& db, velmar_test::FakeServer& server) {
        std::vector<std::pair<std::string, std::string>> requests{
            {"GET", "/api/nodes/user/" + user_id_}, {"GET", "/api/nodes/shared/" + user_id_}};
        if (!must(db.pending_creates()).empty()) requests.emplace_back("POST", "/api/nodes");
        for (const auto& local : must(db.pending_updates())) {
            requests.emplace_back("GET", "/api/nodes/" + local.node.id);
            requests.emplace_back("PUT", "/api/nodes/" + local.node.id);
        }
        for (const auto& local : must(db.pending_deletes()))
            requests.emplace_back("DELETE", "/api/nodes/" + local.node.id);
        for (const auto& node : server_.nodes())
            if (pick(0, 3) == 0) requests.emplace_back("GET", "/api/nodes/" + node.id);
        for (int i = pick(1, 3); i > 0; --i) {
            const auto& [method, path] = requests[pick(0, static_cast<int>(requests.size()) - 1)];
            server.fail_next(path, 1, any_failure(), method);
        }
    }
    bool coin() { return pick(0, 1) == 1; }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    velmar_test::Failure any_failure() {
        using velmar_test::Failure;
        switch (pick(0, 7)) {
            case 0:
                return Failure::drop_before_answer();
            case 1:
                return Failure::drop_after_acting();
            case 2:
                return Failure::drop_mid_body();
            case 3:
                return Failure::lands_late();
            case 4:
                return Failure::with_status(500, "internal error");
            case 5:
                return Failure::with_status(502, "bad gateway");
            case 6:
                return Failure::status_after_acting(502);
            default:
                return Failure::drop_mid_body();
        }
    }

    std::mt19937_64 rng_;
    const velmar_test::FakeServer& server_;
    std::string user_id_;
};

// Names held twice on one side; conflict copies, named by the minute, may meet.
std::set<std::string> doubles_in(const std::map<std::string, Shape>& shapes) {
    std::multiset<std::string> names;
    for (const auto& [id, shape] : shapes)
        if (shape.name.find(kCopyMark) == std::string::npos) names.insert(shape.name);
    std::set<std::string> twice;
    for (const auto& name : names)
        if (names.count(name) > 1) twice.insert(name);
    return twice;
}

TEST(SyncFaults, RandomServerFaultsLoseNoTextAndLeaveNoDoubleOrWedge) {
    const std::uint64_t first_seed = env_number("VELMAR_FAULT_SEED", 20261217);
    const std::uint64_t seeds = env_number("VELMAR_FAULT_SEEDS", 2);
    const std::uint64_t rounds = env_number("VELMAR_FAULT_ROUNDS", 3);
    std::size_t failed_seeds = 0, silent_runs = 0;
    for (std::uint64_t seed = first_seed; seed < first_seed + seeds; ++seed) {
        SCOPED_TRACE("VELMAR_FAULT_SEED=" + std::to_string(seed));
        const bool failed_before = HasFailure();
        TwoDevices env;
        seed_start(env);

        RandomWork work(seed);
        RandomFaults faults(seed ^ 0xfa17, env.server, env.user_id);
        for (std::uint64_t round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::map<std::string, std::string> saved_a, saved_b;
            work.act(env.a(), "a" + std::to_string(round), saved_a);
            work.act(env.b(), "b" + std::to_string(round), saved_b);

            const Device* sides[] = {&env.device, &env.second};
            if (faults.coin()) std::swap(sides[0], sides[1]);
            for (const auto* side : sides) {
                faults.queue_for(side->db(), env.server);
                (void)side->session->sync();
                env.server.clear_failures();
                if (faults.coin()) {
                    env.server.release_held();
                    ASSERT_TRUE(env.server.wait_until_none_held());
                }
            }
            env.server.release_held();
            ASSERT_TRUE(env.server.wait_until_none_held());

            std::vector<SyncReport> reports;
            for (int pass = 0; pass < 3; ++pass)
                for (const auto* side : sides) {
                    auto report = side->session->sync();
                    ASSERT_TRUE(report.ok()) << "a clean run failed: " << report.error();
                    reports.push_back(std::move(report).value());
                }
            EXPECT_FALSE(any_errors(reports));
            for (const auto* side : sides) {
                const auto waiting = must(side->db().count_waiting());
                const std::size_t unsent =
                    static_cast<std::size_t>(waiting.others + waiting.files) +
                    must(side->db().pending_updates()).size() +
                    must(side->db().pending_deletes()).size();
                if (unsent == 0) continue;
                ++silent_runs;
                ADD_FAILURE() << "a clean run left " << unsent
                              << " changes unsent without an error";
            }

            auto live_a = live_of(env.a());
            auto live_b = live_of(env.b());
            auto on_server = server_of(env.server);
            expect_texts_kept({&live_a, &live_b, &on_server}, {&saved_a, &saved_b});
            EXPECT_EQ(live_a, live_b);
            EXPECT_EQ(live_a, on_server);
            for (const auto* side : {&live_a, &live_b, &on_server}) {
                EXPECT_EQ(orphans_in(*side), std::set<std::string>{});
                EXPECT_EQ(doubles_in(*side), std::set<std::string>{});
            }
            if (HasFailure()) break;
        }
        failed_seeds += HasFailure() && !failed_before;
    }
    std::cout << "[ SyncFaults ] " << seeds << " seeds x " << rounds << " rounds: " << failed_seeds
              << " failed, " << silent_runs << " silent runs\n";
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
