// Runs against a real Secret Service (GNOME Keyring in a private D-Bus session, with_keyring.sh).

#include <gtest/gtest.h>

#include "data/tokens.hpp"
#include "platform/keychain_secret.hpp"
#include "support/temp_dir.hpp"

namespace tokens = velmar_lib::tokens;
namespace secret = velmar_lib::keychain_secret;
using velmar_test::TempDir;

namespace {

// Reads one keyring item straight from the Secret Service, past the token layer. A failed lookup
// also comes back as nullopt, but it has by then marked the test as failed, so a check for a
// missing item cannot hide it.
std::optional<std::string> item(std::string_view service, std::string_view account) {
    auto found = secret::lookup(service, account);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().to_string());
    return found.ok() ? *found : std::nullopt;
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings from the environment of whoever starts the tests must not reach the token code.
        unsetenv("VELMAR_TOKEN_FILE");
        unsetenv("CORVINDALE_TOKEN_FILE");
        // The keyring outlives each test, so every service and account pair that a test stores is
        // cleared first. Clearing an absent item has to succeed too. A test that stores under a
        // new account needs it added here.
        for (const char* service : {"velmar", "corvindale-desktop"})
            for (const char* account : {"vault", "database-key", "https://n|ann"})
                ASSERT_TRUE(secret::clear(service, account).ok());
        // The token code keeps the vault in memory. Without this, a test could be answered from
        // the previous test's vault although the keyring has just been emptied.
        tokens::forget_vault_for_tests();
    }
    TempDir dir;
};

}  // namespace

TEST_F(KeychainTest, MissingItemIsNoneWithoutError) {
    auto found = secret::lookup("velmar", "no-such-account");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, std::nullopt);
    tokens::Keychain keychain;
    auto via_backend = keychain.get("no-such-account");
    ASSERT_TRUE(via_backend.ok());
    EXPECT_EQ(*via_backend, std::nullopt);
}

TEST_F(KeychainTest, StoreReplacesTheItem) {
    ASSERT_TRUE(secret::store("velmar", "database-key", "one").ok());
    ASSERT_TRUE(secret::store("velmar", "database-key", "two").ok());
    EXPECT_EQ(item("velmar", "database-key"), "two");
    ASSERT_TRUE(secret::clear("velmar", "database-key").ok());
    EXPECT_EQ(item("velmar", "database-key"), std::nullopt);
}

TEST_F(KeychainTest, VaultIsOneItemReadBackFromTheKeyring) {
    ASSERT_TRUE(tokens::save(dir.path(), "database-key", "k1"));
    ASSERT_TRUE(tokens::save(dir.path(), "https://n|ann", "t1"));
    // Both entries share one JSON object under the account "vault", and no item of their own
    // appears under "velmar".
    EXPECT_EQ(item("velmar", "vault"), R"({"database-key":"k1","https://n|ann":"t1"})");
    EXPECT_EQ(item("velmar", "database-key"), std::nullopt);
    // Dropping the memory copy forces the next load to read the keyring, which shows that the save
    // got there.
    tokens::forget_vault_for_tests();
    EXPECT_EQ(tokens::load(dir.path(), "database-key"), "k1");
    tokens::remove(dir.path(), "database-key");
    tokens::forget_vault_for_tests();
    EXPECT_EQ(tokens::load(dir.path(), "database-key"), std::nullopt);
    EXPECT_EQ(tokens::load(dir.path(), "https://n|ann"), "t1");
}

TEST_F(KeychainTest, OlderPerEntryItemMovesIntoTheVault) {
    ASSERT_TRUE(secret::store("velmar", "https://n|ann", "old").ok());
    // The load itself does the move: it returns the old value, writes it into the vault and
    // deletes the separate item.
    EXPECT_EQ(tokens::load(dir.path(), "https://n|ann"), "old");
    EXPECT_EQ(item("velmar", "https://n|ann"), std::nullopt);
    EXPECT_EQ(item("velmar", "vault"), R"({"https://n|ann":"old"})");
}

TEST_F(KeychainTest, FormerServiceIsCopiedAndLeftInPlace) {
    ASSERT_TRUE(secret::store("corvindale-desktop", "https://n|ann", "former").ok());
    EXPECT_EQ(tokens::load(dir.path(), "https://n|ann"), "former");
    // Unlike an older item under "velmar", the source under the former service stays after the
    // copy.
    EXPECT_EQ(item("corvindale-desktop", "https://n|ann"), "former");
    EXPECT_EQ(item("velmar", "vault"), R"({"https://n|ann":"former"})");
}

TEST_F(KeychainTest, FormerVaultIsTakenOver) {
    ASSERT_TRUE(secret::store("corvindale-desktop", "vault", R"({"database-key":"fk"})").ok());
    // A whole former vault is taken by a load of one key, and the original is kept as well.
    EXPECT_EQ(tokens::load(dir.path(), "database-key"), "fk");
    EXPECT_EQ(item("velmar", "vault"), R"({"database-key":"fk"})");
    EXPECT_EQ(item("corvindale-desktop", "vault"), R"({"database-key":"fk"})");
}
