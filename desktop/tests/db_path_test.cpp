#include "db_path.hpp"

#include <gtest/gtest.h>

namespace {

using velmar_lib::db_path::db_path;
using velmar_lib::db_path::sanitize;

struct SanitizeCase {
    const char* scope;
    const char* expected;
};

class Sanitize : public testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, KeepsOnlyAsciiLettersAndDigits) {
    EXPECT_EQ(sanitize(GetParam().scope), GetParam().expected) << GetParam().scope;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sanitize,
    testing::Values(SanitizeCase{"local", "local"}, SanitizeCase{"a:b|c d", "a_b_c_d"},
                    SanitizeCase{"https://notes.example.org|ann", "https___notes_example_org_ann"},
                    // One "_" per character, not per byte.
                    SanitizeCase{"\xD0\xB0\xD0\xBD\xD1\x8F", "___"},
                    SanitizeCase{"x\xF0\x9F\x98\x80y", "x_y"}, SanitizeCase{"Az09", "Az09"},
                    SanitizeCase{"", ""}, SanitizeCase{"\t\n", "__"},
                    // An invalid sequence is one character that is not a letter.
                    SanitizeCase{"a\xFF"
                                 "b",
                                 "a_b"}));

TEST(DbPath, NamesTheFileAfterTheSanitisedScope) {
    EXPECT_EQ(db_path("/data", "local"), std::filesystem::path("/data/notes-local.db"));
    EXPECT_EQ(db_path("/data", "https://n.example|ann"),
              std::filesystem::path("/data/notes-https___n_example_ann.db"));
    // Scopes that differ only outside letters and digits share one file.
    EXPECT_EQ(db_path("/d", "a|b"), db_path("/d", "a:b"));
}

}  // namespace
