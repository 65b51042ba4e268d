/*
 * Fixes how nodes are read from JSON and written back. Node reading goes through read_both_ways,
 * which parses the same text once as a tree and once in place as a row of a list answer, and holds
 * the two readers to equal nodes or equal error texts. A case added through read or read_fails
 * therefore tests both. Other tests cover the local and new node forms, local ids, the wording of
 * found values and the nesting limit of the parser.
 */
#include "velmar_core/model.hpp"

#include <gtest/gtest.h>

#include "api_node_reader.hpp"

using namespace velmar_core::model;

namespace {

// A record read from a tree and as the row of a list answer read in place: the same node, or
// the same error.
velmar_core::Result<Node> read_both_ways(const std::string& text) {
    // The text must be valid JSON, since this parse throws otherwise; only its shape and types are
    // in question.
    auto tree = Node::deserialize(Json::parse(text));
    std::string body = "{\"result\":[" + text + "]}";
    auto rows =
        velmar_core::api::read_node_list(body, [](std::string_view, std::int64_t) { return true; });
    // Not an ASSERT, which needs a void function; the branches below guard the access to values
    // and errors instead.
    EXPECT_EQ(rows.ok(), tree.ok()) << text;
    if (tree.ok() && rows.ok()) {
        EXPECT_EQ(*rows->at(0).node, *tree) << text;
    } else if (!tree.ok() && !rows.ok()) {
        EXPECT_EQ(rows.error().to_string(), tree.error().to_string()) << text;
    }
    return tree;
}

Node read(const std::string& text) {
    auto r = read_both_ways(text);
    EXPECT_TRUE(r.ok()) << text << ": " << r.error();
    return r.ok() ? r.value() : Node{};
}

bool read_fails(const std::string& text) { return !read_both_ways(text).ok(); }

}  // namespace

TEST(NodeJson, EmptyObjectGivesDefaults) {
    Node n = read("{}");
    EXPECT_EQ(n, Node{});
    auto nn = NewNode::deserialize(Json::object());
    ASSERT_TRUE(nn.ok());
    EXPECT_EQ(nn->name, "");
    EXPECT_EQ(nn->role, 0);
    EXPECT_FALSE(nn->parent_id || nn->metadata || nn->tags);
}

