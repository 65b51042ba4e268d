/*
 * Pins the one-time code helper to published reference values, then checks that a newly made
 * secret works with totp_now and totp_accepts.
 */
#include "support/totp.hpp"

#include <gtest/gtest.h>

namespace {

using velmar_test::totp_code;

TEST(Totp, CodesOfTheReferenceSecretAndItsSteps) {
    // "12345678901234567890" in base32, the SHA-1 secret of RFC 6238's own table.
    const char* secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    const std::pair<std::int64_t, const char*> cases[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (const auto& [seconds, code] : cases)
        EXPECT_EQ(totp_code(secret, seconds), code) << seconds;
    // Lower-case base32 must give the same code as upper case.
    EXPECT_EQ(totp_code("gezdgnbvgy3tqojqgezdgnbvgy3tqojq", 59), "287082");
    // 30 / 30 and 59 / 30 both give step 1, so the two times share a code.
    EXPECT_EQ(totp_code(secret, 30), totp_code(secret, 59)) << "one step";
    // Text that is not base32 yields an empty code.
    EXPECT_EQ(totp_code("not base32!", 59), "");
}

TEST(Totp, FreshSecretsAreBase32AndAcceptTheirCurrentCode) {
    std::string a = velmar_test::new_totp_secret(), b = velmar_test::new_totp_secret();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(velmar_test::totp_accepts(a, velmar_test::totp_now(a)));
    EXPECT_FALSE(velmar_test::totp_accepts(a, ""));
}

}  // namespace
