/*
 * Runs syncs against a fake server to check how the address of the file storage is found, how file
 * bytes are fetched ahead of use and how a shortened file name is made whole. The tests put nodes
 * and bytes on the server, sync, then read the local database and the server's log of requests.
 * Clearing that log before a further sync leaves only the later requests to count. An address
 * found by probing is kept in the state storage_base_auto, which stays empty when the user has set
 * one.
 */
#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "support/sync_fixture.hpp"

namespace {

using velmar_core::model::Node;
using velmar_test::Failure;
using velmar_test::must;
using velmar_test::sync_ok;
using velmar_test::SyncEnv;
namespace role = velmar_core::model::role;

std::size_t storage_requests(const velmar_test::FakeServer& server) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.listener == "storage";
    return n;
}

// A file of the user on the server, with its bytes on the file storage.
std::string server_file(SyncEnv& env, const std::string& name, const std::string& stored,
                        std::string bytes) {
    Node file;
    file.user_id = env.user_id;
    file.role = role::resource;
    file.name = name;
    // Taken before the bytes are moved into store_file below, after which their length can no
    // longer be relied on.
    file.size = static_cast<std::int64_t>(bytes.size());
    // transformed_path has to equal the name given to store_file, as it is the node's only link to
    // its bytes: a.bin is stored as a1.bin, for example.
    file.metadata = velmar_core::model::Json{{"transformed_path", stored}};
    std::string id = env.server.add_node(file);
    env.server.store_file(env.user_id, stored, std::move(bytes), "application/octet-stream");
    return id;
}

TEST(ProbeStorage, FindsTheStorageBesideTheServerAndThenOnlyChecksIt) {
    SyncEnv env({.storage_on_api_listener = true});
    server_file(env, "a.bin", "a1.bin", "a");
    sync_ok(env.session());
    EXPECT_EQ(must(env.db().get_state("storage_base_auto")), env.server.base_url() + "/velmar/");

    env.server.clear_requests();
    sync_ok(env.session());
    std::size_t probes = 0;
    // A range header marks a probe. Exactly one in the second run means the kept address was
    // checked again, not searched for anew.
    for (const auto& r : env.server.requests()) probes += r.has_header("range");
    EXPECT_EQ(probes, 1u);
}

TEST(ProbeStorage, UserSetAddressIsNeverProbed) {
    SyncEnv env({.storage_on_api_listener = true});
    server_file(env, "a.bin", "a1.bin", "a");
    // The storage does sit beside the server here, so a probe would have found it and filled
    // storage_base_auto; the checks below would then fail.
    must(env.db().set_storage_base(std::string("http://127.0.0.1:9/nowhere/")));
    sync_ok(env.session());
    for (const auto& r : env.server.requests()) EXPECT_FALSE(r.has_header("range")) << r.target;
    // Passes both for a state that was never written and for one that is empty.
    EXPECT_FALSE(must(env.db().get_state("storage_base_auto")).value_or("").size());
}

