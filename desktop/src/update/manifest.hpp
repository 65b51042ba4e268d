#pragma once

// What a release feed offers and what a signed release says it is.
//
// The manifest (JSON):
//   {"version": "1.9.0", "notes": "…", "pub_date": "2026-…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of .minisig>"}}}
//
// The manifest itself is not signed, so what the release is travels in the signed trusted
// comment as tab-separated fields: "version:<semver>" and "target:<system>" (linux-x86_64). A
// release whose signed version is not the offered one or not newer than this program, whose
// signed target is not this program's, or a pre-release where the user did not choose them, is
// refused: a genuinely signed build for another system, an old one or a test one must not come
// back as an "update".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::updater {

using velmar_core::Result;
using velmar_core::Status;

// Semantic versions (2.0.0): major.minor.patch, an optional pre-release and build suffix.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // empty for a release

    static std::optional<Version> parse(std::string_view text);  // a leading "v" is allowed
};
// <0, 0 or >0 as `a` precedes, equals or follows `b`; build suffixes do not count.
int compare(const Version& a, const Version& b);

// What this program takes from a feed.
struct Wanted {
    std::string current_version;  // an offer must be newer
    std::string target;           // the system a build is for, "linux-x86_64"
    bool pre_releases = false;    // the user chose the pre-release channel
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

bool is_https(std::string_view url);

// The newer release a manifest offers for `wanted`, or none when there is no such release.
Result<std::optional<Update>> read_manifest(std::string_view text, const Wanted& wanted);

// A field of a trusted comment ("timestamp:…\tfile:…\tversion:1.9.0\ttarget:linux-x86_64"):
// signed_field(comment, "version") is "1.9.0".
std::optional<std::string> signed_field(std::string_view trusted_comment, std::string_view name);

// The signed version must be the one offered, newer than this program and a release unless
// the user chose pre-releases; the signed target must be this program's.
Status check_signed_release(std::string_view trusted_comment, const Update& update,
                            const Wanted& wanted);

}  // namespace velmar_lib::updater
