/*
 * Checks how a scope, either "local" or a server with a user, becomes the name of a database file.
 * sanitize() makes the scope fit for a file name, db_path() puts it between "notes-" and ".db",
 * and current_db_path() does the same for the scope kept in last_server.txt. The DataHome tests
 * write that file below app_dir() and then ask for the path.
 */
#include "data/db_path.hpp"

#include <gtest/gtest.h>

#include "base/state.hpp"
#include "support/data_home.hpp"

namespace {

using velmar_lib::db_path::db_path;
using velmar_lib::db_path::sanitize;
using velmar_test::DataHome;
using velmar_test::write_file;

struct SanitizeCase {
    const char* scope;
    const char* expected;
};

class Sanitize : public testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, KeepsOnlyAsciiLettersAndDigits) {
    EXPECT_EQ(sanitize(GetParam().scope), GetParam().expected) << GetParam().scope;
}

// "://" gives three underscores, and the four bytes of the one character between x and y give a
// single one. The last literal is split because "\xFFb" would be read as one hex escape that
// swallows the b.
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

TEST_F(DataHome, CurrentDbPathFollowsLastServer) {
    ASSERT_TRUE(velmar_lib::data_dir().ok());
    struct Case {
        const char* content;
        const char* file;
    };
    // Each pass overwrites the same file, so the path has to follow its present content, not the
    // first one read. Untrimmed, " local\n" would give "notes-_local_.db".
    for (Case c : {Case{"local", "notes-local.db"}, Case{" local\n", "notes-local.db"},
                   Case{"https://n.example|ann\r\n", "notes-https___n_example_ann.db"},
                   // The former naming: a bare server address.
                   Case{"https://n.example", "notes-https___n_example.db"}}) {
        write_file(app_dir() / "last_server.txt", c.content);
        auto path = velmar_lib::current_db_path();
        ASSERT_TRUE(path.ok()) << path.error().to_string();
        EXPECT_EQ(*path, app_dir() / c.file) << c.content;
    }
}

// An absent file, a directory in its place and text that is not UTF-8 all end in the same error,
// so no database is chosen by guesswork.
TEST_F(DataHome, CurrentDbPathWithoutAReadableLastServerIsNotSignedIn) {
    ASSERT_TRUE(velmar_lib::data_dir().ok());
    EXPECT_EQ(velmar_lib::current_db_path().error().to_string(), "not signed in");
    // create_directory() makes one level only, so app_dir() must exist by now. The directory is
    // removed again before a file can take its name.
    std::filesystem::create_directory(app_dir() / "last_server.txt");
    EXPECT_EQ(velmar_lib::current_db_path().error().to_string(), "not signed in");
    std::filesystem::remove(app_dir() / "last_server.txt");
    write_file(app_dir() / "last_server.txt", "\xff");
    EXPECT_EQ(velmar_lib::current_db_path().error().to_string(), "not signed in");
}

}  // namespace
