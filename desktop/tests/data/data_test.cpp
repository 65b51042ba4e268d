/*
 * Checks how a notes database is converted between plain and encrypted form, replaced by a staged
 * restore and listed among its backups, mostly on real SQLite files in a temporary folder. A test
 * records a wish with set_encryption(), which looks after key and flag in the data folder.
 * prepare() then acts on the database and returns the key to open it with, or nullopt for a plain
 * file. Keys live in files or in a fake keychain, depending on VELMAR_TOKEN_FILE. That variable,
 * the fault hook, the token backend and the remembered vault belong to the whole process, so the
 * fixture resets them.
 */
#include "data/data.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "data/tokens.hpp"
#include "support/fake_backend.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/vault.hpp"

namespace data = velmar_lib::data;
namespace tokens = velmar_lib::tokens;
namespace fs = std::filesystem;
using velmar_core::db::Db;
using velmar_test::error_text;
using velmar_test::must;
using velmar_test::TempDir;

namespace {

// Compared with kPlainHeader, this tells a plain database from an encrypted one without opening
// it. A file under 16 bytes gives a shorter string, not an error.
std::string head_of(const fs::path& path) { return velmar_test::read_file(path).substr(0, 16); }
// The explicit length keeps the closing NUL, which belongs to SQLite's 16-byte header. Built from
// the pointer alone, the string would stop at 15 characters and equal no 16-byte head.
const std::string kPlainHeader("SQLite format 3\0", 16);

// GoogleTest makes a new object for each test, so every test starts with its own folder and no
// database in it.
class DataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Selects key storage in files below the data folder, so copying the folder copies the key
        // too. Tests with a FakeBackend unset the variable, and it is set here again for the next
        // test.
        setenv("VELMAR_TOKEN_FILE", "1", 1);
        data::set_fault_hook_for_tests(nullptr);
    }
    void TearDown() override {
        data::set_fault_hook_for_tests(nullptr);
        tokens::set_backend_for_tests(nullptr);
        // A vault that was read once stays in memory, and a later test could otherwise be given
        // this test's key.
        tokens::forget_vault_for_tests();
    }

    // A database of `notes` notes, closed again.
    void make_db(const fs::path& path, int notes, const std::optional<std::string>& key = {}) {
        // The store closes when the function returns. SQLite then folds the -wal into the main
        // file, so a test can look at or move that one file and have all the notes.
        Db store = must(Db::open_with(path, key));
        for (int i = 0; i < notes; ++i) {
            velmar_core::model::NewNode note;
            note.name = "note " + std::to_string(i);
            note.role = velmar_core::model::role::document;
            note.content = "text " + std::to_string(i);
            must(store.create_node(note));
        }
    }
    // Opens the file with the given key, so a right count also shows that the key fits. nullopt
    // asks for a plain file.
    std::int64_t notes_in(const fs::path& path, const std::optional<std::string>& key) {
        return must(velmar_core::vault::inspect(path, key)).live_nodes;
    }

    TempDir dir;
    fs::path db = dir.path() / "notes-local.db";
};

}  // namespace

// Goes from plain to encrypted, back to plain, then wishes for encryption once more. The note
// count has to stay 3 through both conversions.
TEST_F(DataTest, PlainDatabaseIsEncryptedAndDecryptedWithTheSameKey) {
    make_db(db, 3);
    must(data::set_encryption(dir.path(), true));
    const std::optional<std::string> key = must(data::prepare(dir.path(), db));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
    EXPECT_NE(head_of(db), kPlainHeader);
    EXPECT_FALSE(fs::exists(data::sibling(db, ".converting")));
    EXPECT_EQ(notes_in(db, key), 3);
    // A second prepare() has nothing to convert and must still return the key, since the caller
    // needs it to open the file.
    EXPECT_EQ(must(data::prepare(dir.path(), db)), key) << "already in the wished form";

    must(data::set_encryption(dir.path(), false));
    EXPECT_FALSE(fs::exists(dir.path() / "encrypted.flag"));
    EXPECT_EQ(must(data::prepare(dir.path(), db)), std::nullopt);
    EXPECT_EQ(head_of(db), kPlainHeader);
    EXPECT_EQ(notes_in(db, std::nullopt), 3);

    // The key outlives decryption. Copies encrypted under it earlier would be unreadable if a new
    // one were made here.
    must(data::set_encryption(dir.path(), true));
    EXPECT_EQ(must(data::ensure_key(dir.path())), *key) << "turning it on again reuses the key";
    EXPECT_EQ(velmar_test::read_file(dir.path() / "encrypted.flag"), "1");
}

