#pragma once

// Self-update from a release feed: an https manifest names the newest version, its download
// address and its minisign signature; a newer build is downloaded beside the program, checked
// against the build's public key and renamed over the program. Nothing unsigned is ever kept.
// The manifest and what a release must be are in manifest.hpp, the signatures in minisign.hpp.
// The public key is the base64 form of a minisign public key file (comment line, key line).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/manifest.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib::updater {

using velmar_core::Result;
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

// The download's progress, reported from the downloading thread.
struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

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
    Wanted wanted() const;
    std::filesystem::path executable() const;

    Config config_;
};

}  // namespace velmar_lib::updater
