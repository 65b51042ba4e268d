/*
 * Compares text built by the streaming JSON writer with fixed strings or with nlohmann's own
 * output. Calls on the writer chain, and the finished text is taken from an rvalue at the end.
 */
#include "velmar_core/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace json = velmar_core::json;

namespace {

// Compact output with UTF-8 left unescaped; the replace handler puts U+FFFD for invalid bytes,
// where the default one would throw.
std::string nlohmann_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The writer's strings read byte for byte as nlohmann writes them, so a record moved from one to
// the other keeps its output.
TEST(JsonWriter, StringsAreWrittenAsNlohmannWritesThem) {
    // The length of 12 in the NUL case is needed because a plain literal would end after "nul ",
    // at 4 bytes.
    const std::string cases[] = {
        "",
        "plain",
        "quote \" and backslash \\",
        "\b\f\n\r\t",
        std::string("nul \0 and \x01\x1F", 12),
        "\x7F del stays",
        "кириллица и 😀",
        "/slash/",
        "bad \xFF byte",
        "cut \xE2\x82",
        "\xC0\xAF overlong",
        "\xED\xA0\x80 surrogate",
    };
    for (const std::string& text : cases) {
        std::string out;
        json::append_string(out, text);
        EXPECT_EQ(out, nlohmann_text(nlohmann::json(text))) << text;
    }
}

TEST(JsonWriter, KeysComeInTheOrderWritten) {
    json::Writer w;
    w.begin_object()
        .field("z", 1)
        .field("a", "x")
        .field("none", std::optional<std::string>())
        .field("some", std::optional<std::int64_t>(-5))
        .field("flag", false)
        .field("big", std::numeric_limits<std::uint64_t>::max())
        .field("score", 0.5)
        .field("meta", nlohmann::json{{"b", 1}, {"a", nullptr}})
        .field("list", std::vector<std::string>{"p", "q"})
        .field("pair", std::pair<std::string, std::string>("l", "r"))
        .key("empty")
        .begin_object()
        .end_object()
        .key("nested")
        .begin_array()
        .begin_array()
        .end_array()
        .value(nullptr)
        .written("{\"k\":2}")
        .end_array()
        .end_object();
    // The writer keeps z before a, but inside meta a comes before b, because an nlohmann object
    // holds its keys sorted.
    EXPECT_EQ(std::move(w).text(),
              "{\"z\":1,\"a\":\"x\",\"none\":null,\"some\":-5,\"flag\":false,"
              "\"big\":18446744073709551615,\"score\":0.5,\"meta\":{\"a\":null,\"b\":1},"
              "\"list\":[\"p\",\"q\"],\"pair\":[\"l\",\"r\"],\"empty\":{},"
              "\"nested\":[[],null,{\"k\":2}]}");
}

TEST(JsonWriter, ArrayTextJoinsTheRecordsOwnTexts) {
    struct Record {
        int n;
        // array_text takes each element's text from this method, so a local type with nothing else
        // is enough.
        std::string to_json_text() const {
            return std::move(json::Writer().begin_object().field("n", n).end_object()).text();
        }
    };
    EXPECT_EQ(json::array_text(std::vector<Record>{}), "[]");
    EXPECT_EQ(json::array_text(std::vector<Record>{{1}, {2}}), "[{\"n\":1},{\"n\":2}]");
}