// With no content to convert, prepare() still returns the key for the database to be created with.
// It neither creates the absent file nor writes to the empty one.
TEST_F(DataTest, AbsentOrEmptyFileOnlyGetsTheKey) {
    must(data::set_encryption(dir.path(), true));
    EXPECT_TRUE(must(data::prepare(dir.path(), db)));
    EXPECT_FALSE(fs::exists(db));
    velmar_test::write_file(db, "");
    EXPECT_TRUE(must(data::prepare(dir.path(), db)));
    EXPECT_EQ(fs::file_size(db), 0u);
    must(data::set_encryption(dir.path(), false));
    EXPECT_EQ(must(data::prepare(dir.path(), db)), std::nullopt);
}

TEST_F(DataTest, KeysOfAnotherLengthCountAsMissing) {
    const std::string good = velmar_core::vault::generate_key();
    make_db(db, 2, good);
    // The lengths lie one below and one above the valid 64. The first wrong key is good without
    // its last character, the second is good plus "a", so neither can pass for a key by its
    // beginning.
    for (std::size_t length : {63u, 65u}) {
        const std::string wrong = (good + "a").substr(0, length);
        ASSERT_TRUE(tokens::save(dir.path(), data::kKeyEntry, wrong));
        EXPECT_EQ(data::load_key(dir.path()), std::nullopt);
        for (bool wanted : {true, false}) {
            // set_encryption_wanted() changes the wish without asking for a key; set_encryption()
            // would replace the wrong one before prepare() could meet it. Both wishes fail alike,
            // because decrypting needs the old key as much as opening does.
            must(data::set_encryption_wanted(dir.path(), wanted));
            EXPECT_EQ(error_text(data::prepare(dir.path(), db)), data::kKeyMissing);
            EXPECT_EQ(notes_in(db, good), 2) << "the file is left as it was";
        }
        // Only the explicit ensure_key() replaces a key of the wrong length. The new key does not
        // open the existing database, which is why prepare() reports the missing key and makes
        // none itself.
        const std::string fresh = must(data::ensure_key(dir.path()));
        EXPECT_EQ(fresh.size(), 64u);
        EXPECT_NE(fresh, good);
        EXPECT_EQ(data::load_key(dir.path()), fresh);
    }
}

// A failed read is not the same as no key. Making a new key here would overwrite the stored one
// and lock the user out of the database.
TEST_F(DataTest, FailingKeyReadNeverMakesANewKey) {
    auto keychain = std::make_shared<velmar_test::FakeBackend>();
    tokens::set_backend_for_tests(keychain);
    unsetenv("VELMAR_TOKEN_FILE");
    const std::string key = velmar_core::vault::generate_key();
    // The vault is one JSON object holding its entries by name, so this builds
    // {"database-key":"<key>"}.
    keychain->items["vault"] = R"({"database-key":")" + key + "\"}";
    keychain->fail_get = true;
    must(data::set_encryption_wanted(dir.path(), true));

    EXPECT_EQ(data::ensure_key(dir.path()).error().to_string(), data::kKeyNotSaved);
    EXPECT_EQ(error_text(data::prepare(dir.path(), db)), data::kKeyNotSaved);
    EXPECT_EQ(data::set_encryption(dir.path(), true).error().to_string(), data::kKeyNotSaved);
    // Three calls have failed by now, and none of them may have touched the stored item.
    EXPECT_EQ(keychain->writes, 0);
    keychain->fail_get = false;
    // The failure is not remembered: once reading works again, the same process gets the stored
    // key.
    EXPECT_EQ(must(data::ensure_key(dir.path())), key);

    // An unreadable vault item is no missing key either.
    keychain->items["vault"] = "garbage";
    // The read just above left the vault in memory. Without forgetting it, ensure_key() would
    // answer from there and not see the garbage.
    tokens::forget_vault_for_tests();
    EXPECT_FALSE(data::ensure_key(dir.path()).ok());
    EXPECT_EQ(keychain->items["vault"], "garbage");
}

TEST_F(DataTest, UnreadableKeyFileNeverMakesANewKey) {
    // A directory at the key file's path makes reading fail with something other than "not found",
    // which is the case that must not lead to a new key.
    fs::create_directories(tokens::file_for(dir.path(), data::kKeyEntry));
    EXPECT_EQ(data::ensure_key(dir.path()).error().to_string(), data::kKeyNotSaved);
    EXPECT_TRUE(fs::is_directory(tokens::file_for(dir.path(), data::kKeyEntry)));
}

