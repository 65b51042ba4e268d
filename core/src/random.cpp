/*
 * Draws random bytes from OpenSSL and writes them as hex text or as UUIDs. random_hex and
 * random_uuid both fill a buffer through random_bytes and spell it out with append_hex.
 */
#include "velmar_core/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

namespace velmar_core {

void random_bytes(std::span<unsigned char> out) {
    // RAND_bytes takes an int count: a larger span is filled in pieces.
    while (!out.empty()) {
        const std::size_t part = std::min<std::size_t>(out.size(), INT_MAX);
        // A failed draw ends the process, so callers need no error path and never see an unfilled
        // buffer.
        if (RAND_bytes(out.data(), static_cast<int>(part)) != 1) std::abort();
        out = out.subspan(part);
    }
}

// Appends two lower-case digits per byte, high half first: 0x0A becomes "0a".
void append_hex(std::string& out, std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
}

std::string hex(std::span<const unsigned char> bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    random_bytes(raw);
    return hex(raw);
}

std::string random_uuid() {
    std::array<unsigned char, 16> bytes{};
    random_bytes(bytes);
    // Sets the version 4 and variant bits of a random UUID: 0xFF becomes 0x4F here and 0xBF in
    // byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        append_hex(out, std::span(bytes).subspan(i, 1));
    }
    return out;
}

}  // namespace velmar_core
