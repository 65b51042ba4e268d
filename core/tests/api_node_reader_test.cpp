// The in-place reader of node lists against the tree reader it stands in for: the same rows, or
// the same error in the same words.

#include "api_node_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/tree_node_reader.hpp"
#include "velmar_core/api.hpp"

namespace {

namespace api = velmar_core::api;
using velmar_core::Result;
using velmar_core::api::Json;
using velmar_core::error::Kind;
using velmar_core::model::Node;

using velmar_test::tree_read_list;
using velmar_test::tree_read_node;

// Every row is wanted here, so each one comes back with its node built. The body is taken by value
// because the reader works inside the text it is given. That text dies when this function returns,
// so the callers' checks also need the rows to own what they hold.
Result<std::vector<api::ListedRow>> read_all(std::string body) {
    return api::read_node_list(body, [](std::string_view, std::int64_t) { return true; });
}

// The innermost pair is an empty array, so the depth equals levels: nested(2) is "[[]]".
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

// A null list reads as an empty one. Well-formed JSON of the wrong shape, such as an object in
// place of the list or a string in place of a row, is Kind::Json, while text that is not JSON at
// all gives Kind::UnexpectedResponse in the tests further down.
TEST(NodeListReader, Shapes) {
    EXPECT_TRUE(read_all(R"({"result":null})")->empty());
    auto two = read_all(R"({"result":[{"id":"1"},{"id":"2","role":3}]})");
    ASSERT_TRUE(two.ok());
    ASSERT_EQ(two->size(), 2u);
    ASSERT_TRUE((*two)[1].node);
    EXPECT_EQ((*two)[1].node->role, 3);
    EXPECT_EQ(read_all(R"({"result":{}})").error().kind(), Kind::Json);
    EXPECT_EQ(read_all(R"({"result":["a string"]})").error().kind(), Kind::Json);
}

// The table states no expected outcome: the tree reader's answer is the expectation, so a new case
// needs only its body. The price is that a mistake both readers share goes unnoticed here; the
// tests with fixed expectations cover that side.
TEST(NodeListReader, AgreesWithTheTreeReader) {
    // An ordinary literal is needed, since a raw one would keep \xff as four characters. The byte
    // 0xff occurs nowhere in valid UTF-8.
    const std::string bad_utf8 = "{\"result\":[{\"id\":\"1\",\"content\":\"a\xff\"}]}";
    // This tab reaches the reader as a raw byte. JSON wants control characters inside a string
    // escaped, so it differs from the \t in the raw literals below.
    const std::string control = "{\"result\":[{\"id\":\"1\",\"content\":\"a\tb\"}]}";
    // Several cases come in pairs around an edge. 9223372036854775808 is one more than a signed
    // 64-bit integer holds, while its negative just fits. 1.7976931348623157e308 is the largest
    // double and 1.7976931348623159e308 rounds to infinity; 4.9e-324 is the smallest above zero
    // and 2e-324 rounds to zero. For nesting, the outer object, the list and the node make three
    // levels, so nested(253) under metadata reaches 256 and nested(254) reaches 257. Under a
    // top-level key only one level is taken, so the same two depths need 255 and 256.
    const std::string cases[] = {
        "",
        "null",
        "null ",
        " null\n",
        "nul",
        "null x",
        "null-\n",
        "{}",
        R"({"result":null})",
        R"({"result":[]})",
        R"({"message":"x","result":[{"id":"1"},{"id":"2","role":3}],"extra":{"a":[1]}})",
        R"(  {"result" : [ {"id" : "1" , "name" : "n" } ] }  )",
        "<html><body>portal</body></html>",
        "[1]",
        R"("text")",
        R"({"result":[]} x)",
        R"({"result":[]}])",
        R"({"result":[{"id":"1"}])",
        R"({"result":{}})",
        R"({"result":5})",
        R"({"result":["a string"]})",
        R"({"result":[null]})",
        bad_utf8,
        control,
        R"({"result":[{"id":"1","content":"\q"}]})",
        R"({"result":[{"id":"1","content":"\udc00"}]})",
        R"({"result":[{"id":"1","content":"\ud83d"}]})",
        R"({"result":[{"id":"1","content":"\ud83d\ude00 \u00e9 \" \\ \/ \b\f\n\r\t"}]})",
        R"({"result":[{"id":"1","x":[1,,2]}]})",
        R"({"result":[{"id":"1","x":01}]})",
        R"({"result":[{"id":"1","role":01}]})",
        R"({"result":[{"id":"1","role":1.0}]})",
        R"({"result":[{"id":"1","role":9223372036854775808}]})",
        R"({"result":[{"id":"1","role":-9223372036854775808}]})",
        R"({"result":[{"id":"1","role":true}]})",
        R"({"result":[{"id":"1","color":nul}]})",
        R"({"result":[{"id":"1","role":"3","id":5}]})",
        R"({"result":[{"id":5},{"role":"3"}]})",
        R"({"result":[{"id":5},{"id":"2"} x]})",
        R"({"result":[{"id":"1","id":"2"}]})",
        R"({"result":[{"role":"3","role":3}]})",
        R"({"result":[{"id":5}],"result":[{"id":"2"}]})",
        R"({"result":[{"i\u0064":"7","n\u0061me":"\u00e9"}]})",
        R"({"result":[{"id":"1","metadata":{"z":[1,{"a":null}],"b":"два"}}]})",
        R"({"result":[["1","u",null,"n"]]})",
        R"({"result":[["1","u",null,"n",null,null,0,null,null,null,null,null,0,null,null,null,null,null,null,0,0,0]]})",
        R"({"result":[["1",5]]})",
        // Values only checked are consumed as the ones read: numbers of every size and form.
        R"({"result":[{"id":"1","a":"b","name":"secret","size":12}]})",
        R"({"result":[{"id":"1","name":"a\u0000b"}]})",
        R"({"result":[{"id":"1","x":1e400}]})",
        R"({"result":[{"id":"1","x":-1e-400,"y":123456789012345678901234567890}]})",
        R"({"result":[{"id":"1","role":-0,"x":-}]})",
        R"({"result":[{"id":"1","size":1e2}]})",
        R"({"result":[{"id":"1","x":[true,false,null]}],"y":false})",
        // JSON bounds no exponent's digits; the value alone decides: zero, tiny or infinite.
        R"({"/":-666660e000000000000000000000})",
        R"({"x":1e00000000000000000000,"result":[]})",
        R"({"result":1e00000000000000000000})",
        R"({"result":[{"id":"1","x":0e999999999999999999999,"y":9e-999999999999999999999}]})",
        R"({"result":[{"id":"1","x":1E+0000000000000000000007,"y":-0.5e-00000000000000000001}]})",
        R"({"result":[{"id":"1","x":1e99999999999999999999}]})",
        R"({"result":[{"id":"1","x":-1e0000000000000000000000309}]})",
        R"({"result":[{"id":"1","size":5e00000000000000000000}]})",
        R"({"result":[{"id":"1","metadata":{"n":[1E-00000000000000000000001,-0e77777777777777777777]}}]})",
        R"({"result":[{"id":"1","metadata":2e000000000000000000000}]})",
        R"({"result":[["1","u",null,"n",null,null,7e00000000000000000000]]})",
        R"({"result":[["1","u",null,"n"],1e00000000000000000000]})",
        R"({"result":[{"id":"1","x":1e00000000000000000000 2}]})",
        R"({"result":[],"x":1e00000000000000000000)",
        R"({"result":[],"x":-)",
        "1e00000000000000000000",
        // Numbers JSON refuses, and those at the edges of a double.
        R"({"result":[{"id":"1","x":-0,"y":-0.0,"z":-0e0,"size":-0}]})",
        R"({"result":[{"id":"1","x":-01}]})",
        R"({"result":[{"id":"1","x":00}]})",
        R"({"result":[{"id":"1","x":1.}]})",
        R"({"result":[{"id":"1","x":1e}]})",
        R"({"result":[{"id":"1","x":1e+}]})",
        R"({"result":[{"id":"1","x":.5}]})",
        R"({"result":[{"id":"1","x":+1}]})",
        R"({"result":[{"id":"1","x":1.7976931348623157e308,"y":1.7976931348623159e308}]})",
        R"({"result":[{"id":"1","x":4.9e-324,"y":2e-324}]})",
        R"({"result":[{"id":"1","role":18446744073709551615}]})",
        R"({"result":[{"id":"1","size":1000000000000000000000000000000000000000000000000000}]})",
        // The whole text's nesting is bounded: the node's values have three levels fewer.
        R"({"result":[{"id":"1","metadata":)" + nested(253) + "}]}",
        R"({"result":[{"id":"1","metadata":)" + nested(254) + "}]}",
        R"({"result":[{"id":"1","other":)" + nested(254) + "}]}",
        R"({"other":)" + nested(255) + R"(,"result":[]})",
        R"({"other":)" + nested(256) + R"(,"result":[]})",
    };
    // read_all gets its own copy of each body, so the text printed with a failure is still the one
    // in the table.
    for (const std::string& body : cases) {
        auto tree = tree_read_list(body);
        auto rows = read_all(body);
        // Both sides must agree on success before a value or an error is taken from either. On a
        // mismatch exactly one side holds an error, and the message prints that one. The fatal
        // assertion also ends the test, so later bodies are not tried.
        ASSERT_EQ(rows.ok(), tree.ok()) << body << "\n"
                                        << (tree.ok() ? rows.error() : tree.error());
        if (!tree.ok()) {
            // The wording is compared as well as the kind, so a change to a message in one reader
            // has to be made in the other.
            EXPECT_EQ(rows.error().kind(), tree.error().kind()) << body;
            EXPECT_EQ(rows.error().to_string(), tree.error().to_string()) << body;
            continue;
        }
        // Equal sizes let one index serve both lists in the loop below.
        ASSERT_EQ(rows->size(), tree->size()) << body;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            ASSERT_TRUE((*rows)[i].node) << body;
            // A row carries its id and timestamp beside the node, so comparing the nodes does not
            // cover them; the next two checks do.
            EXPECT_EQ(*(*rows)[i].node, (*tree)[i]) << body;
            EXPECT_EQ((*rows)[i].id, (*tree)[i].id);
            EXPECT_EQ((*rows)[i].updated_timestamp, (*tree)[i].updated_timestamp);
        }
    }
}

