/*
 * Opens ZIP archives with libzip, from a file or from memory, and hands out their entries while
 * counting what they inflate to. Beside libzip it keeps its own access to the raw bytes, from
 * which check_entries_apart parses the directory again to find where each entry lies. The counter
 * and its limit live in Impl, which every Entry points to, so the limit spans all entries of an
 * archive. Set the limit before reading, and let no Entry be used after its Archive is gone.
 */
#include "transfer_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "transfer_internal.hpp"
#include "velmar_core/files.hpp"

namespace velmar_core::transfer {

using error::Error;

namespace {

// The archive's own bytes, for reading its directory beside libzip.
struct RawBytes {
    // Used only while `fd` is not valid; a valid descriptor takes precedence in both methods.
    std::string_view bytes;  // an archive in memory
    files::UniqueFd fd;      // an archive in a file

    // A failed fstat gives 0, which find_directory then refuses as too short for an end record.
    std::uint64_t size() const {
        struct stat st {};
        if (!fd.valid()) return bytes.size();
        return ::fstat(fd.get(), &st) == 0 && st.st_size > 0
                   ? static_cast<std::uint64_t>(st.st_size)
                   : 0;
    }

    // Up to `n` bytes at `at`, fewer at the end.
    Result<std::string> read_at(std::uint64_t at, std::size_t n) const {
        if (!fd.valid()) {
            if (at >= bytes.size()) return std::string();
            return std::string(bytes.substr(static_cast<std::size_t>(at), n));
        }
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            // The descriptor is a duplicate of the one libzip reads and shares its file offset.
            // pread leaves that offset alone, where a plain read would move libzip's position.
            const ssize_t r =
                ::pread(fd.get(), out.data() + got, n - got, static_cast<off_t>(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return io_errno(errno);
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        // A short result is not an error here, so callers compare the size with what they asked
        // for before parsing.
        out.resize(got);
        return out;
    }
};

}  // namespace

struct Archive::Impl {
    zip_t* zip = nullptr;
    std::string memory;  // the bytes of an archive opened from memory; libzip reads them in place
    RawBytes raw;
    std::uint64_t inflated = 0;
    std::uint64_t inflate_limit = std::numeric_limits<std::uint64_t>::max();