// A key is read back after saving. Without that check a database could be encrypted with a key
// that nobody can fetch again.
TEST_F(DataTest, KeyThatDoesNotReadBackIsRefused) {
    auto keychain = std::make_shared<velmar_test::FakeBackend>();
    tokens::set_backend_for_tests(keychain);
    unsetenv("VELMAR_TOKEN_FILE");
    keychain->tamper_read_back = true;
    EXPECT_EQ(data::ensure_key(dir.path()).error().to_string(), data::kKeyNotSaved);
    EXPECT_EQ(data::set_encryption(dir.path(), true).error().to_string(), data::kKeyNotSaved);
    // The key is settled before the flag is written, so a refused key leaves no wish for
    // encryption behind.
    EXPECT_FALSE(data::encryption_wanted(dir.path())) << "the flag stays untouched";
}

// Turning encryption off stores "1" under kDecryptEntry before the flag goes, and turning it on
// removes that entry. If the entry cannot be stored, the flag must stay, or flag and record would
// disagree.
TEST_F(DataTest, TurningEncryptionOffNeedsTheVaultToRecordIt) {
    auto keychain = std::make_shared<velmar_test::FakeBackend>();
    tokens::set_backend_for_tests(keychain);
    unsetenv("VELMAR_TOKEN_FILE");
    velmar_test::write_file(dir.path() / "encrypted.flag", "1");
    keychain->fail_set = true;
    EXPECT_EQ(data::set_encryption(dir.path(), false).error().to_string(), data::kDecryptNotSaved);
    EXPECT_TRUE(data::encryption_wanted(dir.path())) << "the wish stays as it was";
    keychain->fail_set = false;
    must(data::set_encryption(dir.path(), false));
    EXPECT_FALSE(data::encryption_wanted(dir.path()));
    EXPECT_EQ(tokens::load(dir.path(), data::kDecryptEntry), "1");
    must(data::set_encryption(dir.path(), true));
    EXPECT_EQ(tokens::load(dir.path(), data::kDecryptEntry), std::nullopt);
}

// Whoever can delete a file in the data folder must not get the notes written out in the clear.
TEST_F(DataTest, AMissingFlagNeverDecrypts) {
    must(data::set_encryption(dir.path(), true));
    const std::string key = must(data::ensure_key(dir.path()));
    make_db(db, 3, key);
    // Removing the file directly leaves no kDecryptEntry, unlike set_encryption(false). prepare()
    // therefore keeps the database encrypted and writes the flag back.
    fs::remove(dir.path() / "encrypted.flag");
    EXPECT_EQ(must(data::prepare(dir.path(), db)), key);
    EXPECT_NE(head_of(db), kPlainHeader);
    EXPECT_EQ(notes_in(db, key), 3);
    EXPECT_TRUE(data::encryption_wanted(dir.path())) << "the flag shows the truth again";

    // The user's own request does decrypt.
    must(data::set_encryption(dir.path(), false));
    EXPECT_EQ(must(data::prepare(dir.path(), db)), std::nullopt);
    EXPECT_EQ(head_of(db), kPlainHeader);
    EXPECT_EQ(notes_in(db, std::nullopt), 3);
}

// The differing counts show which file ended up where: the 5 staged notes become the database, and
// the 2 old ones move to ".before-restore".
TEST_F(DataTest, StagedRestoreReplacesTheDatabaseAndKeepsTheOldOne) {
    make_db(db, 2);
    make_db(data::pending_path(db), 5);
    EXPECT_EQ(must(data::prepare(dir.path(), db)), std::nullopt);
    EXPECT_EQ(notes_in(db, std::nullopt), 5);
    EXPECT_EQ(notes_in(data::sibling(db, ".before-restore"), std::nullopt), 2);
    EXPECT_FALSE(fs::exists(data::pending_path(db)));
}

// The stale ".before-restore" has to go, as it would pass for the database just replaced. A stale
// "-journal" must not stay beside the new file either, because SQLite takes a journal of that name
// as belonging to it.
TEST_F(DataTest, StagedRestoreWithoutDatabaseMakesNoBeforeRestore) {
    const fs::path before = data::sibling(db, ".before-restore");
    velmar_test::write_file(before, "stale");
    velmar_test::write_file(data::sibling(db, "-journal"), "stale journal");
    make_db(data::pending_path(db), 4);
    must(data::set_encryption(dir.path(), true));
    const auto key = must(data::prepare(dir.path(), db));
    EXPECT_EQ(notes_in(db, key), 4) << "a plain copy is encrypted at once";
    EXPECT_FALSE(fs::exists(before));
    EXPECT_FALSE(fs::exists(data::sibling(db, "-journal")));
}

