/*
 * Checks that version texts are parsed strictly and ordered by semantic versioning, with a table
 * of pairs and a list of malformed texts.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velmar_lib::updater;

// `order` is the exact result expected for a against b, -1, 0 or 1: beta.2 against beta.11 gives
// -1, because numeric parts compare as numbers.
struct VersionCase {
    const char* a;
    const char* b;
    int order;
};

class Versions : public testing::TestWithParam<VersionCase> {};

TEST_P(Versions, CompareBySemanticVersioning) {
    auto a = Version::parse(GetParam().a);
    auto b = Version::parse(GetParam().b);
    ASSERT_TRUE(a && b) << GetParam().a << " " << GetParam().b;
    EXPECT_EQ(compare(*a, *b), GetParam().order) << GetParam().a << " vs " << GetParam().b;
    // Swapping the sides must negate the result, so each row covers its mirror image too.
    EXPECT_EQ(compare(*b, *a), -GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Versions,
    testing::Values(VersionCase{"1.8.0", "1.8.0", 0}, VersionCase{"1.9.0", "1.8.0", 1},
                    VersionCase{"1.10.0", "1.9.0", 1}, VersionCase{"2.0.0", "1.99.99", 1},
                    VersionCase{"1.8.1", "1.8.0", 1}, VersionCase{"1.8.0-rc.1", "1.8.0", -1},
                    VersionCase{"1.8.0-alpha", "1.8.0-alpha.1", -1},
                    VersionCase{"1.8.0-alpha.1", "1.8.0-alpha.beta", -1},
                    VersionCase{"1.8.0-beta.2", "1.8.0-beta.11", -1},
                    VersionCase{"1.8.0-beta", "1.8.0-alpha", 1},
                    VersionCase{"v1.8.0", "1.8.0+build.7", 0}));

TEST(Versions, RefuseWhatIsNotASemanticVersion) {
    // Near misses count as failures: 01.8.0 has a leading zero, 1.8.0- an empty pre-release.
    for (const char* text : {"", "1.8", "1.8.0.1", "01.8.0", "1.8.x", "1.8.0-", "1.8.0-01",
                             "1.8.0+", "latest", "-1.8.0"})
        EXPECT_FALSE(Version::parse(text).has_value()) << text;
}

}  // namespace
