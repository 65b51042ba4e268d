#pragma once

// Self-update from a release feed: an https manifest names the newest version, its download
// address and its minisign signature; a newer build is downloaded beside the program, checked
// against the build's public key and renamed over the program. Nothing unsigned is ever kept.
//
// The manifest (JSON):
//   {"version": "1.9.0", "notes": "…", "pub_date": "2026-…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of .minisig>"}}}
// The public key is the base64 form of a minisign public key file (comment line, key line).
//
// minisign files, after their comment lines, hold base64 lines:
//   key line        "Ed" | key id (8 bytes) | Ed25519 public key (32)
//   signature line  "ED" | key id | Ed25519 signature of BLAKE2b-512(file)   (pre-hashed)
//                   "Ed" | key id | Ed25519 signature of the file itself     (legacy)
//   "trusted comment: <text>"
//   global line     Ed25519 signature of (the 64 signature bytes | <text>)
//
// The manifest itself is not signed, so what the release is travels in the signed trusted
// comment as tab-separated fields: "version:<semver>" and "target:<system>" (linux-x86_64). A
// release whose signed version is not the offered one or not newer than this program, whose
// signed target is not this program's, or a pre-release where the user did not choose them, is
// refused: a genuinely signed build for another system, an old one or a test one must not come
// back as an "update".

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::updater {

template <class T>
using Result = velmar_core::Result<T>;
using velmar_core::Status;

// The version of this program, which an update must exceed.
extern const char* const kCurrentVersion;

// The shell fills it from the build's updater section (feed address and public key).
struct Config {
    std::string endpoint;  // the manifest's https address
    std::string pubkey;    // base64 of a minisign public key file
    std::string current_version = kCurrentVersion;
    std::string target = "linux-x86_64";
    // The user chose the pre-release channel; otherwise only releases are offered and installed.
    bool pre_releases = false;
    // The program an update replaces; empty: this process's own executable.
    std::filesystem::path executable;
    // Tests only: the one certificate authority trusted, in place of the system's.
    std::string test_ca_pem;
    // Bounds: a program is a few tens of MB; a feed that drips slowly must still end.
    std::uint64_t max_download_bytes = 512ull << 20;
    std::chrono::milliseconds feed_deadline{std::chrono::minutes(1)};
    std::chrono::milliseconds download_deadline{std::chrono::minutes(30)};
};

struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;  // the text of the minisign signature file

    // {"version":…,"currentVersion":…,"date":…,"body":…}, as the page's update check reads it.
    std::string to_json_text() const;
};

// The download's progress, reported from the downloading thread.
struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

// Semantic versions (2.0.0): major.minor.patch, an optional pre-release and build suffix.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // empty for a release

    static std::optional<Version> parse(std::string_view text);  // a leading "v" is allowed
};
// <0, 0 or >0 as `a` precedes, equals or follows `b`; build suffixes do not count.
int compare(const Version& a, const Version& b);

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};

    // From the base64 form of a public key file.
    static Result<PublicKey> parse(std::string_view base64_file);
};

// Checks the file open at `fd` against the text of a minisign signature file made by `key`; the
// verified trusted comment.
Result<std::string> verify_fd(const PublicKey& key, std::string_view signature_text, int fd);

// A field of a trusted comment ("timestamp:…\tfile:…\tversion:1.9.0\ttarget:linux-x86_64"):
// signed_field(comment, "version") is "1.9.0".
std::optional<std::string> signed_field(std::string_view trusted_comment, std::string_view name);

// This program's file as it was when the process started, taken once at the first call (made
// early at start): an update is written there, and a restart runs what is there, since
// /proc/self/exe goes on naming the replaced file. Empty when it cannot be read.
const std::filesystem::path& own_program();

class Updater {
public:
    explicit Updater(Config config) : config_(std::move(config)) {}

    // The newer release the feed offers, or none when this program is up to date.
    Result<std::optional<Update>> check() const;
    // Downloads `update` beside the program, verifies it and renames it over the program.
    Status download_and_install(const Update& update, const Progress& progress) const;
    // Checks again, then installs; "there is no update to install" when up to date.
    Status download_and_install(const Progress& progress) const;

private:
    std::filesystem::path executable() const;

    Config config_;
};

}  // namespace velmar_lib::updater
