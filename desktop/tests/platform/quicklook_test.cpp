// System thumbnails through freedesktop thumbnailers: a fake entry and script in the user's data
// folder, and the system's own for pictures.

#include "platform/quicklook.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velmar_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 2x2 PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02"
    "\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41"
    "\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\xf0\x1f\x8c\x80\x18\x00\x1d\xf0\x03\xfd\xd3\xd0"
    "\x7d\x26\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

// GLib reads the data folders once per process: they are set before its first look and stay.
// The work folders go to a temporary folder of the test's own, so that leftovers show.
struct Folders {
    // Holds the thumbnailer entry and its script, and the files that tests plant as the user's
    // own. Those must not go into `tmp`, which every test expects to find empty at its end.
    velmar_test::TempDir data_home;
    velmar_test::TempDir tmp;
    Folders() {
        setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
        setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
        setenv("TMPDIR", tmp.path().c_str(), 1);
        fs::create_directories(data_home / "thumbnailers");
        // The stream is a temporary, so the entry is closed and on disk when this statement ends.
        // Its Exec line fixes the script's arguments: $1 is the input's URI, $2 the output path,
        // $3 the size and $4 the input path.
        std::ofstream(data_home / "thumbnailers" / "velmar-test.thumbnailer")
            << "[Thumbnailer Entry]\nTryExec=/bin/sh\nExec=" << script().string()
            << " %u %o %s %i\nMimeType=text/plain;\n";
    }
    fs::path script() const { return data_home / "draw.sh"; }
};

Folders& folders() {
    // Built on the first call, which SetUp makes before a test body can ask for a thumbnail. The
    // folders then live until the process exits, so all tests share them.
    static Folders instance;
    return instance;
}

class Quicklook : public ::testing::Test {
protected:
    void SetUp() override { folders(); }
    // Whatever the thumbnailer did, no work folder may be left behind, so this check applies to
    // each test in the fixture.
    void TearDown() override { EXPECT_TRUE(fs::is_empty(folders().tmp.path())); }

