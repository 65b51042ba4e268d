/*
 * Exercises the secret store in `tokens` through its two backends: one private file per secret in
 * a temporary folder, or a single JSON item called "vault" in a fake keychain. Environment
 * variables pick the backend at each call, so a test only sets a variable to switch. The fixture
 * installs the fake and drops the vault copy held in memory; that copy outlives a test, so a test
 * that changes the stored item behind the store's back must drop it again before the change is
 * seen. The last test covers `save_refresh_token`, which sits on top of the store and skips
 * repeated writes.
 */
#include "data/tokens.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "support/fake_backend.hpp"
#include "support/fake_server.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/session.hpp"

namespace tokens = velmar_lib::tokens;
using velmar_test::FakeBackend;
using velmar_test::TempDir;

namespace {

// A null value removes the variable, which lets the case table below keep "unset" and "set to
// empty" apart.
void set_env(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

class TokensTest : public ::testing::Test {
protected:
    // Either variable alone can switch the store to files, so both are cleared before each test; a
    // value inherited from the shell would otherwise bypass the fake keychain.
    void SetUp() override {
        set_env("VELMAR_TOKEN_FILE", nullptr);
        set_env("CORVINDALE_TOKEN_FILE", nullptr);
        tokens::set_backend_for_tests(keychain);
        tokens::forget_vault_for_tests();
    }
    void TearDown() override {
        tokens::set_backend_for_tests(nullptr);
        tokens::forget_vault_for_tests();
        set_env("VELMAR_TOKEN_FILE", nullptr);
    }

    // gtest builds a new fixture object for each test, so the items and the write counter start
    // afresh and a test may compare `writes` with exact numbers.
    std::shared_ptr<FakeBackend> keychain = std::make_shared<FakeBackend>();
    TempDir dir;
};

// The mask drops the file type bits and keeps the permission bits, so a regular file with mode
// 0600 compares equal to 0600. If stat fails, the test is marked failed and the zeroed struct
// gives 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(TokensTest, EnvironmentChoosesTheBackendAtEveryCall) {
    struct Case {
        const char* velmar;
        const char* corvindale;
        bool file;
    };
    // One variable that is on is enough, and an off value in the other does not veto it: "FALSE"
    // with "1" gives true. Unset, empty, "0" and "false" in any letter case are off. Other
    // readable text is on, even "no", while the lone byte \xff, which is not valid UTF-8, is off.
    const Case cases[] = {
        {nullptr, nullptr, false}, {"", nullptr, false},      {"0", nullptr, false},
        {"false", nullptr, false}, {"FALSE", nullptr, false}, {"FaLsE", "", false},
        {"1", nullptr, true},      {"no", nullptr, true},     {"FALSE", "1", true},
        {"0", "yes", true},        {nullptr, "true", true},   {"0", "false", false},
        {"\xff", nullptr, false},
    };
    for (const Case& c : cases) {
        set_env("VELMAR_TOKEN_FILE", c.velmar);
        set_env("CORVINDALE_TOKEN_FILE", c.corvindale);
        EXPECT_EQ(tokens::use_file(), c.file) << (c.velmar ? c.velmar : "(unset)") << " / "
                                              << (c.corvindale ? c.corvindale : "(unset)");
    }
}

TEST_F(TokensTest, FileNamesMapEveryOtherCharacterToOneUnderscore) {
    // The count is per character: "-" gives one underscore, then "|", "Ё" and "ж" give three,
    // although each of the two letters takes two bytes. A byte that is not valid UTF-8 also counts
    // as one character, as "a\xffz" shows.
    EXPECT_EQ(tokens::file_for(dir.path(), "abc-1|Ёж"), dir.path() / "tokens" / "abc_1___.token");
    EXPECT_EQ(tokens::file_for(dir.path(), "database-key").filename(), "database_key.token");
    EXPECT_EQ(tokens::file_for(dir.path(), "a\xffz").filename(), "a_z.token");
}

TEST_F(TokensTest, FileBackendKeepsSecretsInPrivateFiles) {
    set_env("VELMAR_TOKEN_FILE", "1");
    ASSERT_TRUE(tokens::save(dir.path(), "https://notes.example|ann", "refresh-1"));
    const auto file = tokens::file_for(dir.path(), "https://notes.example|ann");
    EXPECT_EQ(velmar_test::read_file(file), "refresh-1");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "tokens"), 0700u);
    EXPECT_EQ(tokens::load(dir.path(), "https://notes.example|ann"), "refresh-1");
    // With files chosen, the secret must not reach the keychain as well.
    EXPECT_EQ(keychain->writes, 0);

    // A looser file already there is replaced by a new one, never reopened.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(tokens::save(dir.path(), "https://notes.example|ann", "refresh-2"));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(tokens::load(dir.path(), "https://notes.example|ann"), "refresh-2");
    // Two saves under one key must leave one file, so a second entry could only be a leftover of
    // the replacement.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "tokens")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file stays behind";

    tokens::remove(dir.path(), "https://notes.example|ann");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(tokens::load(dir.path(), "https://notes.example|ann"), std::nullopt);
}