TEST(NodeJson, StrictFieldTypes) {
    struct Case {
        const char* json;
        bool ok;
    };
    // Types are not converted: 3.0 and 1e3 are whole numbers but parse as floating point, so an
    // integer field refuses them. Null suits an optional field such as color, but not name or
    // role. 9223372036854775807 is the largest signed 64-bit value, and one more is refused rather
    // than wrapped. A record may also be an array with the fields by position; it may be short,
    // and of the two long ones 21 values pass and 22 do not.
    const Case cases[] = {
        {R"({"id": 5})", false},
        {R"({"id": "5"})", true},
        {R"({"role": 3.0})", false},
        {R"({"role": "3"})", false},
        {R"({"role": true})", false},
        {R"({"role": null})", false},
        {R"({"role": -1})", true},
        {R"({"role": 9223372036854775807})", true},
        {R"({"role": 9223372036854775808})", false},
        {R"({"role": -9223372036854775808})", true},
        {R"({"created_timestamp": 1e3})", false},
        {R"({"color": null})", true},
        {R"({"color": 1.5})", false},
        {R"({"tags": ["a", "b"]})", false},
        {R"({"tags": "a,b"})", true},
        {R"({"name": null})", false},
        {R"({"unknown": {"deep": [1, 2]}, "other": null})", true},
        {R"("text")", false},
        {R"(5)", false},
        {R"([])", true},
        {R"(["1", "u", null])", true},
        {R"(["1","u",null,"n",null,null,0,null,null,null,null,null,0,null,null,null,null,null,null,0,0,0])",
         false},
        {R"(["1","u",null,"n",null,null,0,null,null,null,null,null,0,null,null,null,null,null,null,0,0])",
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(!read_fails(c.json), c.ok) << c.json;
}

TEST(NodeJson, OptionalValues) {
    EXPECT_EQ(read(R"({"parent_id": ""})").parent_id, std::optional<std::string>(""));
    EXPECT_EQ(read(R"({"metadata": "just text"})").metadata, std::optional<Json>("just text"));
    EXPECT_FALSE(read(R"({"metadata": null})").metadata.has_value());
    EXPECT_EQ(read(R"({"color": -1})").color, std::optional<std::int64_t>(-1));
    Node arr = read(R"(["7", "u1", "p"])");
    EXPECT_EQ(arr.id, "7");
    EXPECT_EQ(arr.user_id, "u1");
    EXPECT_EQ(arr.parent_id, std::optional<std::string>("p"));
    // A repeated key counts by its last value in both readers.
    EXPECT_EQ(read(R"({"id": "1", "id": "2"})").id, "2");
}

TEST(NodeJson, WritesSortedKeysAndNulls) {
    Node n;
    n.id = "1";
    std::string text = n.to_json_text();
    Json j = Json::parse(text);
    // One key for each of the 21 positions of the array form, as unset optional fields are written
    // as null.
    EXPECT_EQ(j.size(), 21u);
    EXPECT_TRUE(text.starts_with("{\"access\":"));
    EXPECT_NE(text.find("\"user_id\":\"\"}"), std::string::npos);
    EXPECT_TRUE(j["content"].is_null());
}

TEST(NodeJson, RoundTripIsByteForByte) {
    const char* records[] = {
        R"({"id":"123456789012345","user_id":"42","parent_id":null,"name":"Заметка 📝","role":3,"content":"# Привет\n\tмир","tags":"a,b","metadata":{"z":1,"a":{"y":[1,"два",null],"b":""}},"created_timestamp":1700000000000,"updated_timestamp":1700000000001})",
        R"({"id":"","user_id":"","name":"","role":0,"description":"","content":"","metadata":[]})",
        R"({"id":"local-abc","role":4,"size":9223372036854775807,"order":-5,"color":-1,"display":2,"accessibility":3,"access":2,"icon":"i","thumbnail":"t","theme":"dark","content_compiled":"<p>x</p>"})",
    };
    for (const char* rec : records) {
        Node first = read(rec);
        std::string once = first.to_json_text();
        Node second = read(once);
        EXPECT_EQ(first, second);
        // Compared with the first output and not with rec, which leaves out fields and has its
        // keys in another order.
        EXPECT_EQ(second.to_json_text(), once);
    }
}

TEST(NodeJson, InvalidUtf8IsReplacedNotThrown) {
    Node n;
    // The bytes FF and FE occur in no valid UTF-8, and nlohmann's default dump would throw on
    // them.
    n.name = std::string("bad \xff\xfe tail");
    std::string text = n.to_json_text();
    EXPECT_NE(text.find("bad "), std::string::npos);
    LocalNode ln{n};
    EXPECT_NO_THROW(ln.to_json_text());
}

TEST(LocalNodeJson, DeclaredOrderCompact) {
    LocalNode ln;
    ln.node.id = "local-1";
    // Metadata still comes out sorted, a before b, while the node's own fields keep their declared
    // order.
    ln.node.metadata = Json{{"b", 1}, {"a", 2}};
    ln.dirty = true;
    std::string text = ln.to_json_text();
    EXPECT_TRUE(
        text.starts_with("{\"id\":\"local-1\",\"user_id\":\"\",\"parent_id\":null,\"name\":"));
    EXPECT_TRUE(
        text.ends_with("\"updated_timestamp\":0,\"base_ts\":null,\"dirty\":true,\"deleted\":false,"
                       "\"content_loaded\":false}"));
    EXPECT_NE(text.find("\"metadata\":{\"a\":2,\"b\":1}"), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(to_json_text(std::optional<LocalNode>{}), "null");
    EXPECT_EQ(UserInfo({"7", "анна"}).to_json_text(), "{\"id\":\"7\",\"username\":\"анна\"}");
}

TEST(NewNodeJson, FromCommand) {
    auto ok = NewNode::from_command(
        Json::parse(R"({"new": {"name": "n", "role": 3, "parent_id": "p"}})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->name, "n");
    EXPECT_EQ(ok->role, 3);
    // By position name comes first and role third, so 2 is the role.
    auto arr = NewNode::from_command(Json::parse(R"({"new": ["n", null, 2]})"));
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->role, 2);
    for (const char* bad : {R"({})", R"({"new": 5})", R"({"new": {"role": "3"}})",
                            R"({"new": ["n", null, 2, null, null, null, null, null, 9]})"}) {
        auto r = NewNode::from_command(Json::parse(bad));
        ASSERT_FALSE(r.ok()) << bad;
        // The message must name both the command and the field, whatever was wrong inside.
        EXPECT_NE(r.error().to_string().find("create_node"), std::string::npos);
        EXPECT_NE(r.error().to_string().find("new"), std::string::npos);
    }
}

TEST(Model, IsLocalId) {
    // Only the prefix counts: nothing need follow it, but the hyphen and lower case are required.
    EXPECT_TRUE(is_local_id("local-"));
    EXPECT_TRUE(is_local_id("local-0b8e2c4a-8f54-4c1b-9d5e-0a1b2c3d4e5f"));
    EXPECT_FALSE(is_local_id("local"));
    EXPECT_FALSE(is_local_id("LOCAL-1"));
    EXPECT_FALSE(is_local_id("123456789012345"));
}

TEST(Model, DescribeNamesAFoundValueAsTheReadersErrorsDo) {
    struct Case {
        const char* json;
        const char* words;
    };
    // Scalars show their value, strings with JSON escapes, while containers give only their kind.
    // 18446744073709551615 exceeds the signed range and must still print as it is.
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"\"x\"", "string \"x\""},
        {"\"a\\\"b\"", "string \"a\\\"b\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(Json::parse(c.json)), c.words) << c.json;
}

TEST(Model, ParseBoundedCountsOnlyTheBracketsThatNest) {
    auto nested = [](int levels, const std::string& inner) {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    };
    struct Case {
        const char* what;
        std::string text;
        bool parsed;
    };
    // In the third case kMaxJsonDepth - 1 arrays and 2 objects make one level too many. In the
    // sixth, the string ends after the two backslashes, so the [] that follows is a real level,
    // one past the limit.
    const Case cases[] = {
        {"at the limit", nested(kMaxJsonDepth, ""), true},
        {"one past the limit", nested(kMaxJsonDepth + 1, ""), false},
        {"objects count as well", nested(kMaxJsonDepth - 1, R"({"k":{}})"), false},
        {"brackets inside a string", nested(kMaxJsonDepth, R"("[[{{")"), true},
        {"an escaped quote keeps the string open", nested(kMaxJsonDepth, R"("\"[")"), true},
        {"an escaped backslash does not escape the quote", nested(kMaxJsonDepth, R"("\\",[])"),
         false},
        {"not JSON", "[1,", false},
        {"closing first", "]][[", false},
    };
    // A refusal comes back as a discarded value, not as an exception.
    for (const Case& c : cases)
        EXPECT_EQ(!parse_bounded(c.text).is_discarded(), c.parsed) << c.what;
}