    // The fake thumbnailer runs `body` with $2 the output path. It is confined, so what it saw
    // comes back in its picture, after the four bytes that make it one.
    static void thumbnailer(const std::string& body) {
        // Opening the file truncates it, so each call replaces the previous script while the
        // registered entry stays the same. The stream closes at the end of the statement, before
        // the script can be run.
        std::ofstream(folders().script()) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(folders().script(), fs::perms::owner_all);
    }
    // Opens a shell group that the caller must close with `} > "$2"`. It prints the four PNG bytes
    // and a newline, then each argument on a line of its own.
    static constexpr const char* kReport = "{ printf '\\211PNG\\n'; printf '%s\\n' \"$@\"; ";
    static std::vector<std::string> reported(const std::string& picture) {
        // Skips the five bytes that kReport prints first: \211, P, N, G and the newline. A shorter
        // picture would make substr throw.
        std::istringstream in(picture.substr(5));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Writes bytes as escapes for the shell's printf, so quotes, percent signs and zero bytes pass
    // through the script unharmed. Three digits each keep a following digit from being read as
    // part of the escape: 0x89 becomes \211 and 0x00 becomes \000.
    static std::string octal(const std::string& bytes) {
        std::string out;
        char buffer[8];
        // Unsigned, because a negative char would be widened before printing and give far more
        // than three octal digits.
        for (unsigned char c : bytes) {
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
        return out;
    }
};

TEST_F(Quicklook, AcceptsOnlyAPictureThatLooksLikeAPng) {
    struct Case {
        const char* label;
        std::string body;
        std::optional<std::string> expected;
    };
    // The size limit is tested on both sides: \211PNG1234 is 8 bytes and refused, \211PNG12345 is
    // 9 and accepted. The "exit 1" row writes a good picture, so only the exit status can be the
    // reason for its refusal.
    const std::vector<Case> cases = {
        {"a PNG", "printf '" + octal(kPng) + "' > \"$2\"", kPng},
        {"exit 1", "printf '" + octal(kPng) + "' > \"$2\"; exit 1", std::nullopt},
        {"no output", "exit 0", std::nullopt},
        {"8 bytes", "printf '\\211PNG1234' > \"$2\"", std::nullopt},
        {"9 bytes, only the first four tested", "printf '\\211PNG12345' > \"$2\"",
         std::string("\x89PNG12345")},
        {"not a PNG", "printf 'GIF89a-----' > \"$2\"", std::nullopt},
    };
    for (const Case& c : cases) {
        thumbnailer(c.body);
        EXPECT_EQ(quicklook::thumbnail("notes.txt", "hello"), c.expected) << c.label;
        // Checked here as well as in TearDown, so that a leftover is reported with the case that
        // caused it.
        EXPECT_TRUE(fs::is_empty(folders().tmp.path())) << c.label;
    }
}

TEST_F(Quicklook, HandsTheFileAsAUriTheOutputAndTheSize) {
    thumbnailer(std::string(kReport) + "} > \"$2\"");
    // text/x-csrc is a kind of text/plain: the entry covers it through its parent.
    std::optional<std::string> picture = quicklook::thumbnail("мой файл.c", "int main;");
    ASSERT_TRUE(picture.has_value());
    std::vector<std::string> args = reported(*picture);
    ASSERT_EQ(args.size(), 4u);
    // The name in percent-encoded UTF-8: each Cyrillic letter gives two bytes, such as %D0%BC for
    // the first, the space gives %20, and the dot and the c stay as they are.
    const std::string uri_end = "/%D0%BC%D0%BE%D0%B9%20%D1%84%D0%B0%D0%B9%D0%BB.c";
    EXPECT_EQ(args[0].rfind("file:///", 0), 0u) << args[0];
    EXPECT_EQ(args[0].substr(args[0].size() - uri_end.size()), uri_end);
    EXPECT_EQ(fs::path(args[1]).filename(), "мой файл.c.png");
    // The output has a folder of its own, "out", apart from the input.
    EXPECT_EQ(fs::path(args[1]).parent_path().filename(), "out");
    EXPECT_EQ(args[2], "512");
    EXPECT_EQ(fs::path(args[3]).filename(), "мой файл.c");
    // The folder that holds the input carries the process id in its name, so two running programs
    // do not share a prefix.
    const std::string work = fs::path(args[3]).parent_path().filename().string();
    EXPECT_EQ(work.rfind("velmar-ql-" + std::to_string(getpid()) + "-", 0), 0u) << work;
}

// A thumbnailer run on a file crafted against it: it reads its input, and nothing else of the
// user's, reaches no address, and sees none of the user's environment.
TEST_F(Quicklook, AThumbnailerIsConfinedToItsInputAndOutput) {
    const fs::path secret = folders().data_home / "secret.key";
    std::ofstream(secret) << "PRIVATE-KEY-BYTES";
    setenv("VELMAR_TEST_TOKEN", "token-in-the-environment", 1);
    // Non-blocking, so that the accept at the end returns at once when nobody has connected.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so the kernel picks a free one, and getsockname below reads
    // which.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // Each attempt leaves a word for either result, and error output goes into the picture too.
    // The /dev/tcp path is a feature of bash, hence the inner bash.
    thumbnailer(std::string(kReport) + "cat \"$4\"; echo; cat '" + secret.string() +
                "' || echo no-secret; env; bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + port +
                "' && echo connected || echo no-network; } > \"$2\" 2>&1");
    std::optional<std::string> picture = quicklook::thumbnail("notes.txt", "the input");
    // Removed before the first assertion that can leave the test, so the variable does not stay
    // set for later tests.
    unsetenv("VELMAR_TEST_TOKEN");
    ASSERT_TRUE(picture.has_value());
    EXPECT_NE(picture->find("the input"), std::string::npos) << *picture;
    EXPECT_NE(picture->find("no-secret"), std::string::npos) << *picture;
    EXPECT_EQ(picture->find("PRIVATE-KEY-BYTES"), std::string::npos) << *picture;
    EXPECT_NE(picture->find("HOME=/tmp\n"), std::string::npos) << *picture;
    EXPECT_EQ(picture->find("token-in-the-environment"), std::string::npos) << *picture;
    EXPECT_EQ(picture->find("XDG_DATA_HOME"), std::string::npos) << *picture;
    EXPECT_NE(picture->find("no-network"), std::string::npos) << *picture;
    // The listener's own view: no connection is waiting, whatever the script reported.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    close(listener);
}

TEST_F(Quicklook, AThumbnailerThatWritesOutsideItsOutputLeavesNothing) {
    const fs::path outside = folders().data_home / "planted";
    // The commands are joined by a semicolon, so the picture is still written when the first one
    // fails. The call succeeds and only the stray file is missing.
    thumbnailer("echo x > '" + outside.string() + "'; printf '" + octal(kPng) + "' > \"$2\"");
    EXPECT_EQ(quicklook::thumbnail("notes.txt", "hello"), kPng);
    EXPECT_FALSE(fs::exists(outside));
}

// A taken-over thumbnailer leaves something else than a picture at its output: the host reads
// only a small regular file there, never through a link, and never waits on a pipe.
TEST_F(Quicklook, TheOutputIsReadOnlyAsASmallRegularFile) {
    // This file and the huge one begin with a real PNG, so a link to them cannot be refused merely
    // for its first bytes.
    const fs::path secret = folders().data_home / "private.png";
    std::ofstream(secret) << kPng << "PRIVATE-PICTURE";
    const fs::path huge = folders().data_home / "huge.png";
    std::ofstream(huge) << kPng;
    // Grows the file to 134217728 bytes, filled with zeros after the picture.
    fs::resize_file(huge, 128u << 20);
    struct Case {
        const char* label;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a link to a picture of the user's", "ln -s '" + secret.string() + "' \"$2\""},
        {"a link to a huge file", "ln -s '" + huge.string() + "' \"$2\""},
        {"a link to an endless device", "ln -s /dev/zero \"$2\""},
        {"a pipe", "mkfifo \"$2\""},
        {"a folder", "mkdir \"$2\""},
        {"a huge picture", "printf '" + octal(kPng) + "' > \"$2\"; truncate -s 128M \"$2\""},
    };
    for (const Case& c : cases) {
        thumbnailer(c.body);
        EXPECT_EQ(quicklook::thumbnail("notes.txt", "hello"), std::nullopt) << c.label;
        EXPECT_TRUE(fs::is_empty(folders().tmp.path())) << c.label;
    }
    // The counterpart to the huge case: the same picture padded to 1048576 bytes is accepted
    // whole, so the size limit lies somewhere from 1 MiB up to below 128 MiB.
    thumbnailer("printf '" + octal(kPng) + "' > \"$2\"; truncate -s 1M \"$2\"");
    std::optional<std::string> large = quicklook::thumbnail("notes.txt", "hello");
    ASSERT_TRUE(large.has_value()) << "a picture of a size a thumbnail may have";
    EXPECT_EQ(large->size(), 1u << 20);
    fs::remove(secret);
    fs::remove(huge);
}

TEST_F(Quicklook, AThumbnailerPastItsTimeIsKilled) {
    // The background sleep is a second process, which would outlive the script if only the shell
    // were killed.
    thumbnailer("sleep 30 & sleep 30; printf '" + octal(kPng) + "' > \"$2\"");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(quicklook::thumbnail("notes.txt", "hello", 1s), std::nullopt);
    // Well above the one second allowed, for slow machines, yet below the 30 seconds that waiting
    // for either sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(Quicklook, AFileNoThumbnailerTakesGivesNothing) {
    // The length is given because the text starts with a zero byte and would otherwise be empty.
    EXPECT_EQ(quicklook::thumbnail("data.bin", std::string("\0\1\2\3", 4)), std::nullopt);
}

TEST_F(Quicklook, TheSystemsThumbnailersDrawPicturesAndSvg) {
    if (!fs::exists("/usr/share/thumbnailers/librsvg.thumbnailer"))
        GTEST_SKIP() << "librsvg2-common and libgdk-pixbuf2.0-bin are not installed";
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"dot.png", kPng},
             {"box.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
              "<rect width='40' height='20' fill='red'/></svg>"},
         }) {
        std::optional<std::string> picture = quicklook::thumbnail(name, bytes);
        ASSERT_TRUE(picture.has_value()) << name;
        // The drawn picture may differ from the source in size and encoding, so only the
        // eight-byte PNG signature is compared.
        EXPECT_EQ(picture->substr(0, 8), kPng.substr(0, 8)) << name;
    }
}

}  // namespace
}  // namespace velmar_lib
