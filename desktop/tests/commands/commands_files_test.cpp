// The attached-file, thumbnail, archive and settings-file commands through the router, on a real
// database and a real disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/launcher.hpp"
#include "support/command_fixture.hpp"
#include "support/db_fixture.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_lib {
namespace {

using nlohmann::json;

class FileCommands : public testing::CommandFixture {
protected:
    void SetUp() override { sign_in(); }

    static args::Headers headers(std::optional<std::string> name, std::optional<std::string> mime,
                                 std::optional<std::string> parent = std::nullopt) {
        args::Headers out;
        if (name) out.entries.emplace_back("x-name", *name);
        if (mime) out.entries.emplace_back("x-mime", *mime);
        if (parent) out.entries.emplace_back("x-parent", *parent);
        return out;
    }
    std::int64_t nodes() { return velmar_test::query_int(db(), "SELECT count(*) FROM nodes"); }
};

TEST_F(FileCommands, AddedFilesAreNamedTypedAndPlaced) {
    const std::string sixty = std::string(55, 'a') + ".jpeg";  // 60 characters
    struct Case {
        const char* label;
        args::Headers headers;
        std::string name;     // the node's name
        std::string content;  // the full name as given
        std::string filetype;
        json parent;
    };
    const std::vector<Case> cases = {
        {"encoded Cyrillic", headers("%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82.txt", "text/plain"),
         "привет.txt", "привет.txt", "text/plain", nullptr},
        {"unencoded non-ASCII is unreadable", headers("привет.txt", "text/plain"), "file", "file",
         "text/plain", nullptr},
        {"plus and stray percent stay", headers("a+b%zz%4.png", ""), "a+b%zz%4.png", "a+b%zz%4.png",
         "image/png", nullptr},
        {"60 characters", headers(sixty, ""), sixty.substr(0, 50), sixty, "image/jpeg", nullptr},
        {"three spaces", headers("%20%20%20", "text/plain"), "file", "   ", "text/plain", nullptr},
        {"invalid UTF-8 replaced", headers("a%FF.txt", ""), "a\xEF\xBF\xBD.txt",
         "a\xEF\xBF\xBD.txt", "text/plain", nullptr},
        {"batch file with no type", headers("run.bat", ""), "run.bat", "run.bat",
         "application/octet-stream", nullptr},
        {"alias type, no extension", headers("photo", "image/jpg"), "photo", "photo", "image/jpeg",
         nullptr},
        {"empty parent is the top level", headers("a.txt", "", ""), "a.txt", "a.txt", "text/plain",
         nullptr},
        {"parent kept unlooked", headers("a.txt", "", "no-such-node"), "a.txt", "a.txt",
         "text/plain", "no-such-node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string body = std::string("bytes of ") + c.label;
        json added = json_of(call_raw("add_file", body, c.headers));
        const json& node = added["node"];
        EXPECT_EQ(node["role"], 4);
        EXPECT_EQ(node["name"], c.name);
        EXPECT_EQ(node["content"], c.content);
        EXPECT_EQ(node["metadata"]["filetype"], c.filetype);
        EXPECT_EQ(node["metadata"]["original_path"], c.content);
        EXPECT_EQ(node["parent_id"], c.parent);
        EXPECT_EQ(node["size"], body.size());
        EXPECT_TRUE(node["base_ts"].is_null());
        const std::string id = node["id"];
        EXPECT_EQ(id.rfind("local-", 0), 0u);
        EXPECT_EQ(added["url"], velmar_core::resource::placeholder_url(id));
        EXPECT_EQ(bytes_of(call("file_data", {{"id", id}})), body);
    }
}

// A session of a server account on the same kind of database: the server's rules apply.
class ServerFileCommands : public FileCommands {
protected:
    void SetUp() override {
        auto opened = velmar_core::session::Session::open_with("https://notes.example.invalid",
                                                               dir_ / "server.db", std::nullopt);
        ASSERT_TRUE(opened.ok()) << opened.error().to_string();
        session_ = opened.value();
        state_.session.set(velmar_lib::CurrentSession{session_, "server"});
    }
};

TEST_F(ServerFileCommands, RefusalsComeInOrderAndCreateNothing) {
    const std::int64_t before = nodes();
    struct Case {
        const char* label;
        std::string body;
        args::Headers headers;
        std::string text;
    };
    const std::vector<Case> cases = {
        // The size is checked before any header: this one's type would be refused too.
        {"one byte too many", std::string(20'000'001, 'x'), headers("a.exe", ""),
         "the file is larger than the 20 MB the server accepts"},
        {"program", "MZ", headers("setup.exe", ""),
         "unsupported file type: application/octet-stream"},
        {"no headers", "x", headers(std::nullopt, std::nullopt),
         "unsupported file type: application/octet-stream"},
        {"unknown type", "x", headers("a.xyz", "application/x-unknown"),
         "unsupported file type: application/x-unknown"},
        {"text document", "x", headers("a.odt", ""),
         "unsupported file type: application/octet-stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(call_raw("add_file", c.body, c.headers)), c.text) << c.label;
    EXPECT_EQ(failure_of(call("add_file", {{"name", "a.txt"}})), "expected the file as raw bytes");
    EXPECT_EQ(nodes(), before);
}

// The server's list and limit are the server's: the local storage keeps what the user adds.
TEST_F(FileCommands, TheLocalStorageKeepsAnyTypeUpToItsOwnBound) {
    for (const char* name : {"a.odt", "notes.md", "letter.rtf", "a.xyz", "setup.exe"}) {
        json added = json_of(call_raw("add_file", "x", headers(name, "")));
        EXPECT_EQ(added["node"]["name"], name);
    }
    json large =
        json_of(call_raw("add_file", std::string(20'000'001, 'x'), headers("big.mkv", "")));
    EXPECT_EQ(large["node"]["size"], 20'000'001);

    const std::int64_t before = nodes();
    EXPECT_EQ(
        failure_of(call_raw("add_file", std::string(100'000'001, 'x'), headers("huge.mkv", ""))),
        "the file is larger than the 100 MB the local storage keeps");
    EXPECT_EQ(nodes(), before);
    EXPECT_EQ(failure_of(call("add_file", {{"name", "a.txt"}})), "expected the file as raw bytes");
}

TEST_F(FileCommands, TheLargestFileIsKeptWhole) {
    std::string body(20'000'000, '\0');
    for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>(i % 251);
    json added = json_of(call_raw("add_file", body, headers("big.pdf", "application/pdf")));
    EXPECT_EQ(added["node"]["size"], 20'000'000);
    EXPECT_EQ(bytes_of(call("file_data", {{"id", added["node"]["id"]}})), body);
}

TEST_F(FileCommands, AnEmptyBodyIsAFile) {
    json added = json_of(call_raw("add_file", "", headers("empty.txt", "text/plain")));
    EXPECT_EQ(added["node"]["size"], 0);
    EXPECT_EQ(bytes_of(call("file_data", {{"id", added["node"]["id"]}})), "");
}

TEST_F(FileCommands, FileDataOfNoFileNamesIt) {
    EXPECT_EQ(failure_of(call("file_data", {{"id", "nothing"}})), "not found: nothing");
}

TEST_F(FileCommands, SaveFilesNeverReplacesAndNamesWhatItWrote) {
    velmar_test::TempDir target;
    json first = json_of(call_raw("add_file", "one", headers("report.txt", "")));
    json second = json_of(call_raw("add_file", "two", headers("report.txt", "")));
    const json ids = {first["node"]["id"], second["node"]["id"]};
    json saved = json_of(call("save_files", {{"ids", ids}, {"dir", target.path().string()}}));
    EXPECT_EQ(saved, json({"report.txt", "report (2).txt"}));
    saved = json_of(call("save_files", {{"ids", ids}, {"dir", target.path().string()}}));
    EXPECT_EQ(saved, json({"report (3).txt", "report (4).txt"}));
    EXPECT_EQ(velmar_test::read_file(target / "report.txt"), "one");
    EXPECT_EQ(velmar_test::read_file(target / "report (4).txt"), "two");
    EXPECT_EQ(json_of(call("save_files", {{"ids", json::array()}, {"dir", target.path()}})),
              json::array());

    EXPECT_EQ(failure_of(call("save_files", {{"ids", ids}, {"dir", (target / "none").string()}})),
              "folder not found");
    // The first failure ends it; what was written stays.
    velmar_test::TempDir partial;
    EXPECT_EQ(
        failure_of(call("save_files", {{"ids", {ids[0], "nothing"}}, {"dir", partial.path()}})),
        "file not found");
    EXPECT_TRUE(std::filesystem::exists(partial / "report.txt"));
}

TEST_F(FileCommands, OpenFileWritesAPrivateCopyAndRefusesWhatCouldBeAProgram) {
    auto owned = std::make_unique<launcher::Recorder>();
    launcher::Recorder& recorder = *owned;
    launcher::use(std::move(owned));
    velmar_test::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    json added = json_of(call_raw("add_file", "%PDF-1.4", headers("Отчёт.pdf", "application/pdf")));
    // The name travelled unencoded, so it is "file"; the disk name follows the node.
    const std::string id = added["node"]["id"];
    EXPECT_TRUE(json_of(call("open_file", {{"id", id}})).is_null());
    EXPECT_TRUE(json_of(call("open_file", {{"id", id}})).is_null());
    const auto path = runtime / "velmar-files" / id / "file";
    EXPECT_EQ(velmar_test::read_file(path), "%PDF-1.4");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::vector<std::string> opened = recorder.files();
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[opened.size() - 1], path.string());
    EXPECT_EQ(opened[opened.size() - 2], path.string());

    // A script under a document's name, and a program whose name shows as «Счётtab.pdf».
    const std::string refused = "this type of file is not opened directly: it could be a program";
    json script = json_of(call_raw("add_file", "#!/bin/sh\nrm -rf ~\n", headers("report.pdf", "")));
    EXPECT_EQ(failure_of(call("open_file", {{"id", script["node"]["id"]}})), refused);
    json shown = json_of(
        call_raw("add_file", "@echo off", headers("%D0%A1%D1%87%D1%91%D1%82%E2%80%AEfdp.bat", "")));
    EXPECT_EQ(failure_of(call("open_file", {{"id", shown["node"]["id"]}})), refused);
    EXPECT_EQ(recorder.files().size(), opened.size());

    // Shown in its folder instead, under a name without the controls.
    const std::string shown_id = shown["node"]["id"];
    const json placed = json_of(call("place_file", {{"id", shown_id}}));
    EXPECT_EQ(placed, (runtime / "velmar-files" / shown_id / "Счётfdp.bat").string());
    EXPECT_EQ(velmar_test::read_file(placed.get<std::string>()), "@echo off");
    EXPECT_EQ(recorder.files().size(), opened.size());
    EXPECT_EQ(failure_of(call("open_file", {{"id", "nothing"}})), "file not found");
    unsetenv("XDG_RUNTIME_DIR");
}

// The thumb_get answer: kind code, MIME length, MIME, data.
std::string layout(char code, const std::string& mime, const std::string& data) {
    return std::string(1, code) + static_cast<char>(mime.size()) + mime + data;
}

TEST_F(FileCommands, ThumbnailsComeBackInTheirByteLayout) {
    auto put = [&](const std::string& id, const std::string& version, const std::string& kind,
                   const std::string& mime, const std::string& data) {
        args::Headers h;
        h.entries = {{"x-id", id}, {"x-version", version}, {"x-kind", kind}, {"x-mime", mime}};
        return call_raw("thumb_put", data, h);
    };
    auto get = [&](const std::string& id, const std::string& version) {
        return bytes_of(call("thumb_get", {{"id", id}, {"version", version}}));
    };
    EXPECT_TRUE(json_of(put("f1", "1:10:1", "image", "image/png", "0123456789")).is_null());
    const std::string image = get("f1", "1:10:1");
    EXPECT_EQ(image.size(), 21u);
    EXPECT_EQ(image, layout(1, "image/png", "0123456789"));
    EXPECT_EQ(get("f1", "2:10:1"), "");
    EXPECT_EQ(get("f1", "1:10:1"), image);  // a miss under another version changes nothing

    json_of(put("f2", "v", "none", "", ""));
    EXPECT_EQ(get("f2", "v"), std::string("\x04\x00", 2));
    json_of(put("f3", "v", "text", "", "[\"line\"]"));
    EXPECT_EQ(get("f3", "v"), layout(2, "", "[\"line\"]"));
    json_of(put("f%2F4", "v%201", "table", "", "[]"));
    EXPECT_EQ(get("f/4", "v 1"), layout(3, "", "[]"));
    const std::string long_mime(300, 'm');
    json_of(put("f5", "v", "image", long_mime, "d"));
    EXPECT_EQ(get("f5", "v"), std::string(1, 1) + '\xff' + long_mime.substr(0, 255) + "d");

    for (const char* kind : {"Image", "", "picture"})
        EXPECT_EQ(failure_of(put("f6", "v", kind, "", "x")), "unknown thumbnail kind") << kind;
    EXPECT_EQ(failure_of(call("thumb_put", {{"id", "f6"}})), "expected the thumbnail as raw bytes");
}

TEST_F(FileCommands, TheThumbnailCacheReportsClearsAndTakesItsLimit) {
    EXPECT_EQ(json_of(call("thumb_cache_info")),
              json({{"count", 0}, {"bytes", 0}, {"limit_mb", 200}}));
    json added = json_of(call_raw("add_file", "x", headers("a.png", "")));
    const std::string id = added["node"]["id"];
    ASSERT_TRUE(db().thumb_put(id, "v", {"image", "image/png", std::string(100, 'p')}).ok());
    ASSERT_TRUE(db().thumb_put("gone-file", "v", {"text", "", "[]"}).ok());
    // The thumbnail of a file that is not there is dropped when counted.
    EXPECT_EQ(json_of(call("thumb_cache_info")),
              json({{"count", 1}, {"bytes", 100}, {"limit_mb", 200}}));
    EXPECT_TRUE(json_of(call("thumb_cache_clear")).is_null());
    EXPECT_EQ(json_of(call("thumb_cache_info"))["count"], 0);

    struct Case {
        std::int64_t mb;
        std::int64_t stored;
    };
    for (Case c : {Case{0, 10}, Case{-5, 10}, Case{100'000, 5000}, Case{64, 64}}) {
        EXPECT_TRUE(json_of(call("thumb_cache_limit", {{"mb", c.mb}})).is_null());
        EXPECT_EQ(json_of(call("thumb_cache_info"))["limit_mb"], c.stored) << c.mb;
    }
}

TEST_F(FileCommands, NativeThumbnailsNeedTheFile) {
    EXPECT_EQ(failure_of(call("file_native_thumb", {{"id", "nothing"}})), "file not found");
    // No thumbnailer takes this type: an empty answer, not an error.
    json added = json_of(call_raw("add_file", "@echo off", headers("run.bat", "")));
    EXPECT_EQ(bytes_of(call("file_native_thumb", {{"id", added["node"]["id"]}})), "");
}

class ArchiveCommands : public testing::CommandFixture {
protected:
    Outcome extract(std::optional<std::string> dir, std::optional<std::string> path,
                    const std::string& bytes = "member") {
        args::Headers h;
        if (dir) h.entries.emplace_back("x-dir", *dir);
        if (path) h.entries.emplace_back("x-path", *path);
        return call_raw("extract_file", bytes, h);
    }
    velmar_test::TempDir target_;
};

constexpr const char* kUnsafe = "небезопасный путь в архиве (например, с «..»): файл пропущен";

TEST_F(ArchiveCommands, MembersLandUnderCleanedPathsWithoutASession) {
    const std::string dir = target_.path().string();
    struct Case {
        std::string path;
        std::string written;  // relative to the folder
    };
    const std::vector<Case> cases = {
        {"docs/readme.txt", "docs/readme.txt"},
        {"docs%5Creadme.txt", "docs/readme (2).txt"},
        {"./a//b.txt", "a/b.txt"},
        {"/etc/hosts", "etc/hosts"},
        {"C:%5Ctemp%5Cx.txt", "C/temp/x.txt"},
        {"%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/%D1%84.txt", "папка/ф.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_of(extract(dir, c.path)), (target_ / c.written).string()) << c.path;
    EXPECT_EQ(velmar_test::read_file(target_ / "docs/readme (2).txt"), "member");

    for (const char* refused : {"../x.txt", "a/%20..%20/x.txt", "a/:/x.txt", "", "/", "./.", " . "})
        EXPECT_EQ(failure_of(extract(dir, std::string(refused))), kUnsafe) << refused;
    EXPECT_EQ(failure_of(extract(dir, std::nullopt)), kUnsafe);
    EXPECT_EQ(failure_of(extract((target_ / "none").string(), "a.txt")), "folder not found");
    EXPECT_EQ(failure_of(extract(std::nullopt, "a.txt")), "folder not found");
    EXPECT_EQ(failure_of(call("extract_file", {{"dir", dir}})), "expected the file as raw bytes");
    EXPECT_FALSE(std::filesystem::exists(target_.path().parent_path() / "x.txt"));
}

TEST_F(ArchiveCommands, ExtractFolderMakesAFreeSafeFolder) {
    const std::string dir = target_.path().string();
    EXPECT_EQ(json_of(call("extract_folder", {{"dir", dir}, {"name", "photos"}})),
              (target_ / "photos").string());
    EXPECT_EQ(json_of(call("extract_folder", {{"dir", dir}, {"name", "photos"}})),
              (target_ / "photos (2)").string());
    EXPECT_EQ(json_of(call("extract_folder", {{"dir", dir}, {"name", ""}})),
              (target_ / "file").string());
    EXPECT_EQ(json_of(call("extract_folder", {{"dir", dir}, {"name", "../a/b"}})),
              (target_ / "_a_b").string());
    EXPECT_TRUE(std::filesystem::is_directory(target_ / "photos (2)"));
    EXPECT_EQ(failure_of(call("extract_folder", {{"dir", dir + "/none"}, {"name", "x"}})),
              "folder not found");
}

TEST_F(ArchiveCommands, SettingsFilesAreReadAndWrittenAsText) {
    const std::string path = (target_ / "settings.json").string();
    EXPECT_TRUE(
        json_of(call("write_text_file", {{"path", path}, {"text", "{\"тема\":1}"}})).is_null());
    EXPECT_EQ(json_of(call("read_text_file", {{"path", path}})), "{\"тема\":1}");
    EXPECT_TRUE(json_of(call("write_text_file", {{"path", path}, {"text", "short"}})).is_null());
    EXPECT_EQ(json_of(call("read_text_file", {{"path", path}})), "short");

    velmar_test::write_file(target_ / "limit.json", std::string(1'000'000, 'a'));
    EXPECT_EQ(json_of(call("read_text_file", {{"path", (target_ / "limit.json").string()}})),
              std::string(1'000'000, 'a'));
    velmar_test::write_file(target_ / "over.json", std::string(1'000'001, 'a'));
    EXPECT_EQ(failure_of(call("read_text_file", {{"path", (target_ / "over.json").string()}})),
              "файл слишком большой для файла настроек");
    velmar_test::write_file(target_ / "latin1.json", "caf\xe9");
    EXPECT_EQ(failure_of(call("read_text_file", {{"path", (target_ / "latin1.json").string()}})),
              "stream did not contain valid UTF-8");
    EXPECT_EQ(failure_of(call("read_text_file", {{"path", (target_ / "none.json").string()}})),
              "No such file or directory (os error 2)");
    const std::string nested = (target_ / "no-folder" / "s.json").string();
    EXPECT_EQ(failure_of(call("write_text_file", {{"path", nested}, {"text", "x"}})),
              "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(target_ / "no-folder"));
}

// A pipe or device chosen as the settings file must not hold the main thread, with or without
// someone reading at the other end.
TEST_F(ArchiveCommands, SettingsAreWrittenOnlyToRegularFiles) {
    const std::filesystem::path fifo = target_ / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = std::string(velmar_core::transfer::kNotRegularFile);
    EXPECT_EQ(failure_of(call("write_text_file", {{"path", fifo.string()}, {"text", "x"}})),
              refused);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(failure_of(call("write_text_file", {{"path", fifo.string()}, {"text", "x"}})),
              refused);
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was sent down the pipe
    ::close(reader);
    EXPECT_EQ(failure_of(call("write_text_file", {{"path", "/dev/null"}, {"text", "x"}})), refused);
}

// Nor read from one: a pipe without a writer is refused at once instead of read as empty, a
// folder keeps the system's word, and a link the user chose is followed.
TEST_F(ArchiveCommands, SettingsAreReadOnlyFromRegularFiles) {
    const std::filesystem::path fifo = target_ / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failure_of(call("read_text_file", {{"path", fifo.string()}})),
              "No such device or address (os error 6)");
    EXPECT_EQ(failure_of(call("read_text_file", {{"path", target_.path().string()}})),
              "Is a directory (os error 21)");
    velmar_test::write_file(target_ / "real.json", "{}");
    std::filesystem::create_symlink(target_ / "real.json", target_ / "link.json");
    EXPECT_EQ(json_of(call("read_text_file", {{"path", (target_ / "link.json").string()}})), "{}");
}

class FileCommandsSignedOut : public testing::CommandFixture {};

TEST_F(FileCommandsSignedOut, NeedASessionAfterTheirOwnChecks) {
    args::Headers text;
    text.entries.emplace_back("x-name", "a.txt");
    EXPECT_EQ(failure_of(call_raw("add_file", "x", text)), "not signed in");
    // Which type and size rules apply depends on the storage, so no file is judged without one.
    args::Headers exe;
    exe.entries.emplace_back("x-name", "a.exe");
    EXPECT_EQ(failure_of(call_raw("add_file", "x", exe)), "not signed in");
    EXPECT_EQ(failure_of(call("file_data", {{"id", "x"}})), "not signed in");
    // The thumbnail's kind is checked before the session.
    args::Headers no_kind;
    EXPECT_EQ(failure_of(call_raw("thumb_put", "x", no_kind)), "unknown thumbnail kind");
    args::Headers image;
    image.entries.emplace_back("x-kind", "image");
    EXPECT_EQ(failure_of(call_raw("thumb_put", "x", image)), "not signed in");
    for (const char* name : {"open_file", "file_native_thumb"})
        EXPECT_EQ(failure_of(call(name, {{"id", "x"}})), "not signed in") << name;
    EXPECT_EQ(failure_of(call("save_files", {{"ids", json::array()}, {"dir", "/"}})),
              "not signed in");
    EXPECT_EQ(failure_of(call("thumb_get", {{"id", "x"}, {"version", "v"}})), "not signed in");
    for (const char* name : {"thumb_cache_info", "thumb_cache_clear"})
        EXPECT_EQ(failure_of(call(name)), "not signed in") << name;
    EXPECT_EQ(failure_of(call("thumb_cache_limit", {{"mb", 10}})), "not signed in");
}

}  // namespace
}  // namespace velmar_lib
