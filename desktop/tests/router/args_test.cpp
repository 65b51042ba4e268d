/*
 * Checks how a command's arguments are read from its JSON body, and the exact words of the error
 * when a value is missing, repeated or of the wrong kind. Most single-value cases are rows of one
 * table: each row's body is parsed, a reader is applied to it, and the answer is turned into text
 * to compare with the expected string. Separate tests cover raw bodies, headers, records, lists of
 * records and bodies that fail to parse. Parsing and reading are separate steps, so a body can
 * parse well and still be refused when a key is read.
 */
#include "router/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velmar_core/model.hpp"
#include "velmar_core/rename.hpp"

namespace {

using velmar_lib::args::Args;
using velmar_lib::args::Headers;
using velmar_lib::args::RawBody;

// For bodies that must parse. A body that parses may still hold wrong or repeated keys, since
// those are reported only when a reader asks for them.
Args parsed(const std::string& command, const std::string& json) {
    auto args = Args::parse(command, json);
    EXPECT_TRUE(args.ok()) << json;
    return std::move(args).value();
}

// The reader's answer as the page sees it: the value written out, or the error text.
template <class T>
std::string shown(const velmar_core::Result<T>& read) {
    // Values get a leading "=" and errors do not, so a row cannot take one for the other. The last
    // branch handles numbers and plain booleans through to_string, so true reads "= 1" and a type
    // without a to_string does not compile.
    if (!read.ok()) return read.error().to_string();
    if constexpr (std::is_same_v<T, std::string>)
        return "= " + *read;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return *read ? "= " + **read : "= none";
    else if constexpr (std::is_same_v<T, std::optional<std::int64_t>> ||
                       std::is_same_v<T, std::optional<std::uint64_t>> ||
                       std::is_same_v<T, std::optional<bool>>)
        return *read ? "= " + std::to_string(**read) : "= none";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        // Each item adds a space and its text, so ["a","b"] gives "= a b" and an empty list gives
        // just "=".
        std::string out = "=";
        for (const std::string& s : *read) out += " " + s;
        return out;
    } else
        return "= " + std::to_string(*read);
}

struct ReaderCase {
    const char* command;
    const char* json;
    // A std::function, because each reader yields a lambda of a different type and all rows have
    // to fit in one table.
    std::function<std::string(const Args&)> read;
    const char* expected;
};

class ArgsReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(ArgsReaders, AnswerTheReadersWords) {
    const ReaderCase& c = GetParam();
    // Parsed anew for each row, so no row sees what another has read.
    Args args = parsed(c.command, c.json);
    EXPECT_EQ(c.read(args), c.expected) << c.json;
}

// A table cell that reads `key` with one of the readers.
template <auto Reader>
auto read(const char* key) {
    // Calls the reader through its member pointer. The lambda keeps only the pointer to `key`, so
    // the key must outlive the row, as the string literals in the table do.
    return [key](const Args& a) { return shown((a.*Reader)(key)); };
}
// These are pointers to instances of `read`, so text("id") in a row does not read at once but
// builds the function that will read "id" from the row's arguments.
constexpr auto text = read<&Args::text>;
constexpr auto opt_text = read<&Args::opt_text>;
constexpr auto u64 = read<&Args::u64>;
constexpr auto opt_u64 = read<&Args::opt_u64>;
constexpr auto i64 = read<&Args::i64>;
constexpr auto opt_i64 = read<&Args::opt_i64>;
constexpr auto boolean = read<&Args::boolean>;
constexpr auto opt_boolean = read<&Args::opt_boolean>;
constexpr auto text_list = read<&Args::text_list>;
// Made by hand because `shown` has no branch for bytes. Despite its name it adds nothing up: it
// lists each byte as a number, so [0,137,255] gives "= 0 137 255".
auto bytes_sum(const char* key) {
    return [key](const Args& a) {
        auto read = a.bytes(key);
        if (!read.ok()) return read.error().to_string();
        std::string out = "=";
        for (unsigned char b : *read) out += " " + std::to_string(b);
        return out;
    };
}

