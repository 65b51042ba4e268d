/*
 * Pins down the exact JSON text the records write, key order included, by comparing strings and
 * not parsed values. Table rows pair a writer with its expected text, and one parameterised test
 * runs once per row. The record that wraps a core node is tested apart, because its expected text
 * is built with the node's own writer.
 */
#include "base/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace velmar_lib;

struct RecordCase {
    // Becomes the end of the test's name through the lambda that closes the table, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    // A function, so that rows with different record types fit one table and each record is built
    // inside its own test.
    std::function<std::string()> write;
    const char* expected;
};

class Records : public testing::TestWithParam<RecordCase> {};

// write returns a std::string, so this compares contents even though expected is a plain character
// pointer.
TEST_P(Records, WriteTheirKeysInOrder) { EXPECT_EQ(GetParam().write(), GetParam().expected); }

velmar_core::model::UserInfo ann() { return {"u1", "ann"}; }

// Called twice by the AddedFile test, once for the record and once for the expected text, so it
// has to return the same values on each call.
velmar_core::model::LocalNode file_node() {
    velmar_core::model::LocalNode node;
    node.node.id = "local-1";
    node.node.user_id = "u1";
    node.node.name = "a.png";
    node.node.role = 4;
    node.dirty = true;
    return node;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Records,
    testing::Values(
        RecordCase{"login_ok", [] { return LoginResult{LoginResult::Ok{ann()}}.to_json_text(); },
                   R"({"status":"ok","user":{"id":"u1","username":"ann"}})"},
        // The second factor's variant has no "user".
        RecordCase{"login_two_factor",
                   [] {
                       return LoginResult{LoginResult::TwoFactor{"pre", "42"}}.to_json_text();
                   },
                   R"({"status":"two_factor","pre_auth_token":"pre","user_id":"42"})"},
        RecordCase{"restored_local",
                   [] {
                       return Restored{ann(), "local", false}.to_json_text();
                   },
                   R"({"user":{"id":"u1","username":"ann"},"server_url":"local","offline":false})"},
        RecordCase{"local_info",
                   [] {
                       return LocalInfo{"Ann", 12, 3}.to_json_text();
                   },
                   R"({"name":"Ann","notes":12,"files":3})"},
        RecordCase{"migrate_progress",
                   [] {
                       // A count of 0 is still written; the key is not dropped.
                       return MigrateProgress{5, 0}.to_json_text();
                   },
                   R"({"notes_left":5,"files_left":0})"},
        RecordCase{"data_status_without_backups",
                   [] {
                       // An empty list comes out as [], neither null nor a missing key.
                       return DataStatus{true, false, {}, "/d/backups"}.to_json_text();
                   },
                   R"({"encrypted":true,"wanted":false,"backups":[],"folder":"/d/backups"})"},
        RecordCase{"data_status_with_backups",
                   [] {
                       // The inner braces are one backup: path, name, ts, size and plain, in the
                       // order the JSON shows them. The expected text is several raw literals
                       // joined by the compiler, split in the middle of the path.
                       return DataStatus{false,
                                         true,
                                         {{"/d/backups/notes-local-1700000000.db",
                                           "notes-local-1700000000.db", 1700000000, 4096, true}},
                                         "/d/backups"}
                           .to_json_text();
                   },
                   R"({"encrypted":false,"wanted":true,"backups":[{"path":"/d/backups/)"
                   R"(notes-local-1700000000.db","name":"notes-local-1700000000.db",)"
                   R"("ts":1700000000,"size":4096,"plain":true}],"folder":"/d/backups"})"},
        // len is a number, never a character.
        RecordCase{"lock_status",
                   [] {
                       // Four values are given but five keys expected: "damaged" keeps its
                       // default, false.
                       return LockStatus{true, 6, 30, false}.to_json_text();
                   },
                   R"({"set":true,"len":6,"wait_secs":30,"biometric":false,"damaged":false})"},
        RecordCase{"lock_verdict_wait",
                   [] {
                       return LockVerdict{LockVerdict::Outcome::Wait, 0, 300}.to_json_text();
                   },
                   R"({"result":"wait","left":0,"secs":300})"},
        RecordCase{
            "lock_verdict_wrong",
            [] {
                // 4294967295 is the largest 32-bit unsigned value; written through a signed 32-bit
                // type it would come out as -1.
                return LockVerdict{LockVerdict::Outcome::Wrong, 4294967295u, 0}.to_json_text();
            },
            R"({"result":"wrong","left":4294967295,"secs":0})"},
        RecordCase{"lock_verdict_ok",
                   [] {
                       return LockVerdict{LockVerdict::Outcome::Ok, 5, 0}.to_json_text();
                   },
                   R"({"result":"ok","left":5,"secs":0})"},
        RecordCase{"restore_check", [] { return RestoreCheck{-1}.to_json_text(); },
                   R"({"notes":-1})"},
        RecordCase{"thumb_cache_info",
                   [] {
                       // The size stays in bytes (2097152 is 2 * 1024 * 1024) while the limit is
                       // written in megabytes, with no conversion between them.
                       return ThumbCacheInfo{2, 2097152, 200}.to_json_text();
                   },
                   R"({"count":2,"bytes":2097152,"limit_mb":200})"},
        // Invalid UTF-8 is replaced, never thrown on.
        RecordCase{"invalid_utf8",
                   [] {
                       // The byte FF can't occur in UTF-8, so U+FFFD is expected in its place, as
                       // EF BF BD. The expected text is an ordinary literal because a raw one
                       // would not read the \x escapes.
                       return LocalInfo{"a\xff", 0, 0}.to_json_text();
                   },
                   "{\"name\":\"a\xEF\xBF\xBD\",\"notes\":0,\"files\":0}"}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// AddedFile's node is the core's own record, written by its own writer.
TEST(Records, AddedFileHoldsTheNodeAsTheCoreWritesIt) {
    // The node's own text is not spelled out, so this test fixes only the wrapper: "node" first,
    // then "url".
    AddedFile added{file_node(), "https://velmar-f.invalid/local-1"};
    EXPECT_EQ(added.to_json_text(), "{\"node\":" + file_node().to_json_text() +
                                        ",\"url\":\"https://velmar-f.invalid/local-1\"}");
}

}  // namespace
