// The computer name from the two name programs, faked by scripts on a private PATH.

#include "platform/computer_name.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace velmar_lib {
namespace {

// Replaces PATH for the whole process during each test, so the code under test finds only the
// scripts written here.
class ComputerName : public testing::CommandFixture {
protected:
    // The old value must be copied before `setenv`, since the pointer from `getenv` may no longer
    // be valid after the variable changes.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", bin_.path().c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

    // A program on the private PATH running `script` in the shell; none leaves it out.
    void program(const std::string& name, const std::optional<std::string>& script) {
        std::filesystem::path file = bin_ / name;
        // Each case starts without the script of the case before, so nullopt really means that the
        // program is absent.
        std::filesystem::remove(file);
        if (!script) return;
        // The stream is a temporary and closes at the end of this statement, so the whole script
        // is on disk before it can be started.
        std::ofstream(file) << "#!/bin/sh\n" << *script << "\n";
        chmod(file.c_str(), 0700);
    }

    velmar_test::TempDir bin_;
    std::string saved_path_;
};

TEST_F(ComputerName, ThePrettyNameThenTheHostNameThenNothing) {
    const std::string latin70(70, 'n');
    std::string cyrillic70;
    // Each "ж" takes two bytes, so a cut at 60 characters leaves 120 bytes, while the Latin name
    // is cut to 60 bytes. A limit counted in bytes would fail the Cyrillic case.
    for (int i = 0; i < 70; ++i) cyrillic70 += "ж";
    struct Case {
        const char* label;
        std::optional<std::string> pretty;  // the hostnamectl script
        std::optional<std::string> host;    // the hostname script
        std::string expected;
    };
    // The second program is asked when the first is absent, exits with an error or prints only
    // white space. Output of a failed program is ignored: "name" followed by exit 1 gives
    // "host-1". White space around a name is trimmed.
    const std::vector<Case> cases = {
        {"pretty name with its newline", "printf 'Мой ноутбук\\n'", "echo host", "Мой ноутбук"},
        {"pretty name fails", "echo name; exit 1", "echo host-1", "host-1"},
        {"pretty name blank", "printf '  \\t\\n'", "echo ' host-2 '", "host-2"},
        {"no systemd", std::nullopt, "echo host-3", "host-3"},
        {"neither", std::nullopt, std::nullopt, ""},
        {"both fail", "exit 3", "printf '\\n'; exit 0", ""},
        {"70 characters", "echo " + latin70, std::nullopt, std::string(60, 'n')},
        {"70 Cyrillic characters", "echo " + cyrillic70, std::nullopt, cyrillic70.substr(0, 120)},
        {"invalid UTF-8 replaced", "printf 'a\\377b'", std::nullopt,
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        program("hostnamectl", c.pretty);
        program("hostname", c.host);
        EXPECT_EQ(computer_name::get(), c.expected) << c.label;
    }
    program("hostname", "echo routed");
    program("hostnamectl", std::nullopt);
    EXPECT_EQ(json_of(call("computer_name")), "routed");
}

TEST_F(ComputerName, AProgramThatHangsIsGivenUpAfterTwoSeconds) {
    // One hangs with its output open, one after closing it.
    program("hostnamectl", "/bin/sleep 30");
    // Closing the output lets a reader see its end while the process still runs, so waiting for
    // the exit needs a limit too. `sleep` is called by its full path because the private PATH does
    // not contain it.
    program("hostname", "exec >&-; /bin/sleep 30");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(computer_name::get(), "");
    // The bound is below the 30 seconds of a single sleep, so passing means that neither program
    // was waited for to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(ComputerName, RunTakesArgumentsWithoutAShell) {
    program("show", "printf '%s|' \"$@\"");
    // The script prints "|" after each argument, so the output shows where arguments end: "a b"
    // stays in one piece and "$(false)" arrives as plain text. A shell in between would have split
    // or expanded them.
    EXPECT_EQ(computer_name::run("show", {"a b", "$(false)"}), "a b|$(false)|");
    EXPECT_EQ(computer_name::run("no-such-program", {}), std::nullopt);
}

}  // namespace
}  // namespace velmar_lib
