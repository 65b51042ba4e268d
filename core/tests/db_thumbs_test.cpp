#include <gtest/gtest.h>

#include <string>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "velmar_core/db.hpp"

namespace {

using velmar_core::db::CachedThumb;
using velmar_test::FixedClock;
using velmar_test::make_node;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::query_int;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

constexpr std::int64_t kMiB = 1'048'576;

CachedThumb image(std::size_t bytes, char fill = 'p') {
    return {"image", "image/png", std::string(bytes, fill)};
}

std::int64_t rows(const TestDb& t) { return query_int(t.db, "SELECT count(*) FROM thumbs"); }

TEST(DbThumbs, ServedOnlyForTheSameVersion) {
    TestDb t;
    FixedClock clock(1000);
    EXPECT_EQ(must(t.db.thumb_get("f", "v1")), std::nullopt);
    const CachedThumb table{"table", "", "a,b\n1,2"};
    must(t.db.thumb_put("f", "v1", table));
    clock.set(61'000);
    EXPECT_EQ(must(t.db.thumb_get("f", "v2")), std::nullopt);
    EXPECT_EQ(query_int(t.db, "SELECT used FROM thumbs WHERE file_id = 'f'"), 1000);
    EXPECT_EQ(must(t.db.thumb_get("f", "v1")), table);
    // The hit's stamp reaches the row with the stamps of the next minute.
    clock.set(121'000);
    EXPECT_EQ(must(t.db.thumb_get("f", "v2")), std::nullopt);
    EXPECT_EQ(query_int(t.db, "SELECT used FROM thumbs WHERE file_id = 'f'"), 1000);
    EXPECT_EQ(must(t.db.thumb_get("f", "v1")), table);
    EXPECT_EQ(query_int(t.db, "SELECT used FROM thumbs WHERE file_id = 'f'"), 121'000);

    must(t.db.thumb_put("f", "v2", image(3)));
    EXPECT_EQ(rows(t), 1);
    EXPECT_EQ(must(t.db.thumb_get("f", "v1")), std::nullopt);
    EXPECT_EQ(must(t.db.thumb_get("f", "v2")), image(3));
    must(t.db.thumb_put("empty", "v", CachedThumb{"none", "", ""}));
    EXPECT_EQ(must(t.db.thumb_get("empty", "v"))->data, "");

    must(t.db.thumb_clear());
    EXPECT_EQ(rows(t), 0);
}

// A files view reads every preview on each visit, so reading is not a write: reads stamp their
// previews in memory, and the stamps are written together, in one statement, once the oldest of
// them is a minute old. A clock set back (a corrected system time) writes them at once.
TEST(DbThumbs, UsesAreWrittenTogetherAtMostOnceAMinute) {
    TestDb t;
    FixedClock clock(100'000);
    must(t.db.thumb_put("f", "v", image(3)));
    must(t.db.thumb_put("g", "v", image(4)));
    auto used = [&](const char* id) {
        return query_int(t.db, std::string("SELECT used FROM thumbs WHERE file_id = '") + id + "'");
    };
    const std::int64_t changes_before = query_int(t.db, "SELECT total_changes()");
    struct Case {
        std::int64_t now;
        const char* read;
        std::int64_t f_used;
        std::int64_t g_used;
    };
    const Case cases[] = {
        {100'000, "f", 100'000, 100'000}, {130'000, "g", 100'000, 100'000},
        {159'999, "f", 100'000, 100'000}, {160'000, "f", 160'000, 130'000},
        {170'000, "g", 160'000, 130'000}, {50'000, "f", 50'000, 170'000},
    };
    for (const Case& c : cases) {
        clock.set(c.now);
        ASSERT_TRUE(must(t.db.thumb_get(c.read, "v")).has_value()) << c.now;
        EXPECT_EQ(used("f"), c.f_used) << c.now;
        EXPECT_EQ(used("g"), c.g_used) << c.now;
    }
    // Two of the six reads wrote, two rows each.
    EXPECT_EQ(query_int(t.db, "SELECT total_changes()") - changes_before, 4);
}

TEST(DbThumbs, PreviewAboveAQuarterOfTheLimitIsNotStored) {
    TestDb t;
    ASSERT_EQ(must(t.db.thumb_limit_bytes()), 200 * kMiB);
    must(t.db.thumb_put("big", "v", image(52'428'801)));
    EXPECT_EQ(rows(t), 0);
    must(t.db.thumb_put("big", "v", image(52'428'800)));
    EXPECT_EQ(query_int(t.db, "SELECT bytes FROM thumbs WHERE file_id = 'big'"), 52'428'800);
}

// Past the limit, the least recently used go until nine tenths of the limit are left; a preview
// read just before counts as used then, however soon after its previous use.
TEST(DbThumbs, EvictionGoesDownToNineTenthsOfTheLimit) {
    for (const std::int64_t read_after : {1, 60'000}) {
        TestDb t;
        FixedClock clock(10'000);
        must(t.db.set_thumb_limit_mb(10));
        ASSERT_EQ(must(t.db.thumb_limit_bytes()), 10 * kMiB);
        for (int i = 0; i < 10; ++i) {
            clock.advance(1);
            must(t.db.thumb_put("f" + std::to_string(i), "v", image(kMiB)));
        }
        EXPECT_EQ(rows(t), 10);  // exactly at the limit: nothing goes
        clock.advance(read_after);
        ASSERT_TRUE(must(t.db.thumb_get("f0", "v")).has_value());  // f0 is now the newest use
        clock.advance(1);
        must(t.db.thumb_put("f10", "v", image(kMiB)));
        EXPECT_EQ(query_int(t.db, "SELECT COALESCE(SUM(bytes), 0) FROM thumbs"), 9 * kMiB)
            << read_after;
        for (const char* gone : {"f1", "f2"})
            EXPECT_EQ(must(t.db.thumb_get(gone, "v")), std::nullopt) << gone << " " << read_after;
        for (const char* kept : {"f0", "f3", "f9", "f10"})
            EXPECT_TRUE(must(t.db.thumb_get(kept, "v")).has_value()) << kept << " " << read_after;
    }
}

TEST(DbThumbs, LimitSettingIsClamped) {
    TestDb t;
    struct Case {
        std::int64_t set;
        const char* stored;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {0, "10", 10 * kMiB},
        {-5, "10", 10 * kMiB},
        {3, "10", 10 * kMiB},
        {100000, "5000", 5'242'880'000},
        {INT64_MAX, "5000", 5'242'880'000},
        {250, "250", 250 * kMiB},
    };
    for (const auto& c : cases) {
        must(t.db.set_thumb_limit_mb(c.set));
        EXPECT_EQ(must(t.db.get_state("thumb_limit_mb")), c.stored) << c.set;
        EXPECT_EQ(must(t.db.thumb_limit_bytes()), c.bytes) << c.set;
    }
}

// Values no setter writes: anything unusable, a product past 64 bits included, is the default.
TEST(DbThumbs, StoredLimitThatCannotBeUsedIsTheDefault) {
    TestDb t;
    struct Case {
        const char* stored;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {"abc", 200 * kMiB},
        {" 50", 200 * kMiB},
        {"50 ", 200 * kMiB},
        {"7", 200 * kMiB},
        {"-50", 200 * kMiB},
        {"", 200 * kMiB},
        {"+", 200 * kMiB},
        {"+50", 50 * kMiB},
        {"0010", 10 * kMiB},
        {"8796093022207", 8'796'093'022'207 * kMiB},  // the largest that still fits
        {"8796093022208", 200 * kMiB},
        {"9223372036854775807", 200 * kMiB},
        {"99999999999999999999", 200 * kMiB},
        {"-9223372036854775808", 200 * kMiB},
    };
    for (const auto& c : cases) {
        must(t.db.set_state("thumb_limit_mb", c.stored));
        EXPECT_EQ(must(t.db.thumb_limit_bytes()), c.bytes) << "'" << c.stored << "'";
    }
}

TEST(DbThumbs, StatsDropPreviewsOfFilesThatAreGone) {
    TestDb t;
    put_node(t.db, make_node("live", role::resource));
    put_node(t.db, make_node("dead", role::resource));
    put_node(t.db, make_node("note", role::document));
    for (const char* id : {"live", "dead", "note", "vanished"})
        must(t.db.thumb_put(id, "v", image(10)));
    velmar_test::exec_sql(t.db, "UPDATE nodes SET deleted = 1 WHERE id = 'dead'");
    EXPECT_EQ(must(t.db.thumb_stats()), std::make_pair(std::int64_t{1}, std::int64_t{10}));
    EXPECT_EQ(rows(t), 1);
}

}  // namespace
