/*
 * Checks the signature verifier against keys and signatures made by the real minisign tool, so
 * that it cannot merely agree with the test's own signer. One key is parsed from its setting form,
 * then both signature kinds are checked against a small file, a changed file and a foreign key.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/files.hpp"

namespace {

using namespace velmar_lib::updater;
using velmar_test::base64;
using velmar_test::SigningKey;
using velmar_test::TempDir;
using velmar_test::write_file;

// Signatures over "test" made by minisign itself (the vectors of its author's verifier).
constexpr const char* kMinisignKeyLine = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
// The prehashed kind signs a BLAKE2b digest of the file, the legacy kind below the file's own
// bytes.
constexpr const char* kMinisignPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/"
    "z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=\n"
    "trusted comment: timestamp:1556193335\tfile:test\n"
    "y/rUw2y8/hOUYjZU71eHp/Wo1KZ40fGy2VJEDl34XMJM+TX48Ss/17u3IvIfbVR1FkZZSNCisQbuQY+bHwhEBg==\n";
// Unlike the text above, this one ends without a newline, and both must be accepted.
constexpr const char* kMinisignLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+"
    "dP9eKL8OC351vwIasSSbXxwA"
    "=\n"
    "trusted comment: timestamp:1555779966\tfile:test\n"
    "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==";

Result<std::string> verify_file(const PublicKey& key, std::string_view signature_text,
                                const std::filesystem::path& file) {
    velmar_core::files::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return verify_fd(key, signature_text, fd.get());
}

TEST(Minisign, FilesMadeByMinisignItselfVerify) {
    // The setting is base64 of the whole two-line key file, so the key line ends up encoded twice.
    std::string key_file = "untrusted comment: minisign public key E7620F1842B4E81F\n";
    key_file += kMinisignKeyLine;
    key_file += '\n';
    auto key = PublicKey::parse(base64(key_file));
    ASSERT_TRUE(key.ok()) << key.error().to_string();
    TempDir dir;
    write_file(dir / "test", "test");
    for (const char* signature : {kMinisignPrehashed, kMinisignLegacy}) {
        auto checked = verify_file(*key, signature, dir / "test");
        EXPECT_TRUE(checked.ok()) << checked.error().to_string();
    }
    // The length stays at four bytes, so only the content can give the change away.
    write_file(dir / "test", "Test");
    EXPECT_EQ(verify_file(*key, kMinisignPrehashed, dir / "test").error().to_string(),
              "the update's signature does not match the downloaded file");

    SigningKey other;
    auto other_key = PublicKey::parse(other.pubkey_setting());
    ASSERT_TRUE(other_key.ok());
    // The text stops before the second key id, which is random in each run. The file still holds
    // the changed content, so this message also shows that the key id is compared before the
    // signature.
    std::string expected =
        "the update is signed with another key (key id E7620F1842B4E81F, expected ";
    EXPECT_TRUE(verify_file(*other_key, kMinisignPrehashed, dir / "test")
                    .error()
                    .to_string()
                    .starts_with(expected));
}

}  // namespace