// Bodies a server or a proxy sent that are not JSON, though a reader that only glances at the
// values it skips, or stops at a NUL, takes them for an answer.
TEST(NodeListReader, RefusesWhatIsNotJsonWhereverItStands) {
    using namespace std::string_literals;
    // The s suffix keeps the text after an embedded NUL, where building from a plain literal would
    // stop at it. The space after some of the \0 escapes matters too: without it the digits that
    // follow would join the octal escape, so "\0 34" would become the single character \034. The
    // other bodies mostly put a second colon after a finished value, as in "x":"y":1.
    const std::string bodies[] = {
        R"({"result":[],"x":"y":1}})",
        R"({"result":[],"x":true:1})",
        R"({"result":[{"id":"1","a":"b":"c","name":"secret"}}]})",
        R"({"result":[{"id":"1","name":"b":"c","content":"x"}}]})",
        R"({"result":[{"id":"1","metadata":null:"x"}]})",
        R"({"result":[{"id":"1","role":1.5:"x"}]})",
        R"({"result":[],"x":1e00000000000000000000:1})",
        R"({"result":[{"id":"1","x":0e00000000000000000000:"y","name":"secret"}]})",
        R"({"result":[["1","u",null,"n",null,null,7e00000000000000000000:1]]})",
        R"({"result":{"node":{"id":"1","order":1e00000000000000000000:2}}})",
        R"({"result":[["1","u":"v"]]})",
        R"({"result":{"node":{"id":"1"},"x":"y":1}})",
        R"({"result":{"x":"y":"z","node":{"id":"1"}}})",
        R"({"result":{"node":{"id":"1","a":"b":"c"}}})",
        "{\"result\":[{\"id\":\"1\",\"size\":12\0 34}]}"s,
        "{\"result\":[{\"id\":\"1\",\"role\":-9223372036854\0 775808}]}"s,
        "{\"result\":[{\"id\":\"1\",\"size\":12\0,\"x\":34}]}"s,
        "{\"result\":[[\"1\",\"u\",null,\"n\",null,null,-9223372036854\0]]}"s,
        "{\"result\":[{\"id\":\"1\",\"name\":\"a\0b\"}]}"s,
        "{\"result\":[]}\0<html>portal</html>"s,
        "{\"result\":{\"node\":{\"id\":\"1\"}}}\0"s,
    };
    // It is generic because the readers return different result types. A fatal assertion returns
    // only from the lambda, so one reader's failure skips its own two comparisons and the
    // remaining readers and bodies are still tried.
    const auto not_json = [](const auto& read, const std::string& body, const char* reader) {
        ASSERT_FALSE(read.ok()) << reader << ": " << body;
        EXPECT_EQ(read.error().kind(), Kind::UnexpectedResponse) << reader << ": " << body;
        EXPECT_EQ(read.error().to_string(),
                  "unexpected server response: the answer is not the "
                  "server's JSON")
            << reader << ": " << body;
    };
    // Each body goes to the list readers and the node readers alike, although its shape suits at
    // most one of them. Not being JSON has to win over having the wrong shape, or the kinds would
    // differ.
    for (const std::string& body : bodies) {
        not_json(tree_read_list(body), body, "tree list");
        not_json(tree_read_node(body), body, "tree node");
        not_json(read_all(body), body, "wanted rows");
        // The text is copied afresh before each direct call, so that no reader starts from what an
        // earlier one left behind.
        std::string copy = body;
        // Turning down every row must not turn off the syntax check inside those rows.
        not_json(api::read_node_list(copy, [](std::string_view, std::int64_t) { return false; }),
                 body, "rows not wanted");
        copy = body;
        not_json(api::read_node_answer(copy), body, "node");
    }
}

