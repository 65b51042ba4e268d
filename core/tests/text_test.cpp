/*
 * Checks the text helpers: decoding and repairing UTF-8, character classes, trimming and
 * splitting, letter case, percent escapes and number parsing. Most tests send a table of cases
 * through the helpers in a loop and print the input when a check fails. Ill-formed bytes are
 * ordinary input here: the code point functions give -1 for them, while next_char, append_char and
 * lossy_utf8 put U+FFFD in their place.
 */
#include "velmar_core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace text = velmar_core::text;

namespace {

// tab, LF, VT, FF, CR, NEL, NBSP, ogham, en quad, hair space, LS, PS, NNBSP, MMSP, ideographic
const std::string kAllWhite =
    "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
    "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";

}  // namespace

// A cut sequence that was well formed so far counts once, so E2 82 gives one -1. Bytes that cannot
// belong together count one by one: ED allows only 80 to 9F after it, so in ED A0 80 each of the
// three bytes is an error of its own.
TEST(TextDecode, CodePointsAndIllFormedSequences) {
    struct Case {
        std::string bytes;
        std::vector<int> code_points;  // -1 for each ill-formed sequence
        bool valid;
    };
    // Where a hex escape is followed by a letter such as b, the literal is split, because the
    // escape would otherwise take that letter as one more hex digit.
    const Case cases[] = {
        {"", {}, true},
        {"aб😀", {'a', 0x431, 0x1F600}, true},
        {"a\xFF"
         "b",
         {'a', -1, 'b'},
         false},
        {"\xE2\x82"
         "x",
         {-1, 'x'},
         false},                        // a cut three-byte sequence is one ill-formed character
        {"\xC0\xAF", {-1, -1}, false},  // overlong
        {"\xED\xA0\x80", {-1, -1, -1}, false},          // a surrogate
        {"\xF4\x90\x80\x80", {-1, -1, -1, -1}, false},  // above U+10FFFF
        {"\x80", {-1}, false},
        {"12345678\xD0\xB6", {'1', '2', '3', '4', '5', '6', '7', '8', 0x436}, true},
        {"12345678\xD0", {'1', '2', '3', '4', '5', '6', '7', '8', -1}, false},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        // The loop has no step of its own: next_code_point moves pos forward, and must do so for
        // ill-formed bytes too or the loop would not end.
        for (std::size_t pos = 0; pos < c.bytes.size();) {
            const int cp = text::next_code_point(c.bytes, pos);
            got.push_back(cp < 0 ? -1 : cp);
        }
        EXPECT_EQ(got, c.code_points) << c.bytes;
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
        // An ill-formed sequence counts as one character, so the count always agrees with the
        // number of decoding steps.
        EXPECT_EQ(text::char_count(c.bytes), c.code_points.size()) << c.bytes;
        EXPECT_EQ(text::is_valid_utf8(text::lossy_utf8(c.bytes)), true) << c.bytes;
        if (c.valid) EXPECT_EQ(text::lossy_utf8(c.bytes), c.bytes);
    }
    // The cut pair E2 82 becomes a single U+FFFD (EF BF BD), not one for each byte, in line with
    // what the decoder counts.
    EXPECT_EQ(text::lossy_utf8("a\xE2\x82"
                               "b\xFF"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

// The position starts at the end and each call moves it to the start of the character returned:
// the characters take 1, 2, 4 and 1 bytes, so it goes 8, 7, 3, 1, 0.
TEST(TextDecode, BackwardsAndAppending) {
    const std::string s = "aж😀\xFF";
    std::size_t pos = s.size();
    EXPECT_EQ(text::prev_code_point(s, pos), -1);
    EXPECT_EQ(text::prev_code_point(s, pos), 0x1F600);
    EXPECT_EQ(text::prev_code_point(s, pos), 0x436);
    EXPECT_EQ(text::prev_code_point(s, pos), 'a');
    EXPECT_EQ(pos, 0u);

    std::string out;
    // The last three are no characters: the decoder's error value, a surrogate, and the first
    // number above U+10FFFF. Each is written as U+FFFD, so the output stays valid UTF-8.
    for (int c : {int('a'), 0x436, 0x1F600, -1, 0xD800, 0x110000}) text::append_char(out, c);
    EXPECT_EQ(out, "aж😀\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    std::size_t at = 0;
    EXPECT_EQ(text::next_char("\xFF", at), U'\uFFFD');
}

TEST(TextClasses, WhiteSpaceAndWordCharacters) {
    for (std::size_t pos = 0; pos < kAllWhite.size();) {
        const int c = text::next_code_point(kAllWhite, pos);
        EXPECT_TRUE(text::is_white(c)) << c;
        EXPECT_FALSE(text::is_word_char(c)) << c;
    }
    struct Case {
        int c;
        bool white;
        bool word;
    };
    // The two classes never overlap, but a character may be in neither, as the underscore is. Word
    // characters include digits and number signs outside ASCII. The value -1 is in neither class,
    // so a decoder result can be passed in unchecked.
    const Case cases[] = {
        {'a', false, true},     {'Z', false, true},    {'7', false, true},
        {'_', false, false},    {'#', false, false},   {0x200B, false, false},  // zero width space
        {0x0436, false, true},  {0x00E9, false, true}, {0x0663, false, true},   // Arabic-Indic 3
        {0x2162, false, true},  {0x00B2, false, true}, {0x6771, false, true},   // Ⅲ, ², 東
        {0x2014, false, false}, {-1, false, false},    {0xFFFD, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::is_white(c.c), c.white) << c.c;
        EXPECT_EQ(text::is_word_char(c.c), c.word) << c.c;
    }
}

TEST(TextMeasures, TrimFirstCharactersAndSplitting) {
    EXPECT_EQ(text::trim(kAllWhite + "a b" + kAllWhite), "a b");
    EXPECT_EQ(text::trim(kAllWhite), "");
    // Only the end is cut; the white space in front stays.
    EXPECT_EQ(text::trim_end(kAllWhite + "a b" + kAllWhite), kAllWhite + "a b");
    // Zero width space (U+200B) is not white space; an ill-formed byte is not either.
    EXPECT_EQ(text::trim("\xE2\x80\x8B"
                         "a"),
              "\xE2\x80\x8B"
              "a");
    // Trimming leaves an ill-formed byte as it is and does not replace it.
    EXPECT_EQ(text::trim(" \xFF "), "\xFF");
    EXPECT_EQ(text::char_count("абв😀"), 4u);
    EXPECT_EQ(text::char_count("a\xFF"
                               "b"),
              3u);
    // The limit counts code points, not bytes: these four take 10 bytes, and the cut falls between
    // characters.
    EXPECT_EQ(text::first_chars("при😀вет", 4), "при😀");
    EXPECT_EQ(text::first_chars("ab", 5), "ab");
    EXPECT_EQ(text::first_chars("ab", 0), "");
    // A run of white space is one separator and none at either end yields a piece, so text of
    // white space alone gives an empty list.
    EXPECT_EQ(text::split_white("\xC2\xA0"
                                "a  b\tв\xE3\x80\x80"),
              (std::vector<std::string_view>{"a", "b", "в"}));
    EXPECT_TRUE(text::split_white(kAllWhite).empty());
    EXPECT_EQ(text::split("1.8.0", '.'), (std::vector<std::string_view>{"1", "8", "0"}));
    // Unlike split_white, split keeps empty pieces and returns one more than there are separators:
    // three dots give four pieces, and empty text gives one empty piece.
    EXPECT_EQ(text::split(".a..", '.'), (std::vector<std::string_view>{"", "a", "", ""}));
    EXPECT_EQ(text::split("", ','), (std::vector<std::string_view>{""}));
}

TEST(TextCase, LowerIsFullUnicodeAsciiLowerOnlyAToZ) {
    struct Case {
        std::string in;
        std::string lower;
        std::string ascii_lower;
    };
    // Lowering can change the length, as İ grows from two bytes to three, so byte offsets into the
    // input do not hold for the result. It also depends on position: the same capital sigma
    // becomes σ at the start of a word and ς at its end.
    const Case cases[] = {
        {"MiXeD 123", "mixed 123", "mixed 123"},
        {"МОСКВА", "москва", "МОСКВА"},
        {"ÉCOLE", "école", "École"},
        {"İ", "i\xCC\x87", "İ"},  // full mapping: a dot above stays
        {"ΣΑΣ", "σας", "ΣΑΣ"},    // final sigma
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::lower(c.in), c.lower) << c.in;
        EXPECT_EQ(text::ascii_lower(c.in), c.ascii_lower) << c.in;
    }
    EXPECT_TRUE(text::ascii_iequals("Plan.MD", "plan.md"));
    // Only A to Z are folded; other letters have to match byte for byte.
    EXPECT_FALSE(text::ascii_iequals("План", "план"));
    EXPECT_FALSE(text::ascii_iequals("a", "ab"));
}

TEST(TextPercent, EncodesBytesAndDecodesOnlyFullEscapes) {
    EXPECT_EQ(text::percent_encode("a b~-._ж/"), "a%20b~-._%D0%B6%2F");
    EXPECT_EQ(text::percent_encode("user@host"), "user%40host");
    // The second argument names characters to leave unescaped besides the usual ones.
    EXPECT_EQ(text::percent_encode("user@host", "@"), "user@host");
    struct Case {
        std::string in;
        std::string bytes;
    };
    // A percent sign without two hex digits after it is kept and reading goes on with the next
    // byte, so %%41 gives %A. A plus sign is not turned into a space. The result for %00 is built
    // with a length, since a literal holding only a zero byte would make an empty string.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%41%62", "Ab"},
        {"%D0%B6", "ж"},
        {"%d0%b6", "ж"},  // either case
        {"%FF", "\xFF"},  // bytes, not necessarily UTF-8
        {"%00", std::string(1, '\0')},
        {"%zz%41+%4", "%zzA+%4"},  // malformed sequences stay as they are
        {"%", "%"},
        {"%4", "%4"},
        {"%%41", "%A"},
        {"%4G", "%4G"},
        {"a%2", "a%2"},
        {"100%", "100%"},
        {"%2541", "%41"},  // decoded once
    };
    for (const Case& c : cases) EXPECT_EQ(text::percent_decode(c.in), c.bytes) << c.in;
    // Decoded bytes need not be UTF-8, so this is the step that makes them fit for use as text.
    EXPECT_EQ(text::lossy_utf8(text::percent_decode("%FF")), "\xEF\xBF\xBD");
    const std::string all_bytes = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    // Encoding must lose nothing for any byte value, the zero byte and the percent sign included.
    EXPECT_EQ(text::percent_decode(text::percent_encode(all_bytes)), all_bytes);
}

TEST(TextNumbers, DecimalsAreWholeTextsWithinTheirType) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> signed_value;
        std::optional<std::uint32_t> unsigned_value;
        // parse_number: one form of each number, without sign or leading zero.
        std::optional<std::uint64_t> number;
    };
    // Rows with three entries leave number empty, as a member without an initializer gets its
    // default. The large values stand in pairs around a limit: 4294967295 fits 32 unsigned bits
    // and 4294967296 does not, which gives no value instead of wrapping round to 0. In the same
    // way -7 is refused for an unsigned type.
    const Case cases[] = {
        {"0", 0, 0u, 0u},
        {"42", 42, 42u, 42u},
        {"+7", 7, 7u, std::nullopt},
        {"-7", -7, std::nullopt, std::nullopt},
        {"007", 7, 7u, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"4294967295", 4294967295, 4294967295u, 4294967295u},
        {"4294967296", 4294967296, std::nullopt, 4294967296u},
        {"9223372036854775807", INT64_MAX, std::nullopt, 9223372036854775807u},
        {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808u},
        {"18446744073709551615", std::nullopt, std::nullopt, UINT64_MAX},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"00", 0, 0u, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::parse_decimal<std::int64_t>(c.text), c.signed_value) << c.text;
        EXPECT_EQ(text::parse_decimal<std::uint32_t>(c.text), c.unsigned_value) << c.text;
        // parse_number is stricter than parse_decimal: 007 and +7 are both 7 for the latter but
        // nothing here, so two different texts cannot give the same number.
        EXPECT_EQ(text::parse_number(c.text), c.number) << c.text;
    }
}
