/*
 * Checks the history that travels in a note's metadata: sync_lineage lists the versions a write
 * was made from, newest first, and sync_write marks the write itself. for_update adds both before
 * sending, passed_over reads them to tell whether the server's version was written without sight
 * of the one a device holds, and take brings the server's values into a local row.
 */
#include "note_lineage.hpp"

#include <gtest/gtest.h>

namespace {

using velmar_core::model::Json;
using velmar_core::model::Node;
namespace lineage = velmar_core::lineage;

Node version(std::int64_t stamp, std::optional<Json> metadata) {
    Node node;
    node.id = "100000000000000001";
    node.updated_timestamp = stamp;
    node.metadata = std::move(metadata);
    return node;
}

struct PassedOverCase {
    const char* name;
    std::optional<Json> metadata;  // of the server's version, stamped 90
    std::int64_t held;             // the synced version a device holds
    bool passed_over;
};

class LineagePassedOver : public ::testing::TestWithParam<PassedOverCase> {};

TEST_P(LineagePassedOver, TellsAVersionWrittenWithoutSightOfTheHeldOne) {
    const auto& c = GetParam();
    // Unless a case says otherwise, the server's version is a write of its own.
    std::optional<Json> metadata = c.metadata;
    // Only the last case sets its own mark, w-held, which equals the held version's, so the
    // lineage beside it was merely carried along and proves nothing.
    if (metadata && metadata->is_object() && !metadata->contains("sync_write"))
        (*metadata)["sync_write"] = "w-server";
    Node held = version(c.held, Json{{"sync_lineage", {10}}, {"sync_write", "w-held"}});
    EXPECT_EQ(lineage::passed_over(version(90, metadata), held, c.held), c.passed_over);
}

// With lineage 30, 10 and held 50, the version is passed over: 50 is newer than the oldest entry
// yet missing from the list. With 70, 60 the list stops above 50 and cannot tell, so the answer is
// false. Metadata without a usable list gives false too.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineagePassedOver,
    ::testing::Values(
        PassedOverCase{"made from the held version", Json{{"sync_lineage", {50, 30}}}, 50, false},
        PassedOverCase{"made from a later one made from it", Json{{"sync_lineage", {70, 50, 30}}},
                       50, false},
        PassedOverCase{"based on an older version than the held one",
                       Json{{"sync_lineage", {30, 10}}}, 50, true},
        PassedOverCase{"a chain that skipped the held version", Json{{"sync_lineage", {70, 30}}},
                       50, true},
        PassedOverCase{"held version older than all it lists", Json{{"sync_lineage", {70, 60}}}, 50,
                       false},
        PassedOverCase{"the held version is the server's", Json{{"sync_lineage", {30}}}, 90, false},
        PassedOverCase{"a writer that tells no lineage", Json{{"kanban", Json::object()}}, 50,
                       false},
        PassedOverCase{"no metadata at all", std::nullopt, 50, false},
        PassedOverCase{"a lineage that is not a list", Json{{"sync_lineage", "30"}}, 50, false},
        PassedOverCase{"a writer that kept the held version's metadata as it found it",
                       Json{{"sync_lineage", {30, 10}}, {"sync_write", "w-held"}}, 50, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        // gtest accepts only letters, digits and underscores in a test name; the cast is needed
        // because isalnum is undefined for a negative char.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Lineage, UpdateListsItsBaseFirstAndKeepsTheUsersMetadata) {
    Node note = version(50, Json{{"kanban", {{"columns", Json::array()}}}, {"sync_lineage", {30}}});
    Node sent = lineage::for_update(note, 50);
    EXPECT_EQ(lineage::of(sent), (std::vector<std::int64_t>{50, 30}));
    EXPECT_EQ(sent.metadata->at("kanban"), note.metadata->at("kanban"));
    // Every write draws a mark of its own, whatever the mark of the version it was made from.
    std::string mark = lineage::write_mark(sent);
    EXPECT_EQ(mark.size(), 16u);
    EXPECT_NE(lineage::write_mark(lineage::for_update(sent, 60)), mark);

    // A long history keeps its newest entries only.
    for (std::int64_t stamp = 60; stamp < 400; stamp += 10) sent = lineage::for_update(sent, stamp);
    auto stamps = lineage::of(sent);
    ASSERT_FALSE(stamps.empty());
    EXPECT_LT(stamps.size(), 40u);
    // The last stamp of the loop is 390, the newest, and so stands first.
    EXPECT_EQ(stamps.front(), 390);

    // Metadata that is not an object carries none, and is sent unchanged.
    Node odd = version(50, Json::array({1, 2}));
    // An array has no place for the keys, while absent metadata gains a list with 50 alone.
    EXPECT_EQ(lineage::for_update(odd, 50).metadata, odd.metadata);
    EXPECT_EQ(lineage::of(lineage::for_update(version(50, std::nullopt), 50)),
              (std::vector<std::int64_t>{50}));
}

TEST(Lineage, RowTakesTheServersLineageOrItsAbsence) {
    Node row = version(50, Json{{"note", "mine"}, {"sync_lineage", {10}}});
    lineage::take(row, version(60, Json{{"sync_lineage", {50}}, {"sync_write", "w60"}}));
    EXPECT_EQ(*row.metadata,
              (Json{{"note", "mine"}, {"sync_lineage", {50}}, {"sync_write", "w60"}}));
    lineage::take(row, version(70, std::nullopt));
    // With no metadata on the server's side both sync keys go, so the row claims no history the
    // server lacks, and the user's note stays.
    EXPECT_EQ(*row.metadata, (Json{{"note", "mine"}}));
}

}  // namespace