// A note naming another host as the storage of the user's file, and an address an older build
// read from such a note: the other host, which answers 200 for that file, never hears of a file.
TEST(ProbeStorage, AnotherHostNamedByANoteNeverBecomesTheStorage) {
    SyncEnv env({.storage_on_api_listener = true});
    velmar_test::FakeServer attacker;
    const std::string id = server_file(env, "a.bin", "a1.bin", "real");
    // Same user and stored name as the real file but other bytes, so the content read back tells
    // which host served it.
    const std::string planted = attacker.store_file(env.user_id, "a1.bin", "fake", "image/png");
    env.server.set_lists_include_content(true);
    env.seed(role::document, "n", std::nullopt, "![](" + planted + ")");

    sync_ok(env.session());
    EXPECT_EQ(must(env.db().storage_base()), env.server.base_url() + "/velmar/");
    EXPECT_EQ(must(env.session().file_bytes(id)), "real");

    {
        // The inner scope destroys this device before one of the same name is opened, so the
        // second starts from what the first left on disk.
        velmar_test::Device old(env.server, env.dir, "old", velmar_test::kUser,
                                velmar_test::kPassword);
        sync_ok(*old.session);
        // Without the local copy, file_bytes has to go to the storage. Both changes come after the
        // sync, which would otherwise fetch the bytes and settle the address itself.
        velmar_test::drop_blob(old.db(), id);
        must(old.db().set_state("storage_base_auto", attacker.storage_base()));
    }
    velmar_test::Device reopened(env.server, env.dir, "old", velmar_test::kUser,
                                 velmar_test::kPassword);
    // The address left in the state is not used after reopening: the call fails with StorageNotSet
    // until a sync has found the storage again.
    EXPECT_EQ(reopened.session->file_bytes(id).error().kind(),
              velmar_core::error::Kind::StorageNotSet);
    sync_ok(*reopened.session);
    EXPECT_EQ(must(reopened.db().storage_base()), env.server.base_url() + "/velmar/");
    EXPECT_EQ(must(reopened.session->file_bytes(id)), "real");
    EXPECT_TRUE(attacker.requests().empty());
}

TEST(PrefetchFiles, FetchesUntilTheFirstFailureAndWarnsOnce) {
    SyncEnv env;
    // A set address is not probed, so the single failure prepared below is met by the download of
    // f2 itself.
    must(env.db().set_storage_base(env.server.storage_base()));
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(server_file(env, "f" + std::to_string(i) + ".bin",
                                  "s" + std::to_string(i) + ".bin", "bytes"));
    // Newest first: the third fetched is f2.
    env.server.fail_next("/velmar/" + env.user_id + "/s2.bin", 1,
                         Failure::with_status(404, "gone"));

    auto report = sync_ok(env.session());
    EXPECT_EQ(report.warnings,
              std::vector<std::string>{
                  "could not download \"f2.bin\": server returned 404: download failed"});
    // The order is f4, f3, f2: the first two arrive, f2 fails, and f1, though nothing is wrong
    // with it, is left for the next run.
    EXPECT_TRUE(must(env.db().get_blob(ids[4])));
    EXPECT_TRUE(must(env.db().get_blob(ids[3])));
    EXPECT_FALSE(must(env.db().get_blob(ids[1])));

    // The failure was good for one request only, so this run fetches the three files left, and the
    // run after it has nothing to ask of the storage.
    auto next = sync_ok(env.session());
    EXPECT_TRUE(next.warnings.empty());
    for (const auto& id : ids) EXPECT_EQ(must(env.db().get_blob(id)), "bytes");
    env.server.clear_requests();
    sync_ok(env.session());
    EXPECT_EQ(storage_requests(env.server), 0u);
}

TEST(RepairCutNames, FullNameFromTheServerIsKeptAndAskedOnce) {
    SyncEnv env;
    std::string full = "A rather long name of a scanned document from 2024.pdf";
    // Keeps 46 of the 54 characters, ending with the space before 2024.pdf.
    std::string cut = full.substr(0, 46);
    Node file;
    file.user_id = env.user_id;
    file.role = role::resource;
    file.name = cut;
    // Only content holds the full name; name and original_path both carry the cut one.
    file.content = full;
    file.metadata = velmar_core::model::Json{{"transformed_path", "x.pdf"}, {"original_path", cut}};
    std::string id = env.server.add_node(file);
    // The list carries the cut name only.
    env.server.set_lists_include_content(false);
    sync_ok(env.session());
    auto row = env.local(id);
    EXPECT_EQ(row.node.content, full);
    // This mark is kept per node id and records that the server was asked, so the second run sends
    // no request for the single node.
    EXPECT_EQ(must(env.db().get_state("namecheck:" + id)), "1");

    env.server.clear_requests();
    sync_ok(env.session());
    EXPECT_EQ(velmar_test::count_requests(env.server, "GET", "/api/nodes/" + id), 0u);
}

}  // namespace
