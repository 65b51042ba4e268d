#pragma once

// Random bytes from the system's cryptographic generator, the ids and tokens made from them, and
// the one lower-case hexadecimal writer.

#include <cstddef>
#include <span>
#include <string>

namespace velmar_core {

// Fills `out`. Without a working generator no key, id or token may be made at all: the process
// ends instead of answering weaker bytes.
void random_bytes(std::span<unsigned char> out);

// Two lower-case hexadecimal digits per byte.
std::string hex(std::span<const unsigned char> bytes);
void append_hex(std::string& out, std::span<const unsigned char> bytes);

// `bytes` random bytes as hexadecimal (2 * bytes digits).
std::string random_hex(std::size_t bytes);

// A random version-4 UUID in its lower-case hyphenated form (36 characters).
std::string random_uuid();

}  // namespace velmar_core