// Two kinds of refusal run through the rows. "invalid type" means the wrong sort of JSON value,
// and a fraction counts as that even when whole, as 2.0 does. "invalid value" means an integer out
// of range: 18446744073709551615 is the largest u64 and passes, while 9223372036854775808 is one
// above the largest i64 and 256 one above the largest u8. Optional readers turn a missing key or
// null into none but still refuse a wrong type.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgsReaders,
    testing::Values(
        ReaderCase{"get_node", R"({"id":"n1"})", text("id"), "= n1"},
        ReaderCase{"get_node", R"({})", text("id"),
                   "invalid args `id` for command `get_node`: command get_node missing required "
                   "key id"},
        ReaderCase{"get_node", R"({"id":null})", text("id"),
                   "invalid args `id` for command `get_node`: invalid type: null, expected a "
                   "string"},
        ReaderCase{"get_node", R"({"id":5})", text("id"),
                   "invalid args `id` for command `get_node`: invalid type: integer `5`, expected "
                   "a string"},
        ReaderCase{"get_node", R"({"id":{"a":1}})", text("id"),
                   "invalid args `id` for command `get_node`: invalid type: map, expected a "
                   "string"},
        ReaderCase{"get_node", R"({"id":"a","id":"b"})", text("id"),
                   "invalid args `id` for command `get_node`: duplicate field `id`"},
        ReaderCase{"get_node", R"({"Id":"a"})", text("id"),
                   "invalid args `id` for command `get_node`: command get_node missing required "
                   "key id"},
        // Keys the handler does not read are ignored, repeated or not.
        ReaderCase{"get_node", R"({"id":"a","x":1,"x":2})", text("id"), "= a"},
        ReaderCase{"move_node", R"({"id":"a"})", opt_text("parentId"), "= none"},
        ReaderCase{"move_node", R"({"parentId":null})", opt_text("parentId"), "= none"},
        ReaderCase{"move_node", R"({"parentId":"p"})", opt_text("parentId"), "= p"},
        ReaderCase{"move_node", R"({"parentId":true})", opt_text("parentId"),
                   "invalid args `parentId` for command `move_node`: invalid type: boolean "
                   "`true`, expected a string"},
        ReaderCase{"set_sync_interval", R"({"seconds":60})", u64("seconds"), "= 60"},
        ReaderCase{"set_sync_interval", R"({"seconds":18446744073709551615})", u64("seconds"),
                   "= 18446744073709551615"},
        ReaderCase{"set_sync_interval", R"({"seconds":-1})", u64("seconds"),
                   "invalid args `seconds` for command `set_sync_interval`: invalid value: "
                   "integer `-1`, expected u64"},
        ReaderCase{"set_sync_interval", R"({"seconds":1.5})", u64("seconds"),
                   "invalid args `seconds` for command `set_sync_interval`: invalid type: "
                   "floating point `1.5`, expected u64"},
        ReaderCase{"set_sync_interval", R"({"seconds":"60"})", u64("seconds"),
                   "invalid args `seconds` for command `set_sync_interval`: invalid type: "
                   "string \"60\", expected u64"},
        ReaderCase{"index_step", R"({"limit":null})", opt_u64("limit"), "= none"},
        ReaderCase{"index_step", R"({"limit":-3})", opt_u64("limit"),
                   "invalid args `limit` for command `index_step`: invalid value: integer `-3`, "
                   "expected u64"},
        ReaderCase{"share_grant", R"({"level":-2})", i64("level"), "= -2"},
        ReaderCase{"share_grant", R"({"level":9223372036854775808})", i64("level"),
                   "invalid args `level` for command `share_grant`: invalid value: integer "
                   "`9223372036854775808`, expected i64"},
        ReaderCase{"share_grant", R"({"level":true})", i64("level"),
                   "invalid args `level` for command `share_grant`: invalid type: boolean "
                   "`true`, expected i64"},
        ReaderCase{"set_order", R"({"order":null})", opt_i64("order"), "= none"},
        ReaderCase{"set_order", R"({"order":7})", opt_i64("order"), "= 7"},
        ReaderCase{"set_order", R"({"order":2.0})", opt_i64("order"),
                   "invalid args `order` for command `set_order`: invalid type: floating point "
                   "`2.0`, expected i64"},
        ReaderCase{"set_sync_paused", R"({"paused":false})", boolean("paused"), "= 0"},
        ReaderCase{"set_sync_paused", R"({"paused":0})", boolean("paused"),
                   "invalid args `paused` for command `set_sync_paused`: invalid type: integer "
                   "`0`, expected a boolean"},
        ReaderCase{"lock_status", R"({})", opt_boolean("local"), "= none"},
        ReaderCase{"lock_status", R"({"local":true})", opt_boolean("local"), "= 1"},
        ReaderCase{"reorder_nodes", R"({"ids":["a","b"]})", text_list("ids"), "= a b"},
        ReaderCase{"reorder_nodes", R"({"ids":"a"})", text_list("ids"),
                   "invalid args `ids` for command `reorder_nodes`: invalid type: string \"a\", "
                   "expected a sequence"},
        ReaderCase{"reorder_nodes", R"({"ids":["a",1]})", text_list("ids"),
                   "invalid args `ids` for command `reorder_nodes`: invalid type: integer `1`, "
                   "expected a string"},
        ReaderCase{"set_dock_icons", R"({"dark":[0,137,255]})", bytes_sum("dark"), "= 0 137 255"},
        ReaderCase{"set_dock_icons", R"({"dark":[]})", bytes_sum("dark"), "="},
        ReaderCase{"set_dock_icons", R"({"dark":[1,256]})", bytes_sum("dark"),
                   "invalid args `dark` for command `set_dock_icons`: invalid value: integer "
                   "`256`, expected u8"},
        ReaderCase{"set_dock_icons", R"({"dark":[-1]})", bytes_sum("dark"),
                   "invalid args `dark` for command `set_dock_icons`: invalid value: integer "
                   "`-1`, expected u8"},
        ReaderCase{"set_dock_icons", R"({"dark":[1.5]})", bytes_sum("dark"),
                   "invalid args `dark` for command `set_dock_icons`: invalid type: floating "
                   "point `1.5`, expected u8"},
        ReaderCase{"set_dock_icons", R"({"dark":"AAE="})", bytes_sum("dark"),
                   "invalid args `dark` for command `set_dock_icons`: invalid type: string "
                   "\"AAE=\", expected a sequence"},
        // A body that is not an object lacks every key.
        ReaderCase{"get_node", R"([1])", text("id"),
                   "invalid args `id` for command `get_node`: command get_node missing required "
                   "key id"}));