// The callback decides from id and timestamp whether a row's node is built. In both rows the
// content stands before the id, so the reader meets a text before it knows whether the row is
// wanted.
TEST(NodeListReader, BuildsOnlyTheWantedRowsAndStillChecksTheOthers) {
    std::string body = R"({"result":[{"content":"one","id":"1","updated_timestamp":10},)"
                       R"({"content":"two","id":"2","updated_timestamp":20,"role":3}]})";
    std::vector<std::string> asked;
    auto rows = api::read_node_list(body, [&](std::string_view id, std::int64_t updated) {
        // The view is copied into a string so that the record does not depend on the reader's
        // text.
        asked.emplace_back(std::string(id) + "@" + std::to_string(updated));
        return id == "2";
    });
    ASSERT_TRUE(rows.ok()) << rows.error();
    // The callback is asked once for each row, in list order, with both values already read.
    EXPECT_EQ(asked, (std::vector<std::string>{"1@10", "2@20"}));
    // A row that is turned down keeps its place and its id and only lacks the node, so positions
    // still match the server's list.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, "1");
    EXPECT_FALSE((*rows)[0].node);
    ASSERT_TRUE((*rows)[1].node);
    EXPECT_EQ((*rows)[1].node->content, std::optional<std::string>("two"));
    EXPECT_EQ((*rows)[1].node->role, 3);

    // A role sent as text is a type error. It fails the whole read even though the row is not
    // wanted, in the same words as when it is.
    std::string refused = R"({"result":[{"id":"1","role":"3"}]})";
    auto none = api::read_node_list(refused, [](std::string_view, std::int64_t) { return false; });
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind(), Kind::Json);
    EXPECT_EQ(none.error().to_string(), read_all(refused).error().to_string());
}

