/*
 * Takes the local storage through its life by calling the command functions on a real temporary
 * data folder: PIN, create, open, info, change of encryption, wipe. The calls share an AppState,
 * which carries the open session and the database key from one to the next, while the database,
 * last_server.txt and the lock in local-profile live on disk. A PIN has to be set before
 * create_local or open_local will work. Tests drop the session from the state when they need the
 * next open to start from the file alone.
 */
#include "data/local.hpp"

#include <gtest/gtest.h>

#include "data/data.hpp"
#include "data/lock.hpp"
#include "data/lock_commands.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/vault.hpp"

namespace fs = std::filesystem;
using velmar_lib::AppState;
using velmar_test::error_text;
using velmar_test::must;
using velmar_test::read_file;
using velmar_test::TempDir;
using velmar_test::write_file;

namespace {

class LocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        setenv("VELMAR_TOKEN_FILE", "1", 1);
    }
    // The last argument picks the local storage's lock rather than the accounts' one. No current
    // PIN is passed, which is accepted because the fresh folder has no lock yet.
    void set_pin() { must(velmar_lib::lock_set("123456", std::nullopt, true)); }

    TempDir home;
    fs::path data = home.path() / "app.velmar.desktop";
    fs::path db = data / "notes-local.db";
    AppState state;
};

}  // namespace

TEST_F(LocalTest, PinComesBeforeTheDatabase) {
    EXPECT_EQ(error_text(velmar_lib::open_local(state)), "a PIN is required for the local storage");
    EXPECT_EQ(error_text(velmar_lib::create_local(state, "Аня")),
              "a PIN is required for the local storage");
    set_pin();
    EXPECT_EQ(error_text(velmar_lib::open_local(state)),
              "there is no local storage on this computer");
    // Refused calls must leave nothing behind, neither a database file nor a session in the state.
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(state.session.get().session);
}

TEST_F(LocalTest, CreateOpenAndInfo) {
    // Info needs no PIN and reports a missing storage as an empty optional, not as an error.
    EXPECT_FALSE(must(velmar_lib::local_info(state)).has_value());
    set_pin();
    // The spaces around the name are trimmed before it is stored, as the JSON below shows.
    const velmar_lib::Restored created = must(velmar_lib::create_local(state, "  Аня  "));
    EXPECT_EQ(created.to_json_text(),
              R"({"user":{"id":"local","username":"Аня"},"server_url":"local","offline":false})");
    EXPECT_EQ(read_file(data / "last_server.txt"), "local");
    ASSERT_TRUE(state.session.get().session);
    EXPECT_TRUE(state.session.get().session->is_local());
    EXPECT_EQ(error_text(velmar_lib::create_local(state, "Боря")),
              "the local storage already exists");

    velmar_core::model::NewNode note;
    note.name = "n";
    note.role = velmar_core::model::role::document;
    // Two notes are created and one is deleted, so info must report 1. The starter nodes that come
    // with a new storage do not add to that number.
    const auto made = must(state.session.get().session->db().create_node(note));
    must(state.session.get().session->db().create_node(note));
    must(state.session.get().session->db().delete_node(made.node.id));
    const auto info = must(velmar_lib::local_info(state));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->to_json_text(), R"({"name":"Аня","notes":1,"files":0})");

    // With the session and last_server.txt both gone, open_local has to take the user's name from
    // the database and write the file again.
    state.session.set({});
    fs::remove(data / "last_server.txt");
    const velmar_lib::Restored opened = must(velmar_lib::open_local(state));
    EXPECT_EQ(opened.user.username, "Аня");
    EXPECT_EQ(read_file(data / "last_server.txt"), "local");
    // Syncing a local session has to succeed although there is no server behind it.
    const auto report = must(state.session.get().session->sync());
    (void)report;
}