TEST(Args, ARawBodyRefusesEveryKeyedRead) {
    // A raw call has bytes in place of a JSON object, so there are no keys to read.
    Args args = Args::raw("get_node", RawBody{"bytes", {}});
    EXPECT_EQ(args.text("id").error().to_string(),
              "invalid args `id` for command `get_node`: command get_node expected a value for "
              "key id but the IPC call used a bytes payload");
    // The optional reader fails as well. Answering none would make a call of the wrong shape look
    // like one that left the key out.
    EXPECT_EQ(args.opt_u64("limit").error().to_string(),
              "invalid args `limit` for command `get_node`: command get_node expected a value for "
              "key limit but the IPC call used a bytes payload");
    // One of the two accessors is null: `json` for a raw body, while `raw_body` gives the bytes
    // unchanged.
    EXPECT_EQ(args.json(), nullptr);
    ASSERT_NE(args.raw_body(), nullptr);
    EXPECT_EQ(args.raw_body()->bytes, "bytes");
}

TEST(Args, HeadersAreFoundWhateverTheirCase) {
    // The stored names are in lower case and the request is in mixed case. The value comes back as
    // sent, with %20 not decoded.
    Headers headers{{{"x-name", "a%20b"}, {"content-type", "application/octet-stream"}}};
    EXPECT_EQ(headers.get("X-Name"), "a%20b");
    EXPECT_EQ(headers.get("x-mime"), std::nullopt);
}

TEST(Args, RepeatsInsideARecordAreRefusedUnderItsKey) {
    // The repeated `name` has another key between its two uses, so comparing neighbours would not
    // find it. The error names the outer key `new` as the argument and the inner `name` as the
    // field.
    Args args = parsed("create_node", R"({"new":{"name":"a","role":3,"name":"b"}})");
    auto read =
        args.record<velmar_core::model::NewNode>("new", &velmar_core::model::NewNode::deserialize);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().to_string(),
              "invalid args `new` for command `create_node`: duplicate field `name`");
}

