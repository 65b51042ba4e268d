#include "server/sessions.hpp"

#include <gtest/gtest.h>

#include "data/data.hpp"
#include "data/db_path.hpp"
#include "data/scope_files.hpp"
#include "data/tokens.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace velmar_lib;
using velmar_test::must;
using velmar_test::read_file;
using velmar_test::write_file;

TEST(NormalizeUrl, CanonicalFormOfTypedAddresses) {
    struct Case {
        const char* typed;
        const char* canonical;
    } cases[] = {
        {"  https://notes.example.org///  ", "https://notes.example.org"},
        {"notes.example.org", "https://notes.example.org"},
        {"http://notes.example.org/", "http://notes.example.org"},
        {"HTTPS://notes.example.org", "https://HTTPS://notes.example.org"},
        {"", "https://"},
        {" \t ", "https://"},
        {"https://", "https://https:"},
        {"http://", "https://http:"},
        {"\u00a0notes.example.org:8443/", "https://notes.example.org:8443"},
        // A name and password never reach a file name, a vault key or last_server.txt.
        {"http://bob:S3cret@notes.example.org/", "http://notes.example.org"},
        {"bob:S3cret@notes.example.org:8443", "https://notes.example.org:8443"},
        {"https://a@b:c@notes.example.org", "https://notes.example.org"},
        {"https://notes.example.org/in?mail=a@b", "https://notes.example.org/in?mail=a@b"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_url(c.typed), c.canonical) << c.typed;
}

TEST(Scope, TrimsAndLowerCasesTheNameOnly) {
    EXPECT_EQ(scope("https://Notes.example.org", " Anna "), "https://Notes.example.org|anna");
    EXPECT_EQ(scope("https://a", "ЁЖИК"), "https://a|ёжик");
    EXPECT_EQ(scope("https://a", "Straße"), "https://a|straße");
    EXPECT_EQ(scope_url("https://a|anna"), "https://a");
    EXPECT_EQ(scope_url("https://a"), "https://a");
    EXPECT_EQ(scope_url("https://a|b|c"), "https://a");
}

class DbPathTest : public velmar_test::ServerTest {};

TEST_F(DbPathTest, OneUnderscorePerCharacter) {
    EXPECT_EQ(db_path::db_path(dir, "a:b|c d").filename(), "notes-a_b_c_d.db");
    EXPECT_EQ(db_path::db_path(dir, "https://x|мама").filename(), "notes-https___x_____.db");
    EXPECT_EQ(db_path::db_path(dir, "local").filename(), "notes-local.db");
}

// Two accounts whose names sanitise alike: the first keeps the plain name, the second gets the
// distinct one as soon as the plain file records the first.
TEST_F(DbPathTest, CollidingScopesGetFilesOfTheirOwn) {
    struct Case {
        const char* first;
        const char* second;
    } cases[] = {
        {"https://x|мама", "https://x|папа"},
        {"https://a.b|anna", "https://a-b|anna"},
    };
    for (const Case& c : cases) {
        std::filesystem::path first = db_path::db_path(dir, c.first);
        EXPECT_EQ(db_path::db_path(dir, c.second), first) << "nothing recorded yet";
        {
            auto session = must(open_session(state, c.first));
            must(session->db().set_state(scope_files::kScopeState, c.first));
        }
        EXPECT_EQ(db_path::db_path(dir, c.first), first);
        std::filesystem::path second = db_path::db_path(dir, c.second);
        EXPECT_NE(second, first);
        EXPECT_EQ(second.filename(), "notes-" + scope_files::distinct_stem(c.second) + ".db");
        EXPECT_NE(tokens::file_for(dir, c.second), tokens::file_for(dir, c.first));
        // Once it exists the distinct file is used whatever the plain one records.
        { auto session = must(open_session(state, c.second)); }
        std::filesystem::remove(first);
        EXPECT_EQ(db_path::db_path(dir, c.second), second);
    }
}

TEST_F(DbPathTest, FileRecordingNoScopeKeepsThePlainName) {
    std::filesystem::path plain = db_path::db_path(dir, "https://x|мама");
    seed_database(plain, "https://x", "1", "мама");
    EXPECT_EQ(db_path::db_path(dir, "https://x|папа"), plain);
}

TEST_F(DbPathTest, TwoCyrillicAccountsSignInSideBySide) {
    add_user("мама", "pw1");
    add_user("папа", "pw2");
    sign_in("мама", "pw1");
    sign_in("папа", "pw2");
    EXPECT_NE(db_of("мама"), db_of("папа"));
    EXPECT_EQ(last_server(), account("папа"));
    EXPECT_NE(saved_token("мама"), saved_token("папа"));
    sign_in("мама", "pw1");  // not "this local database belongs to a different account"
}

class FinishLoginTest : public velmar_test::ServerTest {};

TEST_F(FinishLoginTest, WithoutRefreshTokenStillCompletes) {
    std::string sc = account("anna");
    auto session = must(open_session(state, sc));
    must(finish_login(state, session, sc));
    EXPECT_EQ(last_server(), sc);
    EXPECT_EQ(must(current(state)), session);
    EXPECT_EQ(must(current_scoped(state)).scope, sc);
    EXPECT_EQ(must(session->db().get_state("scope")), sc);
    EXPECT_FALSE(tokens::load(dir, sc));
}

TEST_F(FinishLoginTest, OpenSessionRecordsTheKeyOfTheLastDatabase) {
    state.db_key.set(std::string("stale"));
    { auto session = must(open_session(state, account("anna"))); }
    EXPECT_FALSE(state.db_key.get());
}

class AdoptLegacyTest : public velmar_test::ServerTest {
protected:
    std::filesystem::path former() const { return db_path::db_path(dir, url()); }
};

TEST_F(AdoptLegacyTest, NoFormerFileDoesNothing) {
    EXPECT_FALSE(must(adopt_legacy(state, url())));
    EXPECT_FALSE(std::filesystem::exists(former()));
}

TEST_F(AdoptLegacyTest, FormerFileWithoutUserStays) {
    { auto session = must(open_session(state, url())); }
    EXPECT_FALSE(must(adopt_legacy(state, url())));
    EXPECT_TRUE(std::filesystem::exists(former()));
    EXPECT_FALSE(std::filesystem::exists(db_of("anna")));
}

TEST_F(AdoptLegacyTest, ExistingNewFileWinsAndNothingMoves) {
    seed_database(former(), url(), "7", "Anna");
    { auto session = must(open_session(state, account("anna"))); }
    EXPECT_TRUE(tokens::save(dir, url(), "former-token"));
    EXPECT_EQ(must(adopt_legacy(state, url())), account("anna"));
    EXPECT_TRUE(std::filesystem::exists(former()));
    EXPECT_EQ(tokens::load(dir, url()), "former-token");
}

TEST_F(AdoptLegacyTest, MovesDatabaseCompanionsBackupsAndToken) {
    seed_database(former(), url(), "7", "Anna");
    std::filesystem::path target = db_of("anna");
    // An empty journal is no hot journal: the opening during the adoption leaves it be.
    std::filesystem::path journal = former();
    journal += "-journal";
    write_file(journal, "");
    std::filesystem::create_directories(dir / "backups");
    std::string former_stem = data::stem(former()), target_stem = data::stem(target);
    write_file(dir / "backups" / (former_stem + "-1700000000.db"), "backup");
    EXPECT_TRUE(tokens::save(dir, url(), "former-token"));

    EXPECT_EQ(must(adopt_legacy(state, url())), account("anna"));

    EXPECT_FALSE(std::filesystem::exists(former()));
    EXPECT_TRUE(std::filesystem::exists(target));
    std::filesystem::path moved_journal = target;
    moved_journal += "-journal";
    EXPECT_TRUE(std::filesystem::exists(moved_journal));
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(read_file(dir / "backups" / (target_stem + "-1700000000.db")), "backup");
    EXPECT_FALSE(std::filesystem::exists(dir / "backups" / (former_stem + "-1700000000.db")));
    EXPECT_EQ(tokens::load(dir, account("anna")), "former-token");
    EXPECT_FALSE(tokens::load(dir, url()));
    EXPECT_FALSE(must(adopt_legacy(state, url())));
}

}  // namespace