TEST_F(LocalTest, CreateTakesOverAFileThatRemembersNoUser) {
    set_pin();
    {
        // The inner scope closes this session before the commands below open the same file. What
        // remains is a database with one note and no user.
        auto session = must(velmar_core::session::Session::open_local(db, std::nullopt));
        velmar_core::model::NewNode note;
        note.name = "kept";
        note.role = velmar_core::model::role::document;
        must(session->db().create_node(note));
    }
    EXPECT_FALSE(must(velmar_lib::local_info(state)).has_value()) << "no user yet";
    EXPECT_EQ(error_text(velmar_lib::open_local(state)),
              "there is no local storage on this computer");
    // A name of spaces is empty after trimming. The refusal comes before last_server.txt is
    // written, as the next check shows.
    EXPECT_EQ(error_text(velmar_lib::create_local(state, "   ")), "укажите имя");
    EXPECT_FALSE(fs::exists(data / "last_server.txt"));
    must(velmar_lib::create_local(state, "Аня"));
    const auto nodes = must(state.session.get().session->db().list_visible());
    EXPECT_EQ(nodes.size(), 3u) << "the note stays beside the two starter nodes";
}

TEST_F(LocalTest, OpeningFollowsTheEncryptionWish) {
    set_pin();
    must(velmar_lib::create_local(state, "Аня"));
    EXPECT_FALSE(state.db_key.get());
    state.session.set({});
    // This only records the wish. The file changes its form at the next open_local, which is why
    // the session is dropped first.
    must(velmar_lib::data::set_encryption(data, true));
    must(velmar_lib::open_local(state));
    ASSERT_TRUE(state.db_key.get());
    // A plain SQLite file starts with these 15 characters; an encrypted one does not.
    EXPECT_NE(read_file(db).substr(0, 15), "SQLite format 3");
}

// A second open while the current session holds the file (the storage's info, a repeated open)
// takes the file as it is; the change of form waits until no handle is left.
TEST_F(LocalTest, TheFileTheSessionHoldsIsNotReplacedWhileItIsOpen) {
    set_pin();
    must(velmar_lib::create_local(state, "Аня"));
    // A second owner keeps the database handle open even after open_local puts another session
    // into the state.
    velmar_lib::SharedSession held = state.session.get().session;
    must(velmar_lib::data::set_encryption(data, true));
    must(velmar_lib::open_local(state));
    EXPECT_EQ(read_file(db).substr(0, 15), "SQLite format 3");
    // Had the file been swapped now, the held session would go on working with a file that is no
    // longer at this path.
    EXPECT_FALSE(held->db().file_replaced());
    EXPECT_FALSE(state.db_key.get());
    // Both owners have to let go before the next open may rewrite the file: the state here and the
    // local handle below.
    state.session.set({});
    held.reset();
    must(velmar_lib::open_local(state));
    ASSERT_TRUE(state.db_key.get());
    EXPECT_NE(read_file(db).substr(0, 15), "SQLite format 3");
}

TEST_F(LocalTest, WipeRemovesTheStorageLockAndLastServer) {
    set_pin();
    must(velmar_lib::create_local(state, "Аня"));
    write_file(velmar_lib::data::sibling(db, ".restore"), "staged");
    must(velmar_lib::wipe_local(state));
    EXPECT_FALSE(state.session.get().session);
    // The database goes together with the write-ahead log, shared memory and rollback journal that
    // SQLite keeps beside it.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(velmar_lib::data::sibling(db, suffix))) << suffix;
    EXPECT_FALSE(fs::exists(data / "local-profile" / "lock.json"));
    EXPECT_TRUE(fs::is_directory(data / "local-profile"));
    EXPECT_FALSE(fs::exists(data / "last_server.txt"));
    EXPECT_TRUE(fs::exists(velmar_lib::data::sibling(db, ".restore"))) << "companions stay";
    // A wipe with nothing left to remove still succeeds, so repeating it does no harm.
    must(velmar_lib::wipe_local(state));
}

TEST_F(LocalTest, WipeKeepsAServerSession) {
    set_pin();
    must(velmar_lib::create_local(state, "Аня"));
    // The server session uses a database of its own in the same folder, so wiping the local file
    // must not touch it.
    auto server = must(velmar_core::session::Session::open_with("https://notes.example",
                                                                data / "notes-x.db", std::nullopt));
    state.session.set({server, "https://n.example|anna"});
    write_file(data / "last_server.txt", "https://notes.example|ann\n");
    must(velmar_lib::wipe_local(state));
    // The handles are compared, so the state must still hold the very same session and not a
    // reopened one.
    EXPECT_EQ(state.session.get().session, server);
    EXPECT_EQ(read_file(data / "last_server.txt"), "https://notes.example|ann\n");
    EXPECT_FALSE(fs::exists(db));
}
