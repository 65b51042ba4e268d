#pragma once

// Reading ZIP archives through libzip: the one reader of the import and of text extraction.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

struct zip_file;

namespace velmar_core::transfer {

// An opened ZIP archive (read only), from a file or from bytes in memory. Failures are
// transfer errors: "zip: " and the library's text.
class Archive {
    struct Impl;

public:
    // One entry opened for reading; closed when it goes.
    class Entry {
    public:
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&&) = delete;
        ~Entry();
        // Up to `size` more inflated bytes into `into`; 0 at the end of the entry.
        Result<std::size_t> read(char* into, std::size_t size);

    private:
        friend class Archive;
        Entry(zip_file* file, Impl* archive) : file_(file), archive_(archive) {}
        zip_file* file_;
        Impl* archive_;
    };

    static Result<Archive> open_file(const std::filesystem::path& path);
    // The archive keeps its own copy of the bytes.
    static Result<Archive> open_memory(std::string bytes);
    // The bytes are read in place: they must outlive the archive.
    static Result<Archive> open_view(std::string_view bytes);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    std::uint64_t entry_count() const;
    // The entry's name as stored, and its declared uncompressed size.
    Result<std::string> name(std::uint64_t index) const;
    Result<std::uint64_t> declared_size(std::uint64_t index) const;
    // The bytes the entry takes in the archive.
    Result<std::uint64_t> packed_size(std::uint64_t index) const;
    Result<Entry> open_entry(std::uint64_t index) const;

    // Refuses an archive whose directory points two entries into the same bytes: each entry's
    // declared size is then small while together they inflate without bound.
    Status check_entries_apart() const;
    // Every read of an entry fails once the bytes inflated from the whole archive, through any
    // of its entries, pass `bytes`.
    void limit_inflated(std::uint64_t bytes) const;
    bool past_inflated_limit() const;

private:
    explicit Archive(std::unique_ptr<Impl> impl);
    static Result<Archive> open_source(std::unique_ptr<Impl> impl, std::string_view bytes);
    std::unique_ptr<Impl> impl_;
};

// The entry's bytes, refused when it claims or holds more than `limit` bytes.
Result<std::string> read_zip_entry(const Archive& archive, std::uint64_t index,
                                   std::uint64_t limit);

}  // namespace velmar_core::transfer
