/*
 * Decides whether a release feed's JSON answer offers something to install, and whether the signed
 * text of a download agrees with that offer. read_manifest turns the answer into an Update, or
 * into an empty optional when the offer is not newer or is an unwanted pre-release. Once a
 * signature has been verified, check_signed_release repeats the version and channel tests on the
 * signed trusted comment and compares the target, because the manifest's own claims are unsigned.
 * Both passes rest on Version::parse and compare and keep no state between calls.
 */
#include "update/manifest.hpp"

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "update/minisign.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::updater {

using velmar_core::error::Error;
using velmar_core::text::parse_number;
using velmar_core::text::split;
using Json = nlohmann::json;

namespace {

Error fail(std::string text) { return Error::message(std::move(text)); }

// A missing key and a value of another type give the same empty result, so a null "notes" counts
// as absent and does not make the manifest fail.
std::optional<std::string> opt_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool is_identifier(std::string_view part) {
    if (part.empty()) return false;
    // std::isalnum is undefined for negative values, which a signed char holds for bytes above
    // 127, hence the cast.
    for (char c : part)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

}  // namespace

// --- versions ----------------------------------------------------------------------------------

std::optional<Version> Version::parse(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // The build suffix is cut off first because it may contain a hyphen itself: in "1.2.0+a-b" the
    // search for '-' below would otherwise take "b" for a pre-release.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        // The suffix is checked and then dropped, so "1.2.0+7" and "1.2.0+8" parse to equal
        // versions.
        for (std::string_view part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    // Only the first hyphen separates: "1.2.0-rc-1.4" has the pre-release "rc-1.4".
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        std::string_view pre = text.substr(dash + 1);
        // Numeric identifiers may not have a leading zero: "1.0.0-01" is refused, while "1.0.0-0"
        // and "1.0.0-0a" pass.
        for (std::string_view part : split(pre, '.'))
            if (!is_identifier(part) || (all_digits(part) && part.size() > 1 && part[0] == '0'))
                return std::nullopt;
        v.pre_release = std::string(pre);
        text = text.substr(0, dash);
    }
    std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    for (auto [piece, field] :
         {std::pair{core[0], &v.major}, {core[1], &v.minor}, {core[2], &v.patch}}) {
        std::optional<std::uint64_t> number = parse_number(piece);
        if (!number) return std::nullopt;
        *field = *number;
    }
    return v;
}

int compare(const Version& a, const Version& b) {
    // The first differing number decides, and it is compared as a number: 1.10.0 follows 1.9.9.
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // A pre-release precedes its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0
                                                              : (a.pre_release.empty() ? 1 : -1);
    // Both are pre-releases of the same three numbers from here on. For "rc.2" against "rc.10",
    // "rc" ties and then 2 < 10 gives -1.
    std::vector<std::string_view> pa = split(a.pre_release, '.');
    std::vector<std::string_view> pb = split(b.pre_release, '.');
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
        if (na && nb) {
            std::uint64_t x = 0, y = 0;
            std::from_chars(pa[i].data(), pa[i].data() + pa[i].size(), x);
            std::from_chars(pb[i].data(), pb[i].data() + pb[i].size(), y);
            if (x != y) return x < y ? -1 : 1;
        } else if (na != nb) {
            return na ? -1 : 1;  // numeric identifiers precede alphanumeric ones
        } else if (int c = pa[i].compare(pb[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    // The shared identifiers all tie, so the longer list follows: "rc" precedes "rc.1".
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

Result<std::optional<Update>> read_manifest(std::string_view text, const Wanted& wanted) {
    auto bad = [](std::string why) {
        return fail("the update feed's answer is not a release manifest: " + why);
    };
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next line tests.
    Json manifest = Json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return bad("not a JSON object");
    std::optional<std::string> version_text = opt_text(manifest, "version");
    if (!version_text) return bad("no version");
    std::optional<Version> offered = Version::parse(*version_text);
    if (!offered) return bad("the version " + *version_text + " is not a semantic version");
    std::optional<Version> current = Version::parse(wanted.current_version);
    if (!current) return fail("this program's version is not a semantic version");
    // Not being newer is a normal answer, not an error. It is settled before the platforms are
    // looked at, so a feed that still names the current version needs no build for this target.
    if (compare(*offered, *current) <= 0) return std::optional<Update>();
    if (!offered->pre_release.empty() && !wanted.pre_releases) return std::optional<Update>();

    // Points into manifest, which must therefore stay alive and unchanged until the strings have
    // been copied out.
    const Json* build = nullptr;
    auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && platforms->is_object()) {
        auto it = platforms->find(wanted.target);
        if (it != platforms->end() && it->is_object()) build = &*it;
    }
    if (build == nullptr) return fail("the update feed offers no build for " + wanted.target);
    std::optional<std::string> url = opt_text(*build, "url");
    std::optional<std::string> signature = opt_text(*build, "signature");
    if (!url || !signature) return bad("the build has no url or no signature");
    if (!is_https(*url)) return fail("the update's address must use https: " + *url);
    // Only the base64 layer is undone here; the lines inside are parsed later, by verify_fd.
    std::optional<std::string> signature_text = file_from_base64(*signature);
    if (!signature_text) return fail("the update's signature is not a minisign signature");

    Update update;
    update.version = *version_text;
    // Version::parse accepts the "v", so it is removed here to give "v1.9.0" and "1.9.0" the same
    // text in the Update.
    if (update.version.starts_with('v')) update.version.erase(0, 1);
    update.current_version = wanted.current_version;
    update.date = opt_text(manifest, "pub_date");
    update.body = opt_text(manifest, "notes");
    update.url = *url;
    update.signature = *signature_text;
    return std::optional<Update>(std::move(update));
}

// The colon must follow the name directly, so "version" does not match a field "versions:2". The
// size test comes first to keep the index in range. The first match wins, and its value may be
// empty or hold further colons.
std::optional<std::string> signed_field(std::string_view trusted_comment, std::string_view name) {
    for (std::string_view field : split(trusted_comment, '\t'))
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
    return std::nullopt;
}

Status check_signed_release(std::string_view trusted_comment, const Update& update,
                            const Wanted& wanted) {
    std::optional<std::string> target = signed_field(trusted_comment, "target");
    if (!target) return fail("the update's signature names no target system");
    if (*target != wanted.target)
        return fail("the update is signed for " + *target + ", not for " + wanted.target);
    std::optional<std::string> text = signed_field(trusted_comment, "version");
    if (!text) return fail("the update's signature names no version");
    // The texts are compared as versions, not as strings: a signed "v1.9.0" matches an offered
    // "1.9.0".
    std::optional<Version> signed_v = Version::parse(*text);
    std::optional<Version> offered = Version::parse(update.version);
    std::optional<Version> current = Version::parse(wanted.current_version);
    if (!signed_v) return fail("the update's signed version " + *text + " is not a version");
    if (!offered || compare(*signed_v, *offered) != 0)
        return fail("the update's signed version " + *text + " is not the offered " +
                    update.version);
    // Repeated from read_manifest, since a caller can pass in an Update that did not come from
    // there.
    if (!current || compare(*signed_v, *current) <= 0)
        return fail("the update's signed version " + *text + " is not newer than " +
                    wanted.current_version);
    if (!signed_v->pre_release.empty() && !wanted.pre_releases)
        return fail("the update " + *text + " is a pre-release, and only releases are installed");
    return {};
}

// The url and the signature are left out of the text.
std::string Update::to_json_text() const {
    velmar_core::json::Writer w;
    w.begin_object()
        .field("version", version)
        .field("currentVersion", current_version)
        .field("date", date)
        .field("body", body)
        .end_object();
    return std::move(w).text();
}

}  // namespace velmar_lib::updater
