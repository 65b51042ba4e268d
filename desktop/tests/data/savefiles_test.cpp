// Free names, archive member paths and the private folder of opened files, on a real disk.

#include "data/savefiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/opened_files.hpp"
#include "support/temp_dir.hpp"

namespace velmar_lib {
namespace {

namespace fs = std::filesystem;

TEST(UniqueName, TakenNamesMoveOnToTheNextCounter) {
    struct Case {
        std::vector<std::string> taken;
        std::string name;
        std::string expected;
    };
    // The counter starts at 2 and goes before the last extension only, so "archive.tar.gz" becomes
    // "archive.tar (2).gz". A leading dot starts no extension, which is why ".env" gets its
    // counter at the end.
    const std::vector<Case> cases = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report (2).pdf"},
        {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{".env"}, ".env", ".env (2)"},
        {{"README"}, "README", "README (2)"},
        {{"folder"}, "folder", "folder (2)"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps the names taken in one from pushing the counter up in
        // the next.
        velmar_test::TempDir dir;
        for (const std::string& name : c.taken) velmar_test::write_file(dir / name, "x");
        EXPECT_EQ(savefiles::unique_name(dir.path(), c.name), c.expected) << c.name;
    }
}

TEST(UniqueName, ALinkCountsByWhatItPointsTo) {
    velmar_test::TempDir dir;
    // The link's target does not exist, so unique_name takes the name for free. Creating the file
    // then finds the link in the way, and write_new_file has to move on to the next counter by
    // itself.
    fs::create_symlink(dir / "nowhere", dir / "dangling.txt");
    EXPECT_EQ(savefiles::unique_name(dir.path(), "dangling.txt"), "dangling.txt");
    // Written exclusively, the dangling link is not followed: the file goes beside it.
    auto written = savefiles::write_new_file(dir.path(), "dangling.txt", "bytes");
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    EXPECT_EQ(written.value(), "dangling (2).txt");
    // Had the write followed the link, it would have created its target here.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(WriteNewFile, NeverReplacesAndAnswersTheNameUsed) {
    velmar_test::TempDir dir;
    velmar_test::write_file(dir / "a.txt", "old");
    std::vector<std::string> names;
    // Both writes ask for the same name. The first finds "a.txt" taken and uses 2, the second
    // finds that taken too and uses 3.
    for (const char* bytes : {"one", "two"}) {
        auto written = savefiles::write_new_file(dir.path(), "a.txt", bytes);
        ASSERT_TRUE(written.ok()) << written.error().to_string();
        names.push_back(written.value());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a (2).txt", "a (3).txt"}));
    EXPECT_EQ(velmar_test::read_file(dir / "a.txt"), "old");
    EXPECT_EQ(velmar_test::read_file(dir / "a (3).txt"), "two");
    // A missing folder is not created here; the caller gets the system's error.
    auto missing = savefiles::write_new_file(dir / "no-such-folder", "a.txt", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
}

TEST(CleanRelative, ArchivePathsBecomeRelativeOrAreRefused) {
    using Parts = std::optional<std::vector<std::string>>;
    // "ж" takes 2 bytes, so 2 + 297 + 4 makes 303. The last 255 bytes are kept and the front is
    // dropped, so the extension survives.
    const std::string long_name = "ж" + std::string(297, 'a') + ".txt";  // 303 bytes
    struct Case {
        std::string path;
        Parts expected;
    };
    // Both kinds of slash separate parts, and empty and "." parts are dropped first. Each
    // remaining part then loses colons, zero bytes and outer spaces. One that is empty or ".."
    // after that refuses the whole path, so " .. " and ":" do not slip through, while " . " comes
    // too late to be dropped and stays as ".". A path with no parts left is refused as well.
    const std::vector<Case> cases = {
        {"docs/readme.txt", Parts({"docs", "readme.txt"})},
        {"docs\\readme.txt", Parts({"docs", "readme.txt"})},
        {"./a//b.txt", Parts({"a", "b.txt"})},
        {"/etc/hosts", Parts({"etc", "hosts"})},
        {"C:\\temp\\x.txt", Parts({"C", "temp", "x.txt"})},
        {std::string("a\0b/c.txt", 9), Parts({"ab", "c.txt"})},
        {" a / b.txt ", Parts({"a", "b.txt"})},
        {"a/ . /b.txt", Parts({"a", ".", "b.txt"})},
        {"../x.txt", std::nullopt},
        {"a/../x.txt", std::nullopt},
        {"a/ .. /x.txt", std::nullopt},
        {"a/:/x.txt", std::nullopt},
        {"a/ : /x.txt", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"./.", std::nullopt},
        {long_name, Parts({long_name.substr(303 - 255)})},
        {"a\nb/\x1b[31mred\x7f.txt", Parts({"a_b", "_[31mred_.txt"})},
        {"c1\xc2\x9b"
         "2J.txt",
         Parts({"c1_2J.txt"})},
        {"\xd0\x96.txt", Parts({"\xd0\x96.txt"})},
    };
    // Control characters become "_", including the two-byte one in the "c1" case, which turns into
    // a single "_". The last case has a byte of the same range inside an ordinary Cyrillic letter,
    // so the replacement has to work on characters and not on bytes.
    for (const Case& c : cases) EXPECT_EQ(savefiles::clean_relative(c.path), c.expected) << c.path;
    // Whole characters go: a cut inside the two bytes of "ж" drops all of it.
    const std::string cyrillic = "ж" + std::string(254, 'c');  // 256 bytes
    // The limit of 255 would cut one byte off the front and leave half a letter. Both of its bytes
    // go, which leaves 254.
    EXPECT_EQ(savefiles::clean_relative(cyrillic), Parts({std::string(254, 'c')}));
}

// A link already in the chosen folder, to a folder or a file outside it, is never written through.
TEST(WriteMember, RefusesLinksOnTheWayAndWritesBesideALinkedName) {
    velmar_test::TempDir outside;
    velmar_test::write_file(outside / "bashrc", "mine");
    velmar_test::TempDir dir;
    fs::create_symlink(outside.path(), dir / "docs");
    fs::create_symlink(outside / "bashrc", dir / "bashrc");
    // An ordinary file where a folder is needed stops a member just as a link does.
    velmar_test::write_file(dir / "plain", "a file");

    for (const std::vector<std::string>& parts :
         std::vector<std::vector<std::string>>{{"docs", "x.txt"}, {"plain", "x.txt"}}) {
        auto refused = savefiles::write_member(dir.path(), parts, "evil");
        ASSERT_FALSE(refused.ok()) << parts[0];
        // The error has to name the part that stood in the way, in guillemets, so the user can
        // find it.
        EXPECT_NE(refused.error().to_string().find("«" + parts[0] + "»"), std::string::npos)
            << refused.error().to_string();
    }
    EXPECT_FALSE(fs::exists(outside / "x.txt"));

    // A link as the last part is no reason to refuse: its name counts as taken and the member is
    // written beside it under the next counter.
    auto beside = savefiles::write_member(dir.path(), {"bashrc"}, "evil");
    ASSERT_TRUE(beside.ok()) << beside.error().to_string();
    EXPECT_EQ(beside.value(), dir / "bashrc (2)");
    EXPECT_EQ(velmar_test::read_file(outside / "bashrc"), "mine");

    // Missing folders on the way are created as the member is written.
    auto nested = savefiles::write_member(dir.path(), {"new", "deeper", "a.txt"}, "ok");
    ASSERT_TRUE(nested.ok()) << nested.error().to_string();
    EXPECT_EQ(velmar_test::read_file(dir / "new/deeper/a.txt"), "ok");
}

TEST(MakeNewFolder, ATakenNameGetsACounter) {
    velmar_test::TempDir dir;
    fs::create_directory(dir / "photos");
    // The folder is created, not just named, and the full path comes back, since the name may
    // differ from the one asked for.
    auto made = savefiles::make_new_folder(dir.path(), "photos");
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value(), dir / "photos (2)");
    EXPECT_TRUE(fs::is_directory(dir / "photos (2)"));
}

// Environment variables belong to the whole process, so the fixture puts the old XDG_RUNTIME_DIR
// back for the tests that run after it.
class OpenedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // The value is copied into a string because the pointer from getenv may not outlive the
        // setenv below.
        saved_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set is removed again, since an empty value is not the same as
        // none.
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    static mode_t mode_of(const fs::path& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    velmar_test::TempDir runtime_;
    std::optional<std::string> saved_;
};

TEST_F(OpenedFiles, GoIntoAPrivateFolderAndAreNeverExecutable) {
    const fs::path root = runtime_ / "velmar-files";
    // The folder already exists with a wider mode. private_root has to tighten it to 0700 instead
    // of refusing it or leaving it alone.
    fs::create_directory(root);
    chmod(root.c_str(), 0755);
    auto made = opened_files::private_root();
    ASSERT_TRUE(made.ok()) << made.error().to_string();
    EXPECT_EQ(made.value(), root);
    EXPECT_EQ(mode_of(root), 0700u);
    // The second text is shorter than the first, so bytes left over from the first would show.
    // Unlike write_new_file, this write replaces the file under the same name and adds no counter.
    for (const char* bytes : {"first version", "2nd"}) {
        auto path = opened_files::write(root, "node-1", "report.pdf", bytes);
        ASSERT_TRUE(path.ok()) << path.error().to_string();
        EXPECT_EQ(path.value(), root / "node-1" / "report.pdf");
        EXPECT_EQ(velmar_test::read_file(path.value()), bytes);
    }
    EXPECT_EQ(mode_of(root / "node-1"), 0700u);
    EXPECT_EQ(mode_of(root / "node-1" / "report.pdf"), 0600u);
    // Execute permission given to the file in between must be gone after the next write, so the
    // mode has to be set on existing files as well as on new ones.
    chmod((root / "node-1" / "report.pdf").c_str(), 0755);
    ASSERT_TRUE(opened_files::write(root, "node-1", "report.pdf", "x").ok());
    EXPECT_EQ(mode_of(root / "node-1" / "report.pdf"), 0600u);
}

TEST_F(OpenedFiles, APlantedLinkIsRefusedAndNotFollowed) {
    velmar_test::TempDir elsewhere;
    const fs::path root = runtime_ / "velmar-files";
    // Links are tried at three depths: here the root itself, further down the node's folder, and
    // then the file inside one.
    fs::create_directory_symlink(elsewhere.path(), root);
    auto refused = opened_files::private_root();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "the folder for opened files is not private: " + root.string());
    // Removing a symlink this way deletes the link and leaves the folder it points to.
    fs::remove(root);
    fs::create_directory(root);
    fs::create_directory_symlink(elsewhere.path(), root / "node-1");
    EXPECT_FALSE(opened_files::write(root, "node-1", "a.txt", "x").ok());
    fs::create_directory(root / "node-2");
    velmar_test::write_file(elsewhere / "target.txt", "theirs");
    fs::create_symlink(elsewhere / "target.txt", root / "node-2" / "a.txt");
    // Opening the existing name for writing would follow the link and overwrite the file outside,
    // which the next line rules out.
    EXPECT_FALSE(opened_files::write(root, "node-2", "a.txt", "ours").ok());
    EXPECT_EQ(velmar_test::read_file(elsewhere / "target.txt"), "theirs");
}

TEST_F(OpenedFiles, AreAllRemovedButNothingALinkPointsAt) {
    velmar_test::TempDir elsewhere;
    velmar_test::write_file(elsewhere / "keep.txt", "theirs");
    const fs::path root = opened_files::private_root().value();
    ASSERT_TRUE(opened_files::write(root, "node-1", "report.pdf", "decrypted").ok());
    // A removal that walked into this link would delete keep.txt in the other folder. Only the
    // link itself may go.
    fs::create_directory_symlink(elsewhere.path(), root / "node-2");
    EXPECT_TRUE(opened_files::remove_all());
    // symlink_status looks at the entry itself, so a root left as a dangling link would not pass
    // for removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(velmar_test::read_file(elsewhere / "keep.txt"), "theirs");
    EXPECT_TRUE(opened_files::remove_all());  // nothing there is nothing left

    // When the root is a link, removal reports failure and leaves the target's contents alone.
    fs::create_directory_symlink(elsewhere.path(), root);
    EXPECT_FALSE(opened_files::remove_all());
    EXPECT_EQ(velmar_test::read_file(elsewhere / "keep.txt"), "theirs");
}

TEST_F(OpenedFiles, AnotherUsersFolderIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    const fs::path root = runtime_ / "velmar-files";
    fs::create_directory(root);
    // The test runs as root here, so any other owner makes the folder foreign. Root could still
    // write into it, so the refusal has to come from comparing owners and not from a failed
    // access.
    ASSERT_EQ(chown(root.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(opened_files::private_root().ok());
}

// Only documents, pictures, media and archives go to the system opener, judged by the name and
// the bytes alike; each case is a file that went to the default program before.
TEST(OpenedFilesTypes, OnlyDocumentsPicturesMediaAndArchivesOpenDirectly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool direct;
    };
    // The literal is split after the first byte because the "E" would otherwise be read as part of
    // the hex escape. The length is given since the bytes contain zeros, at which a plain C string
    // would end.
    const std::string elf(
        "\x7f"
        "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0",
        20);
    const std::string zip("PK\x03\x04\x14\0\0\0", 8);
    // The name and the bytes both have to pass. The same zip bytes open as "letter.docx" but not
    // as "tool.jar", and "report.pdf" opens with PDF bytes but not with those of a program. Only
    // the last extension counts, so "tool.zip.jar" is a jar. Text files are looked into as well: a
    // script's first line, a launcher entry or HTML keeps "notes.txt" from opening, while an empty
    // text file is fine.
    const std::vector<Case> cases = {
        {"report.pdf", "%PDF-1.4\n", true},
        {"photo.png", "\x89PNG\r\n\x1a\n", true},
        {"photo.jpg", "\xff\xd8\xff\xe0", true},
        {"notes.txt", "hello\n", true},
        {"empty.txt", "", true},
        {"table.csv", "a,b\n1,2\n", true},
        {"letter.docx", zip, true},
        {"archive.zip", zip, true},
        {"song.mp3", "ID3\x03\0\0\0\0\0\0", true},
        {"film.mp4",
         std::string("\0\0\0\x18"
                     "ftypmp42",
                     12),
         true},
        // Programs and launchers, by name or by bytes.
        {"start.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", false},
        {"notes.txt", "[Desktop Entry]\nType=Application\nExec=sh\n", false},
        {"setup.exe", "MZ\x90", false},
        {"photo.jpg", "MZ\x90\0\3\0\0\0", false},
        {"installer.msi", "x", false},
        {"RUN.BAT", "@echo off", false},
        {"tool.jar", zip, false},
        {"tool.zip.jar", zip, false},
        {"app.AppImage", elf, false},
        {"report.pdf", elf, false},
        {"program", elf, false},
        {"install.sh", "echo hi\n", false},
        {"install", "#!/bin/sh\necho hi\n", false},
        {"notes.txt", "#!/bin/sh\nrm -rf ~\n", false},
        {"launch.jnlp", "<?xml version=\"1.0\"?><jnlp>", false},
        {"a.vbs", "MsgBox 1\n", false},
        {"a.hta", "<html>", false},
        {"a.wsf", "<job>", false},
        {"a.js", "alert(1)\n", false},
        {"a.reg", "Windows Registry Editor Version 5.00\n", false},
        {"a.ps1", "Write-Host 1\n", false},
        {"package.deb", "!<arch>\ndebian-binary   ", false},
        {"app.flatpakref", "[Flatpak Ref]\nName=x\n", false},
        {"link.url", "[InternetShortcut]\nURL=x\n", false},
        {"page.html", "<html><body>x</body></html>", false},
        {"notes.txt", "<html><script>x</script></html>", false},
        {"picture.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", false},
        {"script.py", "#!/usr/bin/python3\nprint(1)\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(opened_files::opens_directly(c.name, c.bytes), c.direct)
            << c.name << " " << c.bytes.substr(0, 12);
}

}  // namespace
}  // namespace velmar_lib