TEST(Args, RecordsGiveTheirReadersWords) {
    Args args = parsed("create_node", R"({"new":{"name":5}})");
    // The caller passes the function that builds the record, and `record` puts the command and key
    // in front of that function's error.
    auto read =
        args.record<velmar_core::model::NewNode>("new", &velmar_core::model::NewNode::deserialize);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().to_string(),
              "invalid args `new` for command `create_node`: invalid type: integer `5`, expected "
              "a string");
    // The same words as the core's own command reader.
    EXPECT_EQ(read.error().to_string(),
              velmar_core::model::NewNode::from_command(*args.json()).error().to_string());

    Args missing = parsed("create_node", R"({})");
    // Compared with the core's reader instead of a fixed string, so the test fails if the two
    // wordings drift apart for a missing record.
    EXPECT_EQ(
        missing
            .record<velmar_core::model::NewNode>("new", &velmar_core::model::NewNode::deserialize)
            .error()
            .to_string(),
        velmar_core::model::NewNode::from_command(*missing.json()).error().to_string());
}

TEST(Args, RecordListsReadEachItemAndRefuseRepeats) {
    const char* item = R"({"file_id":"f","old":"a.png","new":"b.png","note_id":"n",)"
                       R"("note_name":"N","notes":1})";
    // The same item twice is accepted: a repeat means one key used twice inside an object, not two
    // equal entries in the list.
    Args good = parsed("rename_apply", std::string(R"({"items":[)") + item + "," + item + "]}");
    auto items =
        good.record_list<velmar_core::rename::Item>("items", &velmar_core::rename::Item::from_json);
    ASSERT_TRUE(items.ok()) << items.error().to_string();
    EXPECT_EQ(items->size(), 2u);
    // The JSON key `new` is read into `new_name`.
    EXPECT_EQ((*items)[1].new_name, "b.png");

    // The item has nothing but `old`, twice, and the answer is about the repeat, not about the
    // fields it lacks.
    Args repeated = parsed("rename_apply", R"({"items":[{"old":"a","old":"b"}]})");
    EXPECT_EQ(
        repeated
            .record_list<velmar_core::rename::Item>("items", &velmar_core::rename::Item::from_json)
            .error()
            .to_string(),
        "invalid args `items` for command `rename_apply`: duplicate field `old`");

    // An empty object is not taken for an empty list.
    Args not_list = parsed("rename_apply", R"({"items":{}})");
    EXPECT_EQ(
        not_list
            .record_list<velmar_core::rename::Item>("items", &velmar_core::rename::Item::from_json)
            .error()
            .to_string(),
        "invalid args `items` for command `rename_apply`: invalid type: map, expected a "
        "sequence");
}

TEST(Args, DeepNestingIsRefusedWhileParsing) {
    // Deep enough that destroying the value recursively would overflow the stack.
    std::string deep = R"({"id":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // The limit has to act during the parse. Once such a value had been built, merely dropping it
    // would be the danger, so a check afterwards would come too late.
    auto args = Args::parse("get_node", deep);
    ASSERT_FALSE(args.ok());
    // No key is named here, since the whole body is refused before a reader is involved.
    EXPECT_EQ(args.error().to_string(),
              "invalid args for command `get_node`: recursion limit exceeded");

    // The other side of the limit: 100 arrays inside the outer object, 101 levels in all, must
    // still parse.
    std::string allowed = R"({"id":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(Args::parse("get_node", allowed).ok());
}

TEST(Args, TextThatIsNotJsonIsRefused) {
    auto args = Args::parse("get_node", "{\"id\":");
    ASSERT_FALSE(args.ok());
    // Only the start is compared, because the rest of the message is the JSON parser's own
    // wording.
    EXPECT_TRUE(args.error().to_string().starts_with("invalid args for command `get_node`: "))
        << args.error().to_string();
    // The byte 0xFF cannot occur in UTF-8, so text that is otherwise well-formed JSON is refused
    // for its encoding.
    EXPECT_FALSE(Args::parse("get_node", "{\"id\":\"\xff\"}").ok());
}

}  // namespace
