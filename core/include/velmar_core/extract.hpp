#pragma once

// Text extraction from attached files, for the full-text index of attachments.
//
// The extractor holds no state and never fails: anything it cannot read gives no result. Input
// is whatever a user attached, so every reader is bounded: files over 50 MiB are refused, a ZIP
// member is read up to 40 MiB, one file's ZIP members inflate to 256 MiB at most in all, a text
// line keeps 4,000 characters and a document 2,000,000.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar_core::extract {

// What the locations of a result's chunks mean.
enum class ChunkKind {
    Line,  // the 1-based number of the chunk's first line
    Page,  // the 1-based page number
    None,  // no location: every location is 0
};

// "line", "page" or "none": the form the file text index stores.
std::string_view kind_name(ChunkKind kind);

struct Chunk {
    std::int64_t loc = 0;
    std::string text;
    bool operator==(const Chunk&) const = default;
};

struct Extracted {
    std::vector<Chunk> chunks;
    ChunkKind kind = ChunkKind::None;
    bool operator==(const Extracted&) const = default;
};

enum class Source { Text, Markup, Office, Epub, Fb2, Pdf };

inline constexpr std::size_t kMaxFileBytes = 52'428'800;       // 50 MiB; larger gives no result
inline constexpr std::size_t kMaxMemberBytes = 41'943'040;     // 40 MiB read of one ZIP member
inline constexpr std::size_t kMaxInflatedBytes = 268'435'456;  // 256 MiB of one file's members
inline constexpr std::size_t kMaxLineChars = 4'000;
inline constexpr std::size_t kChunkChars = 1'500;
inline constexpr std::size_t kMaxTextChars = 2'000'000;

// The kind of file by the extension of its name (after the last ".", lower-cased); none for a
// name without "." or an extension not read here.
std::optional<Source> source_of(std::string_view name);

// The text of a file. None when the file is over 50 MiB, of no known kind or a PDF, or when an
// office document or EPUB is no readable ZIP; a readable file without text gives no chunks.
std::optional<Extracted> extract(std::string_view name, std::string_view bytes);

// The page texts of a PDF, as the front end's viewer read them, in page order.
Extracted from_pages(const std::vector<std::string>& pages);

// -- The steps, exposed for their own tests

// UTF-8 (a byte-order mark dropped; a cut character at the end dropped with up to 3 bytes),
// else Windows-1251 Cyrillic.
std::string decode(std::string_view bytes);
// Plain text of markup through the tag scanner (no general parser: its rules fix the output).
// With `text_element`, only the content of elements of that name is text; the other tags still
// separate words.
std::string markup_text(std::string_view markup, std::string_view text_element = {});
// Appends `piece` with its character references (&amp; &#1071; &#x42; ...) decoded.
void push_decoded(std::string& out, std::string_view piece);
// Runs of line breaks become one line feed, other white space one space; trimmed.
std::string squash(std::string_view text);
// Chunks of at most 1,500 characters, cut at a space or line feed in their second half.
std::vector<std::string> split_at_spaces(std::string_view text);
// The first 2,000,000 characters of the squashed text, in chunks located 0.
Extracted whole(std::string_view text);
// A decoded text file in chunks of whole lines.
Extracted by_lines(std::string_view bytes);
// The readers of ZIP containers; `ext` is the lower-case extension (docx, xlsx, pptx, odt,
// ods, odp).
std::optional<Extracted> office(std::string_view ext, std::string_view bytes);
std::optional<Extracted> epub(std::string_view bytes);

}  // namespace velmar_core::extract
