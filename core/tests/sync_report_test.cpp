/*
 * Fixes the JSON text that a sync report and its conflicts turn into. Some checks compare the
 * whole string, since key order and an unexpected extra key would not show in a parsed object; the
 * others parse the text and look at single values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync_internal.hpp"

namespace {

using velmar_core::sync::Conflict;
using velmar_core::sync::ConflictKind;
using velmar_core::sync::SyncReport;

// The lists of an untouched report are written as empty arrays, but stopped_by is left out of the
// text until it is set, so its presence alone tells a stopped run.
TEST(SyncReport, NewReportHasTenKeysInOrder) {
    EXPECT_EQ(SyncReport{}.to_json_text(),
              R"({"pushed_created":0,"pushed_updated":0,"pushed_deleted":0,"pulled_new":0,)"
              R"("pulled_updated":0,"pulled_deleted":0,"conflicts":[],"warnings":[],"errors":[],)"
              R"("replaced":[]})");
    SyncReport stopped;
    stopped.stopped_by = "server returned 401: session expired";
    EXPECT_EQ(nlohmann::json::parse(stopped.to_json_text())["stopped_by"],
              "server returned 401: session expired");
}

TEST(SyncReport, FilledReport) {
    SyncReport report;
    report.pushed_created = 2;
    // The largest unsigned 64-bit value: passing through a signed integer or a double on the way
    // would change it.
    report.pulled_deleted = 18446744073709551615ULL;
    report.conflicts.push_back({ConflictKind::BothModified, "11", "Plan \"A\"", "local-c"});
    // Without a copy the key copy_id stays and holds null, unlike stopped_by, which is left out.
    report.conflicts.push_back({ConflictKind::EditedRemotelyAfterDelete, "12", "B", std::nullopt});
    report.conflicts.push_back({ConflictKind::DeletedRemotely, "13", "C", std::nullopt});
    report.warnings.push_back("files waiting: the address of the file storage is not set");
    // node_line puts the name in quotes between the action and the reason, giving create "Note":
    // not found: 1.
    report.errors.push_back(velmar_core::sync::node_line("create", "Note", "not found: 1"));
    report.replaced.emplace_back("local-1", "1234567890123456");

    nlohmann::json parsed = nlohmann::json::parse(report.to_json_text());
    EXPECT_EQ(parsed["pushed_created"], 2);
    EXPECT_EQ(parsed["pulled_deleted"], 18446744073709551615ULL);
    EXPECT_EQ(report.conflicts[0].to_json_text(),
              R"({"kind":"both_modified","node_id":"11","name":"Plan \"A\"","copy_id":"local-c"})");
    EXPECT_EQ(
        report.conflicts[1].to_json_text(),
        R"({"kind":"edited_remotely_after_delete","node_id":"12","name":"B","copy_id":null})");
    EXPECT_EQ(parsed["conflicts"][2]["kind"], "deleted_remotely");
    EXPECT_EQ(parsed["errors"][0], "create \"Note\": not found: 1");
    EXPECT_EQ(parsed["replaced"].dump(), R"([["local-1","1234567890123456"]])");
}

}  // namespace
