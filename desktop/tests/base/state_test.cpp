/*
 * Checks where the data folder is made, its mode and its failure text, then the state shared by
 * the commands. The folder tests take their paths from the DataHome fixture and change the
 * environment or the disk before calling data_dir. The AppState tests each build their own state,
 * so no session or setting carries over from one to the next.
 */
#include "base/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/data_home.hpp"
#include "support/temp_dir.hpp"

namespace {

using velmar_lib::AppState;
using velmar_test::TempDir;
using velmar_test::write_file;

// st_mode also holds the file type; the mask keeps the permission bits with setuid, setgid and
// sticky, so a plain private folder reads as 0700. If stat fails, the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

using velmar_test::DataHome;

TEST_F(DataHome, DataDirIsCreatedWithItsParentsAndClosedToOthers) {
    auto dir = velmar_lib::data_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().to_string();
    EXPECT_EQ(*dir, app_dir());
    EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST_F(DataHome, AnExistingOpenDataDirIsClosed) {
    std::filesystem::create_directories(app_dir());
    // The mode is set by chmod after creation because the umask limits what create_directories can
    // grant.
    chmod(app_dir().c_str(), 0777);
    ASSERT_TRUE(velmar_lib::data_dir().ok());
    EXPECT_EQ(mode_of(app_dir()), 0700u);
}

TEST_F(DataHome, WithoutAnAbsoluteXdgDataHomeTheFolderIsUnderHome) {
    // A relative path must not be taken as the data home; the unset variable is tried after the
    // loop.
    for (const char* xdg : {"", "relative/share"}) {
        setenv("XDG_DATA_HOME", xdg, 1);
        auto dir = velmar_lib::data_dir();
        ASSERT_TRUE(dir.ok()) << dir.error().to_string();
        EXPECT_EQ(*dir, home_.path() / ".local" / "share" / "app.velmar.desktop") << xdg;
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(*velmar_lib::data_dir(), home_.path() / ".local" / "share" / "app.velmar.desktop");
}

TEST_F(DataHome, DataDirFailsWithTheIoText) {
    // A regular file with the folder's name makes the creation fail. Only "(os error " is matched
    // below, so the test does not depend on the error number.
    write_file(home_ / "share", "a file where a folder should be");
    auto dir = velmar_lib::data_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_NE(dir.error().to_string().find("(os error "), std::string::npos)
        << dir.error().to_string();
}

TEST(AppState, StartsEmpty) {
    AppState state;
    EXPECT_EQ(velmar_lib::current(state).error().to_string(), "not signed in");
    EXPECT_EQ(velmar_lib::local_session(state).error().to_string(), "not signed in");
    EXPECT_FALSE(state.last_sync.get().has_value());
    EXPECT_FALSE(state.pending_login.get().has_value());
    EXPECT_FALSE(state.db_key.get().has_value());
    EXPECT_FALSE(state.migration.get().has_value());
    EXPECT_EQ(state.sync_interval_secs.load(), 0u);
    EXPECT_FALSE(state.sync_paused.load());
}

TEST(AppState, LocalSessionNeedsTheLocalStorage) {
    TempDir dir;
    AppState state;
    auto server = velmar_core::session::Session::open_with("https://n.example",
                                                           dir / "notes-server.db", std::nullopt);
    ASSERT_TRUE(server.ok()) << server.error().to_string();
    state.session.set({*server, "https://notes.example|anna"});
    // Compares the raw pointers: current hands out the stored session itself, not another one. The
    // same session is then refused by local_session, since it belongs to a server.
    EXPECT_EQ(velmar_lib::current(state)->get(), server->get());
    EXPECT_EQ(velmar_lib::local_session(state).error().to_string(),
              "the local storage is not open");

    auto local = velmar_core::session::Session::open_local(dir / "notes-local.db", std::nullopt);
    ASSERT_TRUE(local.ok()) << local.error().to_string();
    // set replaces the server session directly; no sign-out is needed in between.
    state.session.set({*local, "local"});
    EXPECT_EQ(velmar_lib::local_session(state)->get(), local->get());

    // Signing out takes the session; a command still holding it keeps it.
    velmar_lib::SharedSession held = *velmar_lib::current(state);
    state.session.take();
    EXPECT_EQ(velmar_lib::current(state).error().to_string(), "not signed in");
    EXPECT_TRUE(held->is_local());
}

TEST(AppState, SyncSettingsAreStored) {
    AppState state;
    velmar_lib::set_sync_interval(state, 300);
    velmar_lib::set_sync_paused(state, true);
    EXPECT_EQ(state.sync_interval_secs.load(), 300u);
    EXPECT_TRUE(state.sync_paused.load());
    // Going from 300 back to 0 shows that 0 is stored like any other interval and not ignored.
    velmar_lib::set_sync_interval(state, 0);
    EXPECT_EQ(state.sync_interval_secs.load(), 0u);
}

TEST(Err, IsTheDisplayText) {
    EXPECT_EQ(velmar_lib::err(velmar_core::error::Error::not_signed_in()), "not signed in");
    // A system error code gets its number appended in this form; EACCES is 13 on Linux. The
    // application's own error above has no such suffix.
    EXPECT_EQ(velmar_lib::err(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
}

}  // namespace
