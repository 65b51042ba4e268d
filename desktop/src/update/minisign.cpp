/*
 * Reads minisign key and signature texts and checks an open file against them with libsodium.
 * verify_fd parses the signature, compares its key id with that of a key from PublicKey::parse,
 * and checks the file through either a BLAKE2b digest or a mapping of the whole file. It then
 * checks a second signature, which ties the trusted comment to the first. The comment is returned
 * only when both signatures hold; a failed step gives an error instead.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/state.hpp"
#include "velmar_core/files.hpp"

namespace velmar_lib::updater {

using velmar_core::error::Error;

namespace {

Error fail(std::string text) { return Error::message(std::move(text)); }

// sodium_init has to succeed before the library is used for verification, so a failure ends the
// process. The once flag makes concurrent first callers wait for one initialisation.
void init_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();
    });
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Four characters give at most three bytes, and the extra three make up for the rounded
    // division. Ten characters get 10 / 4 * 3 + 3 = 9 bytes of room, more than the 7 whole bytes
    // that their 60 bits can hold.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // The listed white space is skipped, so line breaks inside the text are accepted. With a null
    // end pointer, characters left over after the base64 make the call fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a text, line ends ("\n" or "\r\n") removed, empty lines dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The entries are views into the caller's text and are valid only as long as it is.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // Without a further line end, `end` is npos and substr takes the rest, so a last line
        // needs no newline.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// minisign shows a key id as the hexadecimal form of its little-endian number.
std::string key_id_text(const std::array<unsigned char, 8>& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Runs from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 become
    // "0807060504030201".
    for (int i = 7; i >= 0; --i) {
        out += digits[id[static_cast<std::size_t>(i)] >> 4];
        out += digits[id[static_cast<std::size_t>(i)] & 15];
    }
    return out;
}

// A signature file in decoded form. `signature` covers the update's contents, `global_signature`
// covers `signature` followed by `trusted_comment`.
struct Signature {
    bool prehashed = true;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

Result<Signature> parse_signature(std::string_view text) {
    const Error bad = fail("the update's signature is not a minisign signature");
    std::vector<std::string_view> lines = lines_of(text);
    // Blank lines are already gone, so exactly the comment, the signature, the trusted comment and
    // the global signature must remain.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return bad;
    std::optional<std::string> sig = base64_decode(lines[1]);
    std::optional<std::string> global = base64_decode(lines[3]);
    // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The copies below use fixed
    // offsets and depend on this test to stay in range.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad;
    Signature out;
    if (sig->compare(0, 2, "ED") == 0)
        out.prehashed = true;
    else if (sig->compare(0, 2, "Ed") == 0)
        out.prehashed = false;
    else
        return fail("the update's signature uses an unknown algorithm");
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // Nothing is trimmed after the prefix, because the global signature covers these exact bytes.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

std::string io_text(int errno_value) {
    return err(std::error_code(errno_value, std::generic_category()));
}

// The bytes of an open file from its start, in pieces, each handed to `take`.
Status read_pieces(int fd, const std::function<void(const unsigned char*, std::size_t)>& take) {
    auto failed = [] { return fail("the downloaded update cannot be read: " + io_text(errno)); };
    // A descriptor that has just written the file stands at its end, where the first read would
    // return nothing.
    if (lseek(fd, 0, SEEK_SET) != 0) return failed();
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        // Only a read of zero bytes means the end of the file; a short piece is passed on and the
        // loop continues.
        if (n == 0) return {};
        take(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> file_from_base64(std::string_view base64_file) {
    return base64_decode(base64_file);
}

Result<PublicKey> PublicKey::parse(std::string_view base64_file) {
    init_libraries();
    const Error bad = fail("the updater's public key is not a minisign public key");
    std::optional<std::string> file = base64_decode(base64_file);
    if (!file) return bad;
    std::vector<std::string_view> lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return bad;
    std::optional<std::string> key = base64_decode(lines[1]);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key. A key is marked "Ed" for both
    // kinds of signature; only the signature line tells them apart.
    if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return bad;
    PublicKey out;
    std::memcpy(out.key_id.data(), key->data() + 2, 8);
    std::memcpy(out.key.data(), key->data() + 10, 32);
    return out;
}

namespace {

// A legacy signature covers the file itself, and Ed25519 cannot be checked in pieces: the file
// is mapped, so its pages stay in the page cache instead of a buffer of our own.
bool verify_whole_file(const Signature& sig, const PublicKey& key, int fd) {
    struct stat info {};
    if (velmar_core::files::stat_regular(fd, info) != 0) return false;
    auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty message.
    if (size == 0)
        return crypto_sign_verify_detached(sig.signature.data(), nullptr, 0, key.key.data()) == 0;
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return false;
    bool ok =
        crypto_sign_verify_detached(sig.signature.data(), static_cast<const unsigned char*>(mapped),
                                    size, key.key.data()) == 0;
    munmap(mapped, size);
    return ok;
}

}  // namespace

Result<std::string> verify_fd(const PublicKey& key, std::string_view signature_text, int fd) {
    init_libraries();
    VTRY_ASSIGN(Signature sig, parse_signature(signature_text));
    // Comparing the ids first gives a precise message for a wrong key. Equal ids prove nothing
    // yet; that is left to the signature checks below.
    if (sig.key_id != key.key_id)
        return fail("the update is signed with another key (key id " + key_id_text(sig.key_id) +
                    ", expected " + key_id_text(key.key_id) + ")");
    bool file_ok = false;
    if (sig.prehashed) {
        // The file is hashed piece by piece in constant memory, and the digest then serves as the
        // signed message. Init and final must use the same length, here the 64 bytes of
        // BLAKE2b-512, and the hash takes no key.
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        VTRY(read_pieces(fd, [&](const unsigned char* data, std::size_t n) {
            crypto_generichash_update(&state, data, n);
        }));
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, digest, sizeof digest);
        file_ok = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest,
                                              key.key.data()) == 0;
    } else {
        file_ok = verify_whole_file(sig, key, fd);
    }
    // A legacy file that could not be mapped ends here too, since verify_whole_file reports it as
    // false.
    if (!file_ok) return fail("the update's signature does not match the downloaded file");
    // The signed message is the 64 signature bytes and then the comment, so "version:1.9.0" with
    // its 13 characters makes 77 bytes. A comment taken from another file's signature fails,
    // because the bytes in front of it differ.
    std::vector<unsigned char> signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0)
        return fail("the update's trusted comment does not match its signature");
    return sig.trusted_comment;
}

}  // namespace velmar_lib::updater