TEST_F(TokensTest, FileBackendTrimsAndTreatsBlankAsNone) {
    set_env("VELMAR_TOKEN_FILE", "1");
    std::filesystem::create_directories(dir.path() / "tokens");
    // These files are written directly and not through `save`, which shows that the trimming
    // happens on load. "secret\n" becomes "secret", and a file of white space trims to nothing and
    // counts as no entry.
    velmar_test::write_file(tokens::file_for(dir.path(), "a"), "secret\n");
    velmar_test::write_file(tokens::file_for(dir.path(), "b"), " \n\t ");
    EXPECT_EQ(tokens::load(dir.path(), "a"), "secret");
    EXPECT_EQ(tokens::load(dir.path(), "b"), std::nullopt);
    EXPECT_EQ(tokens::load(dir.path(), "missing"), std::nullopt);
}

TEST_F(TokensTest, FileBackendCheckedReadTellsMissingFromUnreadable) {
    set_env("VELMAR_TOKEN_FILE", "1");
    // `load_checked` has three outcomes: an error, success with no value, and success with a
    // value. `load` folds the first two into nullopt, so a caller that must not mistake a failed
    // read for a missing secret needs the checked form.
    auto missing = tokens::load_checked(dir.path(), "database-key");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, std::nullopt);
    // A folder where the file should be cannot be read: an error, not an absent entry.
    std::filesystem::create_directories(tokens::file_for(dir.path(), "database-key"));
    EXPECT_FALSE(tokens::load_checked(dir.path(), "database-key").ok());
    EXPECT_EQ(tokens::load(dir.path(), "database-key"), std::nullopt);
    // So is a FIFO, at once, a link and a file far larger than any secret.
    const std::filesystem::path file = tokens::file_for(dir.path(), "database-key");
    velmar_test::write_file(dir / "elsewhere", "secret");
    // The FIFO has no writer, so a plain blocking open would hang the test here. The link points
    // at a readable file, so its refusal is due to the link itself. The last file holds 1,048,576
    // bytes.
    const std::function<void()> planted[] = {
        [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
        [&] { std::filesystem::create_symlink(dir / "elsewhere", file); },
        [&] { velmar_test::write_file(file, std::string(1 << 20, 's')); },
    };
    for (const auto& plant : planted) {
        // The first round clears the folder made above and later rounds clear the previous plant.
        // For the link, only the link goes, not its target.
        std::filesystem::remove_all(file);
        plant();
        EXPECT_FALSE(tokens::load_checked(dir.path(), "database-key").ok());
    }
}

TEST_F(TokensTest, VaultHoldsEveryEntryInOneSortedItem) {
    // "zeta" is saved first but stored second: the members are ordered by key, so the text of the
    // item does not depend on the order of saves.
    ASSERT_TRUE(tokens::save(dir.path(), "zeta", "z"));
    ASSERT_TRUE(tokens::save(dir.path(), "database-key", "k"));
    EXPECT_EQ(keychain->items.at("vault"), R"({"database-key":"k","zeta":"z"})");
    EXPECT_EQ(keychain->items.size(), 1u);
    EXPECT_EQ(tokens::load(dir.path(), "zeta"), "z");

    // Reads come from the copy in memory; a cold process reads the item again.
    keychain->items["vault"] = R"({"zeta":"changed elsewhere"})";
    EXPECT_EQ(tokens::load(dir.path(), "zeta"), "z");
    tokens::forget_vault_for_tests();
    EXPECT_EQ(tokens::load(dir.path(), "zeta"), "changed elsewhere");
}

