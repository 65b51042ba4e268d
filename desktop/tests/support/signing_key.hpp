#pragma once

// Release signatures made for a test: a fresh Ed25519 key pair written in minisign's formats.

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace velmar_test {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

inline std::string as_text(const unsigned char* data, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(data), n);
}

// What goes into a test signature; the defaults make a good one.
struct SignatureParts {
    std::string algorithm = "ED";
    std::string key_id;
    std::string trusted_comment =
        "timestamp:1765000000\tfile:velmar\tversion:1.9.0\ttarget:linux-x86_64\thashed";
    // Changes the trusted comment after it was signed.
    std::string shown_comment;
};

// A release-signing key pair made for the test, written in minisign's formats.
struct SigningKey {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    std::string key_id;

    SigningKey() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key, secret_key);
        key_id.resize(8);
        randombytes_buf(key_id.data(), key_id.size());
    }

    // The base64 form of the public key file, as a build setting holds it.
    std::string pubkey_setting() const {
        std::string line = base64("Ed" + key_id + as_text(public_key, sizeof public_key));
        return base64("untrusted comment: minisign public key\n" + line + "\n");
    }

    std::string detached(std::string_view message) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), secret_key);
        return as_text(sig, sizeof sig);
    }

    // The text of a .minisig file for `file`.
    std::string sign(std::string_view file, SignatureParts parts = {}) const {
        std::string signed_bytes;
        if (parts.algorithm == "ED") {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest,
                               reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                               nullptr, 0);
            signed_bytes = as_text(digest, sizeof digest);
        } else {
            signed_bytes = std::string(file);
        }
        std::string sig = detached(signed_bytes);
        std::string global = detached(sig + parts.trusted_comment);
        std::string id = parts.key_id.empty() ? key_id : parts.key_id;
        std::string comment =
            parts.shown_comment.empty() ? parts.trusted_comment : parts.shown_comment;
        return "untrusted comment: signature from minisign secret key\n" +
               base64(parts.algorithm + id + sig) + "\ntrusted comment: " + comment + "\n" +
               base64(global) + "\n";
    }
};

}  // namespace velmar_test
