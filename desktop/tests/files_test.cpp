// add_file and file_data through the router, on a real database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "support/db_fixture.hpp"
#include "velmar_core/resource.hpp"

namespace velmar_lib {
namespace {

using nlohmann::json;

// Runs with a signed-in session, so the commands get past the session check and a refusal comes
// from their own rules.
class FileCommands : public testing::CommandFixture {
protected:
    void SetUp() override { sign_in(); }

    // A nullopt leaves the header out, while an empty string sends it with an empty value. The
    // cases need both, since an empty type or parent is a valid request.
    static args::Headers headers(std::optional<std::string> name, std::optional<std::string> mime,
                                 std::optional<std::string> parent = std::nullopt) {
        args::Headers out;
        if (name) out.entries.emplace_back("x-name", *name);
        if (mime) out.entries.emplace_back("x-mime", *mime);
        if (parent) out.entries.emplace_back("x-parent", *parent);
        return out;
    }
    // Counting rows before and after a refused call shows whether it left a node behind.
    std::int64_t nodes() { return velmar_test::query_int(db(), "SELECT count(*) FROM nodes"); }
};

TEST_F(FileCommands, AddedFilesAreNamedTypedAndPlaced) {
    const std::string sixty = std::string(55, 'a') + ".jpeg";  // 60 characters
    struct Case {
        const char* label;
        args::Headers headers;
        // The name is cut to 50 characters while `content` keeps all of it: the 60-character name,
        // 55 letters and ".jpeg", is shown as its first 50 letters.
        std::string name;     // the node's name
        std::string content;  // the full name as given
        std::string filetype;
        json parent;
    };
    // Names arrive percent-encoded. A broken escape such as "%zz" or "%4." stays as typed, "+" is
    // not turned into a space, and a decoded byte that is not UTF-8 becomes U+FFFD. A raw
    // non-ASCII header cannot be read and gives "file". A blank name is also shown as "file", but
    // its three spaces stay in `content`. With an empty type the extension decides. "run.bat" is
    // accepted as application/octet-stream, the type named when "setup.exe" is refused below, so
    // that type alone does not cause a refusal.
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
        // Each case has its own bytes, so reading back another case's file would fail the
        // comparison.
        const std::string body = std::string("bytes of ") + c.label;
        json added = json_of(call_raw("add_file", body, c.headers));
        const json& node = added["node"];
        EXPECT_EQ(node["role"], 4);
        EXPECT_EQ(node["name"], c.name);
        EXPECT_EQ(node["content"], c.content);
        EXPECT_EQ(node["metadata"]["filetype"], c.filetype);
        EXPECT_EQ(node["metadata"]["original_path"], c.content);
        // A missing and an empty parent header both give null. Any other value is stored without
        // looking the node up, so the parent may not exist.
        EXPECT_EQ(node["parent_id"], c.parent);
        EXPECT_EQ(node["size"], body.size());
        EXPECT_TRUE(node["base_ts"].is_null());
        const std::string id = node["id"];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(id.rfind("local-", 0), 0u);
        EXPECT_EQ(added["url"], velmar_core::resource::placeholder_url(id));
        EXPECT_EQ(bytes_of(call("file_data", {{"id", id}})), body);
    }
}

TEST_F(FileCommands, RefusalsComeInOrderAndCreateNothing) {
    // Taken before the table runs and compared once at the end, so a node created by any of the
    // refused calls shows up.
    const std::int64_t before = nodes();
    struct Case {
        const char* label;
        std::string body;
        args::Headers headers;
        std::string text;
    };
    // With neither name nor type there is nothing to derive a type from, so the result is
    // application/octet-stream and a refusal. An unknown type that was given is repeated in the
    // message as sent.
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(call_raw("add_file", c.body, c.headers)), c.text) << c.label;
    // This call passes JSON arguments in place of a raw body, and that is refused even though a
    // name is present.
    EXPECT_EQ(failure_of(call("add_file", {{"name", "a.txt"}})), "expected the file as raw bytes");
    EXPECT_EQ(nodes(), before);
}

TEST_F(FileCommands, TheLargestFileIsKeptWhole) {
    // Exactly the limit: 20,000,000 bytes pass and one more is refused above. The body is mostly
    // zero bytes, which would expose code that stops at a NUL. A mark every 4099 bytes, with
    // values such as 0, 83 and 166, makes a lost or shifted block visible.
    std::string body(20'000'000, '\0');
    for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>(i % 251);
    json added = json_of(call_raw("add_file", body, headers("big.pdf", "application/pdf")));
    EXPECT_EQ(added["node"]["size"], 20'000'000);
    EXPECT_EQ(bytes_of(call("file_data", {{"id", added["node"]["id"]}})), body);
}

// A raw body of zero length is still a body, unlike a call with no raw body at all, and it reads
// back as empty.
TEST_F(FileCommands, AnEmptyBodyIsAFile) {
    json added = json_of(call_raw("add_file", "", headers("empty.txt", "text/plain")));
    EXPECT_EQ(added["node"]["size"], 0);
    EXPECT_EQ(bytes_of(call("file_data", {{"id", added["node"]["id"]}})), "");
}

TEST_F(FileCommands, FileDataOfNoFileNamesIt) {
    EXPECT_EQ(failure_of(call("file_data", {{"id", "nothing"}})), "not found: nothing");
}

// Does not call `sign_in`, so the commands run without a session.
class FileCommandsSignedOut : public testing::CommandFixture {};

TEST_F(FileCommandsSignedOut, NeedASessionAfterTheirOwnChecks) {
    args::Headers text;
    text.entries.emplace_back("x-name", "a.txt");
    // A valid name and type pass the command's own checks, which leaves the missing session as the
    // reason for the refusal.
    EXPECT_EQ(failure_of(call_raw("add_file", "x", text)), "not signed in");
    // The type is refused before the session is taken.
    args::Headers exe;
    exe.entries.emplace_back("x-name", "a.exe");
    EXPECT_EQ(failure_of(call_raw("add_file", "x", exe)),
              "unsupported file type: application/octet-stream");
    EXPECT_EQ(failure_of(call("file_data", {{"id", "x"}})), "not signed in");
}

}  // namespace
}  // namespace velmar_lib