TEST_F(TokensTest, OlderItemMovesIntoTheVaultWhenRead) {
    // This item lies under its own key and there is no vault yet. The load must both return it and
    // move it.
    keychain->items["https://n|ann"] = "old-token";
    EXPECT_EQ(tokens::load(dir.path(), "https://n|ann"), "old-token");
    EXPECT_EQ(keychain->items.count("https://n|ann"), 0u);
    EXPECT_EQ(keychain->items.at("vault"), R"({"https://n|ann":"old-token"})");
}

TEST_F(TokensTest, OlderItemStaysWhenTheVaultCannotBeStored) {
    keychain->items["k"] = "old";
    // A store counts as done only when the item read back matches what was written. Here the match
    // fails, so the older item must stay: deleting it could lose the only good copy. The load
    // still returns the value it found.
    keychain->tamper_read_back = true;
    EXPECT_EQ(tokens::load(dir.path(), "k"), "old");
    EXPECT_EQ(keychain->items.count("k"), 1u);
}

TEST_F(TokensTest, ReadBackMismatchReportsFailureAndKeepsThePreviousMap) {
    ASSERT_TRUE(tokens::save(dir.path(), "a", "1"));
    keychain->tamper_read_back = true;
    EXPECT_FALSE(tokens::save(dir.path(), "b", "2"));
    keychain->tamper_read_back = false;
    // The map in memory is replaced only after a confirmed write, so it still holds just "a" after
    // the failed save of "b".
    EXPECT_EQ(tokens::load(dir.path(), "b"), std::nullopt) << "the copy in memory kept the old map";
    EXPECT_EQ(tokens::load(dir.path(), "a"), "1");
}

TEST_F(TokensTest, UnparsableVaultIsNeverOverwritten) {
    // The three texts fail in different ways: not JSON, JSON but not an object, and an object
    // whose member is not a string. One bad member is enough to refuse the whole vault.
    for (const char* bad : {"not json", "[]", R"({"a":1})"}) {
        keychain->items = {{"vault", bad}};
        // Without this, a later round could be answered from what an earlier round left in memory.
        tokens::forget_vault_for_tests();
        EXPECT_EQ(tokens::load(dir.path(), "a"), std::nullopt) << bad;
        EXPECT_FALSE(tokens::save(dir.path(), "a", "x")) << bad;
        // `remove` gives no result to check here, so the comparison of the item's text below is
        // what shows that it wrote nothing.
        tokens::remove(dir.path(), "a");
        EXPECT_EQ(keychain->items.at("vault"), bad);
        EXPECT_FALSE(tokens::load_checked(dir.path(), "a").ok()) << bad;
    }
}

TEST_F(TokensTest, KeychainErrorLeavesNothingCached) {
    keychain->items["vault"] = R"({"a":"1"})";
    keychain->fail_get = true;
    EXPECT_EQ(tokens::load(dir.path(), "a"), std::nullopt);
    // A save rewrites the whole item, so going on without having read it would drop the entries it
    // could not see.
    EXPECT_FALSE(tokens::save(dir.path(), "a", "2"));
    EXPECT_FALSE(tokens::load_checked(dir.path(), "a").ok());
    keychain->fail_get = false;
    // Had the failed read been remembered as an empty vault, this load would find nothing.
    EXPECT_EQ(tokens::load(dir.path(), "a"), "1");
}

TEST_F(TokensTest, RemoveOfAnAbsentKeyDoesNotWriteTheVault) {
    ASSERT_TRUE(tokens::save(dir.path(), "a", "1"));
    const int writes = keychain->writes;
    tokens::remove(dir.path(), "b");
    EXPECT_EQ(keychain->writes, writes);
    tokens::remove(dir.path(), "a");
    EXPECT_EQ(keychain->writes, writes + 1);
    // Removing the last key stores an empty object; the item itself stays.
    EXPECT_EQ(keychain->items.at("vault"), "{}");
}

TEST_F(TokensTest, ConcurrentSavesKeepEveryMember) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The 8 threads save 20 keys each, 160 in all, into the same item. Each save changes
            // the shared map and writes it whole, so two saves starting from the same map would
            // lose one of the keys.
            for (int i = 0; i < 20; ++i)
                tokens::save(dir.path(), "k" + std::to_string(t) + "-" + std::to_string(i), "v");
        });
    for (auto& th : threads) th.join();
    // The checks must read the stored item, not the copy in memory, or a lost write could go
    // unnoticed.
    tokens::forget_vault_for_tests();
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(tokens::load(dir.path(), "k" + std::to_string(t) + "-" + std::to_string(i)),
                      "v");
}

TEST_F(TokensTest, RefreshTokenIsWrittenOnlyWhenThePairChanges) {
    velmar_test::FakeServer server;
    server.add_user({.username = "anna", .password = "pw"});
    auto session = velmar_test::must(velmar_core::session::Session::open_with(
        server.base_url(), dir.path() / "a.db", std::nullopt, server.client_settings()));
    ASSERT_TRUE(velmar_test::must(session->login("anna", "pw")).signed_in());
    // Forgets which pair was saved last, so the first save below has to write whatever ran earlier
    // in this process.
    velmar_lib::clear_in_keychain();

    velmar_lib::save_refresh_token(dir.path(), "https://n|anna", *session);
    const int writes = keychain->writes;
    EXPECT_EQ(writes, 1);
    velmar_lib::save_refresh_token(dir.path(), "https://n|anna", *session);
    EXPECT_EQ(keychain->writes, writes) << "the same pair again writes nothing";
    EXPECT_EQ(tokens::load(dir.path(), "https://n|anna"), session->refresh_token());

    // The token is the same and only the account name differs, which already makes a new pair.
    velmar_lib::save_refresh_token(dir.path(), "https://n|other", *session);
    EXPECT_EQ(keychain->writes, writes + 1);
    velmar_lib::clear_in_keychain();
    velmar_lib::save_refresh_token(dir.path(), "https://n|other", *session);
    EXPECT_EQ(keychain->writes, writes + 2) << "after a sign-out the next save writes again";

    // A failed save is tried again at the next call.
    keychain->fail_set = true;
    velmar_lib::save_refresh_token(dir.path(), "https://n|third", *session);
    keychain->fail_set = false;
    // The failed attempt must not be remembered as saved; if it were, this call would see the same
    // pair and write nothing.
    velmar_lib::save_refresh_token(dir.path(), "https://n|third", *session);
    EXPECT_EQ(tokens::load(dir.path(), "https://n|third"), session->refresh_token());
}
