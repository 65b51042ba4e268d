/*
 * Makes base32 secrets, derives six-digit codes from them and checks codes against the system
 * clock. Whatever needs a code goes through totp_code, which decodes the secret, hashes the step
 * count and cuts the digits out of the hash. A secret that cannot be decoded comes back from it as
 * an empty string, which the callers test for or pass on. No state is kept between calls, so an
 * accepted code is accepted again while its step is near.
 */
#include "support/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmar_test {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::int64_t kStep = 30;

// Gathers five bits per character and emits a byte once eight are held: "MY" gives ten bits, so
// one byte 'f', and the two left over are dropped. Lower case is folded, and a space or dash makes
// the whole text invalid.
std::optional<std::string> base32_decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        buffer = (buffer << 5) | unsigned(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string new_totp_secret() {
    unsigned char bytes[20];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += kAlphabet[(buffer >> bits) & 0x1F];
        }
    }
    return out;  // 160 bits make 32 characters, no padding
}

std::string totp_code(std::string_view base32_secret, std::int64_t unix_seconds) {
    std::optional<std::string> key = base32_decode(base32_secret);
    if (!key || key->empty()) return {};
    std::uint64_t counter = std::uint64_t(unix_seconds / kStep);
    unsigned char message[8];
    // The counter is hashed as eight bytes, highest first: second 59 lies in step 1, so seven zero
    // bytes and then 1.
    for (int i = 7; i >= 0; --i, counter >>= 8) message[i] = static_cast<unsigned char>(counter);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key->data(), int(key->size()), message, sizeof message, mac, &length);
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20 bytes
    // of SHA-1.
    int offset = mac[length - 1] & 0x0F;
    std::uint32_t value = (std::uint32_t(mac[offset] & 0x7F) << 24) |
                          (std::uint32_t(mac[offset + 1]) << 16) |
                          (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
    char code[7];
    std::snprintf(code, sizeof code, "%06u", unsigned(value % 1000000));
    return code;
}

std::string totp_now(std::string_view base32_secret) {
    return totp_code(base32_secret, now_seconds());
}

bool totp_accepts(std::string_view base32_secret, std::string_view code) {
    std::int64_t now = now_seconds();
    for (std::int64_t t : {now - kStep, now, now + kStep}) {
        std::string expected = totp_code(base32_secret, t);
        // Without the empty test, an empty code would match a secret that cannot be decoded.
        if (!expected.empty() && expected == code) return true;
    }
    return false;
}

std::string totp_wrong(std::string_view base32_secret) {
    std::int64_t now = now_seconds();
    std::vector<std::string> near;
    // One step wider on each side than totp_accepts looks, so the result stays refused if a step
    // ends before it is used.
    for (std::int64_t k = -2; k <= 2; ++k)
        near.push_back(totp_code(base32_secret, now + k * kStep));
    if (near[2].empty()) return "000000";  // no code is accepted for a secret that is not base32
    unsigned value = unsigned(std::stoul(near[2]));
    char code[7];
    do {
        // Counts up from the current code, 999999 wrapping to 000000; with at most five codes to
        // avoid, the loop soon ends.
        value = (value + 1) % 1000000;
        std::snprintf(code, sizeof code, "%06u", value);
    } while (std::find(near.begin(), near.end(), code) != near.end());
    return code;
}

}  // namespace velmar_test