// A database whose last changes live only in its -wal, as a crash leaves it.
TEST_F(DataTest, StagedRestoreKeepsTheReplacedDatabaseWithItsWal) {
    {
        make_db(db, 1);
        Db open = must(Db::open_with(db, std::nullopt));
        velmar_core::model::NewNode note;
        note.name = "only in the wal";
        note.role = velmar_core::model::role::document;
        must(open.create_node(note));
        ASSERT_TRUE(fs::exists(data::sibling(db, "-wal")));
        // Copied while the connection is open, since closing it would fold the -wal into the main
        // file and delete it. The copies are renamed into place after the block has closed the
        // database.
        fs::copy_file(db, dir.path() / "snapshot");
        for (const char* suffix : {"-wal", "-shm"})
            fs::copy_file(data::sibling(db, suffix),
                          dir.path() / ("snapshot" + std::string(suffix)));
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::rename(dir.path() / ("snapshot" + std::string(suffix)), data::sibling(db, suffix));
    make_db(data::pending_path(db), 3);
    must(data::prepare(dir.path(), db));
    // These companions belong to the replaced database and must not be applied to the restored
    // one.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(data::sibling(db, suffix))) << suffix;
    EXPECT_EQ(notes_in(db, std::nullopt), 3);
    // One note from make_db() plus the one held only in the -wal. A restore that moved the main
    // file alone would leave 1 here.
    EXPECT_EQ(notes_in(data::sibling(db, ".before-restore"), std::nullopt), 2);
}

// An interrupted conversion can leave a partial ".converting" and its -wal. The next one must
// start its copy afresh, neither failing on them nor building on them.
TEST_F(DataTest, LeftoverConvertingDoesNotBlockTheConversion) {
    make_db(db, 2);
    velmar_test::write_file(data::sibling(db, ".converting"), "half a copy");
    velmar_test::write_file(data::sibling(db, ".converting-wal"), "x");
    must(data::set_encryption(dir.path(), true));
    const auto key = must(data::prepare(dir.path(), db));
    EXPECT_EQ(notes_in(db, key), 2);
    EXPECT_FALSE(fs::exists(data::sibling(db, ".converting")));
}

namespace {

// Thrown from the fault hook, it leaves prepare() at the chosen step, so no later step runs.
struct SimulatedCrash {};

// Every rename and removal of one preparation, as a clean run meets them.
std::vector<std::string> steps_of(const std::function<void()>& run) {
    std::vector<std::string> steps;
    // Returning false lets the step go ahead; true makes it fail. The hook refers to the local
    // steps, so it is removed before this function returns.
    data::set_fault_hook_for_tests([&](std::string_view step, const fs::path& path) {
        steps.push_back(std::string(step) + " " + path.filename().string());
        return false;
    });
    run();
    data::set_fault_hook_for_tests(nullptr);
    return steps;
}

}  // namespace

// At each rename and removal the step fails, or the process stops there; the next preparation
// (and the one after) then finds every note.
TEST_F(DataTest, NoNoteIsLostAtAnyStepOfAConversionOrRestore) {
    struct Scenario {
        const char* name;
        bool restore;
        bool encrypted_before;
        bool wanted;
    };
    const Scenario scenarios[] = {
        {"encrypt", false, false, true},
        {"decrypt", false, true, false},
        {"restore then encrypt", true, false, true},
    };
    for (const Scenario& s : scenarios) {
        for (bool crash : {false, true}) {
            std::size_t step_count = 0;
            // Has no end condition because the number of steps is known only after the first pass.
            // With 4 steps, faults 0 to 3 are tried and the pass with fault 4 breaks out. Each
            // pass builds a fresh folder, as the one before left its own altered.
            for (std::size_t fault = 0;; ++fault) {
                TempDir case_dir;
                const fs::path path = case_dir.path() / "notes-x.db";
                // Made before the database, so that the one encrypted beforehand uses the same key
                // that prepare() will find.
                const std::string key = must(data::ensure_key(case_dir.path()));
                make_db(path, 3, s.encrypted_before ? std::optional(key) : std::nullopt);
                // The staged copy holds 6 notes and the old database 3, so ending up with the old
                // one does not pass as a successful restore.
                const int expected = s.restore ? 6 : 3;
                if (s.restore) make_db(data::pending_path(path), 6);
                must(data::set_encryption(case_dir.path(), s.wanted));
                if (fault == 0) {
                    // Counts the steps on a copy of the set-up.
                    TempDir probe_dir;
                    fs::copy(case_dir.path(), probe_dir.path(), fs::copy_options::recursive);
                    step_count =
                        steps_of([&] {
                            (void)data::prepare(probe_dir.path(), probe_dir.path() / "notes-x.db");
                        }).size();
                    // With no steps the loop would end at once and the test would pass without
                    // trying anything.
                    ASSERT_GT(step_count, 0u) << s.name;
                }
                if (fault >= step_count) break;
                std::size_t seen = 0;
                data::set_fault_hook_for_tests([&](std::string_view, const fs::path&) {
                    // Hits just one call: with fault 2, calls 0 and 1 go through and the third is
                    // hit. Later calls go through again, so the clean-up after a failed step can
                    // do its work.
                    if (seen++ != fault) return false;
                    if (crash) throw SimulatedCrash{};
                    return true;
                });
                // The result is ignored, because what counts is the state the next prepare()
                // finds.
                try {
                    (void)data::prepare(case_dir.path(), path);
                } catch (const SimulatedCrash&) {
                }
                // Recovery has to run undisturbed, and the hook refers to seen, which ends with
                // this pass.
                data::set_fault_hook_for_tests(nullptr);
                const std::string label = std::string(s.name) + (crash ? " crash" : " fail") +
                                          " at step " + std::to_string(fault);
                auto reopened = data::prepare(case_dir.path(), path);
                ASSERT_TRUE(reopened.ok()) << label << ": " << reopened.error();
                // The returned key, or nullopt, says which form the file is in, so the notes are
                // counted whether or not the conversion went through.
                EXPECT_EQ(notes_in(path, *reopened), expected) << label;
                EXPECT_EQ(must(data::prepare(case_dir.path(), path)), *reopened) << label;
            }
        }
    }
}

// A leading dot starts no extension, so ".hidden" stays whole, and the root has an empty stem. A
// byte that is not UTF-8 becomes U+FFFD, whose three bytes are EF BF BD.
TEST_F(DataTest, StemDropsTheLastExtension) {
    EXPECT_EQ(data::stem("/d/notes-local.db"), "notes-local");
    EXPECT_EQ(data::stem("/d/a.b.db"), "a.b");
    EXPECT_EQ(data::stem("/d/plain"), "plain");
    EXPECT_EQ(data::stem("/d/.hidden"), ".hidden");
    EXPECT_EQ(data::stem("/"), "");
    EXPECT_EQ(data::stem("/d/x\xff.db"), "x\xEF\xBF\xBD");
}

TEST_F(DataTest, ListReadsOnlyBackupNamesNewestFirst) {
    const fs::path backups = dir.path() / "backups";
    EXPECT_TRUE(data::list(dir.path(), db).empty()) << "no folder, no backups";
    fs::create_directories(backups);
    struct Case {
        const char* name;
        bool listed;
    };
    // The part between "notes-local-" and ".db" must be an unsigned 64-bit number with at most one
    // "+" before it. 18446744073709551615 is the largest that fits; one more is left out, not
    // wrapped to 0.
    const Case cases[] = {
        {"notes-local-1700000000.db", true},
        {"notes-local-+1700000000.db", true},
        {"notes-local-5.db", true},
        {"notes-local-18446744073709551615.db", true},
        {"notes-local-.db", false},
        {"notes-local-+.db", false},
        {"notes-local--5.db", false},
        {"notes-local-12x.db", false},
        {"notes-local-18446744073709551616.db", false},
        {"notes-local-1.sqlite", false},
        {"notes-other-1.db", false},
        {"notes-local-++1.db", false},
    };
    // Each file contains its own name, which makes its size known: "notes-local-5.db" is 16 bytes.
    for (const Case& c : cases) velmar_test::write_file(backups / c.name, c.name);
    const std::vector<data::BackupInfo> found = data::list(dir.path(), db);
    std::vector<std::string> names;
    for (const auto& b : found) names.push_back(b.name);
    ASSERT_EQ(found.size(), 4u) << ::testing::PrintToString(names);
    EXPECT_EQ(found[0].ts, 18446744073709551615u);
    // The plain and the "+" name give the same time. Their order is left open, so only the times
    // are compared.
    EXPECT_EQ(found[1].ts, 1700000000u);
    EXPECT_EQ(found[2].ts, 1700000000u);
    EXPECT_EQ(found[3].name, "notes-local-5.db");
    EXPECT_EQ(found[3].size, std::string("notes-local-5.db").size());
    EXPECT_EQ(found[3].path, (backups / "notes-local-5.db").string());
    EXPECT_EQ(found[3].to_json_text(),
              "{\"path\":\"" + (backups / "notes-local-5.db").string() +
                  "\",\"name\":\"notes-local-5.db\",\"ts\":5,\"size\":16,\"plain\":false}");
}
