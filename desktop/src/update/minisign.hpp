#pragma once

// minisign's file formats and the check of a file against a signature made with them.
//
// minisign files, after their comment lines, hold base64 lines:
//   key line        "Ed" | key id (8 bytes) | Ed25519 public key (32)
//   signature line  "ED" | key id | Ed25519 signature of BLAKE2b-512(file)   (pre-hashed)
//                   "Ed" | key id | Ed25519 signature of the file itself     (legacy)
//   "trusted comment: <text>"
//   global line     Ed25519 signature of (the 64 signature bytes | <text>)
//
// Feeds and build settings carry a whole minisign file as one base64 text.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::updater {

using velmar_core::Result;
using velmar_core::Status;

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};

    // From the base64 form of a public key file.
    static Result<PublicKey> parse(std::string_view base64_file);
};

// The text of a minisign file from its base64 form; none when it is not base64.
std::optional<std::string> file_from_base64(std::string_view base64_file);

// Checks the file open at `fd` against the text of a minisign signature file made by `key`; the
// verified trusted comment.
Result<std::string> verify_fd(const PublicKey& key, std::string_view signature_text, int fd);

}  // namespace velmar_lib::updater