TEST(NodeListReader, ReadsABodyWithoutRoomAfterIt) {
    std::string body = R"({"result":[{"id":"1"}]})";
    body.shrink_to_fit();
    auto rows = read_all(body);
    ASSERT_TRUE(rows.ok()) << rows.error();
    // On an empty list at() throws, where an index would read out of bounds.
    EXPECT_EQ(rows->at(0).id, "1");
}

// These bodies first vary the envelope around a single node: missing or repeated keys, a list
// where an object belongs, broken text beside the node. The node's own contents are varied
// separately below.
TEST(NodeAnswerReader, AgreesWithTheTreeReader) {
    // This is a vector because the wrapped nodes are appended to it. The outer object and the
    // result object take two levels, so nested(254) beside the node reaches a depth of 256 and
    // nested(255) reaches 257.
    std::vector<std::string> cases = {
        "",
        "null",
        "null ",
        " null\n",
        "nul",
        "null x",
        "null-\n",
        "{}",
        "[]",
        "<html><body>portal</body></html>",
        R"({"result":null})",
        R"({"result":[{"id":"1"}]})",
        R"({"result":5})",
        R"({"result":{}})",
        R"({"result":{"id":"1"}})",
        R"({"result":{"node":{"id":"1"}}} x)",
        R"({"result":{"node":{"id":"1"}})",
        R"({"result":{"other":[1,,2],"node":{"id":"1"}}})",
        R"({"result":{"node":{"id":"1"},"node":{"id":"2"}}})",
        R"({"result":{"node":{"id":5},"node":{"id":"2"}}})",
        R"({"result":{"node":{"id":"1"}},"result":{}})",
        R"({"result":{"node":{"id":"1"}},"result":{"node":{"id":"3"}}})",
        R"({"result":{"x":-666660e000000000000000000000,"node":{"id":"1"}}})",
        R"({"result":-1e00000000000000000000})",
        R"({"x":1e-000000000000000000001,"result":{"node":{"id":"1"}}})",
        R"({"result":{"other":)" + nested(254) + R"(,"node":{"id":"1"}}})",
        R"({"result":{"other":)" + nested(255) + R"(,"node":{"id":"1"}}})",
    };
    // The node itself as the lists' rows are read: the strict integers and texts, repeated
    // keys, the array form and the bound on nesting.
    const std::string nodes[] = {
        "null",
        R"("a string")",
        R"({"id":"1","name":"n","role":3,"updated_timestamp":7})",
        R"({"id":"1","role":1.0})",
        R"({"id":"1","role":true})",
        R"({"id":"1","role":9223372036854775808})",
        R"({"id":"1","role":"3","id":5})",
        R"({"id":"1","id":"2"})",
        "{\"id\":\"1\",\"content\":\"a\xff\"}",
        R"({"id":"1","content":"\udc00"})",
        R"({"id":"1","content":"\ud83d\ude00 \u00e9 \" \\ \/ \b\f\n\r\t"})",
        R"({"i\u0064":"7","metadata":{"z":[1,{"a":null}],"b":"два"}})",
        R"(["1","u",null,"n"])",
        R"(["1",5])",
        R"({"id":"1","metadata":)" + nested(253) + "}",
        R"({"id":"1","metadata":)" + nested(254) + "}",
        R"({"id":"1","x":0e999999999999999999999,"metadata":[1e00000000000000000000]})",
        R"({"id":"1","order":3e00000000000000000000})",
    };
    // Each node text is placed in a sound envelope, so "null" becomes {"result":{"node":null}}.
    // With three levels around the metadata, nested(253) again lands on 256.
    for (const std::string& node : nodes) cases.push_back(R"({"result":{"node":)" + node + "}}");
    for (const std::string& body : cases) {
        auto tree = tree_read_node(body);
        // The reader gets a copy to work in; the original is still needed for the failure
        // messages.
        std::string in_place = body;
        auto read = api::read_node_answer(in_place);
        ASSERT_EQ(read.ok(), tree.ok()) << body << "\n"
                                        << (tree.ok() ? read.error() : tree.error());
        if (tree.ok()) {
            EXPECT_EQ(*read, *tree) << body;
            continue;
        }
        EXPECT_EQ(read.error().kind(), tree.error().kind()) << body;
        EXPECT_EQ(read.error().to_string(), tree.error().to_string()) << body;
    }
}
