#include "transfer_zip.hpp"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <utility>

#include "transfer_internal.hpp"

namespace velmar_core::transfer {

using error::Error;

struct Archive::Impl {
    zip_t* zip = nullptr;
    std::string memory;  // the bytes of an archive opened from memory; libzip reads them in place

    ~Impl() {
        if (zip) zip_discard(zip);
    }
};

namespace {

std::string open_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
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
    int fd = open_regular_for_read(path);
    if (fd < 0 && errno == ENXIO)
        return Error::transfer(path.filename().string() + ": not a regular file");
    if (fd < 0) return io_errno(errno);
    int code = 0;
    zip_t* zip = zip_fdopen(fd, 0, &code);
    if (!zip) {
        ::close(fd);
        return zerr(open_error_text(code));
    }
    auto impl = std::make_unique<Impl>();
    impl->zip = zip;
    return Archive(std::move(impl));
}

Result<Archive> Archive::open_memory(std::string bytes) {
    auto impl = std::make_unique<Impl>();
    impl->memory = std::move(bytes);
    const std::string_view held = impl->memory;
    return open_source(std::move(impl), held);
}

Result<Archive> Archive::open_view(std::string_view bytes) {
    return open_source(std::make_unique<Impl>(), bytes);
}

Result<Archive> Archive::open_source(std::unique_ptr<Impl> impl, std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) {
        impl->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (impl->zip) {
            zip_error_fini(&error);
            return Archive(std::move(impl));
        }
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
    const char* name = zip_get_name(impl_->zip, index, ZIP_FL_ENC_GUESS);
    if (!name) return zerr(zip_strerror(impl_->zip));
    return std::string(name);
}

Result<std::uint64_t> Archive::declared_size(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(impl_->zip, index, 0, &stat) != 0) return zerr(zip_strerror(impl_->zip));
    return (stat.valid & ZIP_STAT_SIZE) ? static_cast<std::uint64_t>(stat.size) : 0;
}

Result<std::uint64_t> Archive::packed_size(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(impl_->zip, index, 0, &stat) != 0) return zerr(zip_strerror(impl_->zip));
    return (stat.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::uint64_t>(stat.comp_size) : 0;
}

Archive::Entry::Entry(Entry&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}

Archive::Entry::~Entry() {
    if (file_) zip_fclose(file_);
}

Result<std::size_t> Archive::Entry::read(char* into, std::size_t size) {
    zip_int64_t n = zip_fread(file_, into, size);
    if (n < 0) return Error::transfer(zip_file_strerror(file_));
    return static_cast<std::size_t>(n);
}

Result<Archive::Entry> Archive::open_entry(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(impl_->zip, index, 0);
    if (!file) return zerr(zip_strerror(impl_->zip));
    return Entry(file);
}

// At most one byte past the declared size is read: the buffer is sized from what the entry claims,
// and an entry holding more than it claims is refused whatever the limit.
Result<std::string> Archive::read(std::uint64_t index, std::uint64_t limit) const {
    VTRY_ASSIGN(Entry file, open_entry(index));
    VTRY_ASSIGN(std::uint64_t declared, declared_size(index));
    if (declared > limit) {
        VTRY_ASSIGN(std::string name, this->name(index));
        return Error::transfer("\"" + name + "\" is too large");
    }
    std::string bytes(static_cast<std::size_t>(declared) + 1, '\0');
    std::uint64_t total = 0;
    while (total < bytes.size()) {
        VTRY_ASSIGN(std::size_t n, file.read(bytes.data() + total, bytes.size() - total));
        if (n == 0) break;
        total += n;
    }
    if (total > declared)
        return Error::transfer("an entry in the archive is larger than it claims");
    bytes.resize(static_cast<std::size_t>(total));
    return bytes;
}

}  // namespace velmar_core::transfer