    // The body runs before the members are destroyed, so libzip lets go of the archive while
    // `memory` still exists. Discarding writes nothing back.
    ~Impl() {
        if (zip) zip_discard(zip);
    }
};

namespace {

constexpr char kOverlapping[] =
    "Записи архива указывают на одни и те же сжатые данные, как в архиве-бомбе: импорт "
    "остановлен, ничего не добавлено";
constexpr char kOverInflated[] =
    "Архив распаковывается в слишком большой объём: импорт остановлен, ничего не добавлено";
constexpr char kBadDirectory[] = "zip: the archive's directory does not match its entries";

// Reads a little-endian number: the bytes 34 12 (hex) give 0x1234. Nothing is checked here, so the
// caller must make sure that `at + width` lies within `s`.
std::uint64_t le(std::string_view s, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// `entries` only helps to decide whether the ZIP64 form is needed; entry_spans finds the entries
// by walking the directory bytes.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The end record (the last one, as libzip takes it), or its ZIP64 form when a field overflows.
Result<Directory> find_directory(const RawBytes& zip) {
    // The end record is 22 bytes plus a comment whose length is a 16-bit field, so it must start
    // within this tail. In a file of 100000 bytes the search begins at 34443.
    constexpr std::uint64_t kTail = 22 + 0xFFFF;
    const std::uint64_t total = zip.size();
    const std::uint64_t from = total > kTail ? total - kTail : 0;
    VTRY_ASSIGN(std::string tail, zip.read_at(from, static_cast<std::size_t>(total - from)));
    const std::size_t at = tail.size() < 22 ? std::string::npos : tail.rfind("PK\x05\x06");
    // Makes sure the whole fixed part is present before its fields are read.
    if (at == std::string::npos || at + 22 > tail.size()) return Error::transfer(kBadDirectory);
    Directory dir{le(tail, at + 10, 2), le(tail, at + 12, 4), le(tail, at + 16, 4)};
    // A field filled with ones means that the true value stands in the ZIP64 record; one such
    // field is enough to go there.
    if (dir.entries != 0xFFFF && dir.size != 0xFFFFFFFF && dir.offset != 0xFFFFFFFF) return dir;
    const std::uint64_t end_at = from + at;
    if (end_at < 20) return Error::transfer(kBadDirectory);
    // The ZIP64 locator is 20 bytes long and stands directly before the end record; its field at 8
    // gives the position of the ZIP64 record.
    VTRY_ASSIGN(std::string locator, zip.read_at(end_at - 20, 20));
    if (locator.size() < 20 || locator.compare(0, 4, "PK\x06\x07") != 0)
        return Error::transfer(kBadDirectory);
    VTRY_ASSIGN(std::string end64, zip.read_at(le(locator, 8, 8), 56));
    if (end64.size() < 56 || end64.compare(0, 4, "PK\x06\x06") != 0)
        return Error::transfer(kBadDirectory);
    return Directory{le(end64, 32, 8), le(end64, 40, 8), le(end64, 48, 8)};
}

// Half-open: `end` is the first byte after the entry's data.
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Where each entry's local header and data lie, in directory order.
Result<std::vector<Span>> entry_spans(const RawBytes& zip) {
    VTRY_ASSIGN(Directory dir, find_directory(zip));
    // Checked before the read because read_at allocates the full requested size at once; a false
    // size could otherwise demand huge memory.
    if (dir.size > zip.size()) return Error::transfer(kBadDirectory);
    VTRY_ASSIGN(std::string cd, zip.read_at(dir.offset, static_cast<std::size_t>(dir.size)));
    std::vector<Span> spans;
    std::size_t at = 0;
    // A damaged or cut-off record ends the walk without an error. The list then comes out short,
    // and check_entries_apart notices by comparing its length with libzip's count.
    while (at + 46 <= cd.size() && cd.compare(at, 4, "PK\x01\x02") == 0) {
        std::uint64_t packed = le(cd, at + 20, 4);
        const std::uint64_t unpacked = le(cd, at + 24, 4);
        const std::size_t name_len = le(cd, at + 28, 2);
        const std::size_t extra_len = le(cd, at + 30, 2);
        const std::size_t comment_len = le(cd, at + 32, 2);
        std::uint64_t local = le(cd, at + 42, 4);
        const std::size_t extra_at = at + 46 + name_len;
        if (extra_at + extra_len + comment_len > cd.size()) break;
        // ZIP64 sizes and offset stand in the extra field, in this order, for each that overflowed.
        for (std::size_t e = extra_at; e + 4 <= extra_at + extra_len;) {
            const std::uint64_t id = le(cd, e, 2);
            const std::size_t len = le(cd, e + 2, 2);
            if (id == 1) {
                std::size_t f = e + 4;
                // Only a field that overflowed has 8 bytes in the record, so `f` advances only for
                // those. With both sizes overflowed, the unpacked one is at e + 4 and the packed
                // one at e + 12; with only the packed one, it is at e + 4.
                auto take = [&](std::uint64_t& field) {
                    if (field != 0xFFFFFFFF || f + 8 > e + 4 + len) return;
                    field = le(cd, f, 8);
                    f += 8;
                };
                // The unpacked size is not needed, but it must be taken first to step over its 8
                // bytes, or `packed` would receive its value.
                std::uint64_t ignored = unpacked;
                take(ignored);
                take(packed);
                take(local);
            }
            e += 4 + len;
        }
        VTRY_ASSIGN(std::string head, zip.read_at(local, 30));
        if (head.size() < 30 || head.compare(0, 4, "PK\x03\x04") != 0)
            return Error::transfer(kBadDirectory);
        const std::uint64_t begin = local;
        // The name and extra lengths come from the local header, as they may differ from those in
        // the directory. A header at 0 with a 5-byte name, no extra field and 100 packed bytes
        // ends at 135.
        std::uint64_t end = local + 30 + le(head, 26, 2) + le(head, 28, 2);
        // On overflow the end sticks at the maximum; a wrapped, small end would hide an overlap
        // with the next entry.
        if (__builtin_add_overflow(end, packed, &end))
            end = std::numeric_limits<std::uint64_t>::max();
        spans.push_back({begin, end});
        at = extra_at + extra_len + comment_len;
    }
    return spans;
}

std::string open_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before zip_error_fini, which may free the text.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open_file(const std::filesystem::path& path) {
    // Opened without waiting and read only as a regular file: a FIFO chosen as the archive
    // would otherwise block the caller for ever.
    files::Opened file = files::open_regular(path, O_RDONLY);
    if (file.failure == ENXIO)
        return Error::transfer(path.filename().string() + ": not a regular file");
    if (file.failure != 0) return io_errno(file.failure);
    // libzip takes the descriptor over; its directory is read again through one of our own.
    auto impl = std::make_unique<Impl>();
    // A duplicate of its own, since libzip closes the descriptor it is given and Impl closes this
    // one.
    impl->raw.fd = files::UniqueFd(::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!impl->raw.fd.valid()) return io_errno(errno);
    int code = 0;
    zip_t* zip = zip_fdopen(file.fd.get(), 0, &code);
    if (!zip) return zerr(open_error_text(code));
    // Given up only after success: when zip_fdopen fails the descriptor is still ours, and `file`
    // closes it on return.
    file.fd.release();
    impl->zip = zip;
    return Archive(std::move(impl));
}

Result<Archive> Archive::open_memory(std::string bytes) {
    auto impl = std::make_unique<Impl>();
    impl->memory = std::move(bytes);
    // The view is taken after the bytes reach their final place. A short string keeps its
    // characters inside the object, so a view taken before the move could point at the old one;
    // moving the unique_ptr leaves Impl where it is.
    const std::string_view held = impl->memory;
    return open_source(std::move(impl), held);
}

Result<Archive> Archive::open_view(std::string_view bytes) {
    return open_source(std::make_unique<Impl>(), bytes);
}

Result<Archive> Archive::open_source(std::unique_ptr<Impl> impl, std::string_view bytes) {
    impl->raw.bytes = bytes;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which belongs to Impl or to the caller of
    // open_view.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) {
        impl->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (impl->zip) {
            zip_error_fini(&error);
            return Archive(std::move(impl));
        }
        // An opened archive owns its source; after a failed open it is still ours to free.
        zip_source_free(source);
    }
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return zerr(text);
}

std::uint64_t Archive::entry_count() const {
    zip_int64_t count = zip_get_num_entries(impl_->zip, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<std::string> Archive::name(std::uint64_t index) const {
    // libzip guesses the encoding of names not marked as UTF-8 and converts them. It owns the
    // returned text, hence the copy below.
    const char* name = zip_get_name(impl_->zip, index, ZIP_FL_ENC_GUESS);
    if (!name) return zerr(zip_strerror(impl_->zip));
    return std::string(name);
}

Result<std::uint64_t> Archive::declared_size(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(impl_->zip, index, 0, &stat) != 0) return zerr(zip_strerror(impl_->zip));
    // An unknown size is reported as 0, so read_zip_entry refuses such an entry as soon as it
    // yields a byte.
    return (stat.valid & ZIP_STAT_SIZE) ? static_cast<std::uint64_t>(stat.size) : 0;
}

Result<std::uint64_t> Archive::packed_size(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(impl_->zip, index, 0, &stat) != 0) return zerr(zip_strerror(impl_->zip));
    return (stat.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::uint64_t>(stat.comp_size) : 0;
}

// The source is left with a null file, so the handle is closed once, by the new owner. A
// moved-from Entry must not be read.
Archive::Entry::Entry(Entry&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), archive_(other.archive_) {}

Archive::Entry::~Entry() {
    if (file_) zip_fclose(file_);
}

Result<std::size_t> Archive::Entry::read(char* into, std::size_t size) {
    // Once the limit is passed, later reads through any entry stop here without inflating more.
    if (archive_->inflated > archive_->inflate_limit) return Error::transfer(kOverInflated);
    zip_int64_t n = zip_fread(file_, into, size);
    if (n < 0) return Error::transfer(zip_file_strerror(file_));
    archive_->inflated += static_cast<std::uint64_t>(n);
    // Counted after the read, so `into` may already hold bytes when this fails. With a limit of
    // 100 and 90 counted, a read of 10 succeeds and one of 20 fails.
    if (archive_->inflated > archive_->inflate_limit) return Error::transfer(kOverInflated);
    return static_cast<std::size_t>(n);
}

Result<Archive::Entry> Archive::open_entry(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(impl_->zip, index, 0);
    if (!file) return zerr(zip_strerror(impl_->zip));
    // The Entry keeps a plain pointer to Impl. It stays good when the Archive object is moved,
    // because Impl itself does not move, but not once the Archive is destroyed.
    return Entry(file, impl_.get());
}

Status Archive::check_entries_apart() const {
    VTRY_ASSIGN(std::vector<Span> spans, entry_spans(impl_->raw));
    // Both readings of the directory must agree on the number of entries; otherwise some entry's
    // span would go unchecked.
    if (spans.size() != entry_count()) return Error::transfer(kBadDirectory);
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    // After sorting by start, comparing neighbours is enough: if two spans overlap, the first also
    // overlaps the one right after it. Spans that merely touch pass, such as 0-135 and 135-200; a
    // second one starting at 100 is refused.
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end) return Error::transfer(kOverlapping);
    return {};
}

// Const because it changes only the shared Impl. The counter is not reset, so bytes inflated
// earlier count towards the new limit.
void Archive::limit_inflated(std::uint64_t bytes) const { impl_->inflate_limit = bytes; }

// Lets a caller tell a stop at the limit from other read failures; reaching the limit exactly is
// not past it.
bool Archive::past_inflated_limit() const { return impl_->inflated > impl_->inflate_limit; }

// At most one byte past the declared size is read: the buffer is sized from what the entry claims,
// and an entry holding more than it claims is refused whatever the limit.
Result<std::string> read_zip_entry(const Archive& archive, std::uint64_t index,
                                   std::uint64_t limit) {
    VTRY_ASSIGN(Archive::Entry file, archive.open_entry(index));
    VTRY_ASSIGN(std::uint64_t declared, archive.declared_size(index));
    // Refused before the buffer is allocated, so `limit` also bounds the memory taken.
    if (declared > limit) {
        VTRY_ASSIGN(std::string name, archive.name(index));
        return Error::transfer("\"" + name + "\" is too large");
    }
    // The extra byte exposes a false claim: for a declared size of 10 the buffer holds 11, and an
    // 11th byte arriving proves the entry larger. It also gives an empty entry a read.
    std::string bytes(static_cast<std::size_t>(declared) + 1, '\0');
    std::uint64_t total = 0;
    while (total < bytes.size()) {
        VTRY_ASSIGN(std::size_t n, file.read(bytes.data() + total, bytes.size() - total));
        if (n == 0) break;
        total += n;
    }
    if (total > declared)
        return Error::transfer("an entry in the archive is larger than it claims");
    // An entry that ends before its declared size is returned at its real length, without an
    // error.
    bytes.resize(static_cast<std::size_t>(total));
    return bytes;
}

}  // namespace velmar_core::transfer
