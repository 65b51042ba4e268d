// Runs against a real Secret Service whose keyring the test locks (with_keyring.sh gives it a
// fresh one, and a keyring locked here cannot be unlocked again without a prompt). Nobody can
// answer the desktop's unlock prompt headless, which is the user declining it.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

#include "data/data.hpp"
#include "data/tokens.hpp"
#include "platform/keychain_secret.hpp"
#include "support/temp_dir.hpp"

namespace data = velmar_lib::data;
namespace secret = velmar_lib::keychain_secret;
namespace tokens = velmar_lib::tokens;
using velmar_test::TempDir;

namespace {

void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    EXPECT_FALSE(error) << error->message;
    EXPECT_TRUE(secret_collection_get_locked(collection));
    g_object_unref(collection);
    g_object_unref(service);
}

}  // namespace

TEST(LockedKeyring, DeclinedUnlockIsToldApartFromAMissingKey) {
    unsetenv("VELMAR_TOKEN_FILE");
    unsetenv("CORVINDALE_TOKEN_FILE");
    TempDir dir;
    ASSERT_TRUE(tokens::save(dir.path(), data::kKeyEntry, std::string(64, 'k')));
    lock_default_collection();
    tokens::forget_vault_for_tests();

    auto found = secret::lookup("velmar", "vault");
    ASSERT_FALSE(found.ok());
    EXPECT_TRUE(secret::is_locked(found.error())) << found.error();
    auto stored = secret::store("velmar", "other", "x");
    ASSERT_FALSE(stored.ok());
    EXPECT_TRUE(secret::is_locked(stored.error())) << stored.error();
    // An item that is not there at all is still just absent.
    auto absent = secret::lookup("velmar", "no-such-account");
    ASSERT_TRUE(absent.ok()) << absent.error();
    EXPECT_FALSE(*absent);

    auto key = data::load_key_or_locked(dir.path(), data::kKeyLocked);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().to_string(), data::kKeyLocked);
    // No new key over the one the locked keyring still holds.
    auto made = data::ensure_key(dir.path());
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().to_string(), data::kKeyNotSavedLocked);
}
