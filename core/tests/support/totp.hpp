#pragma once

// Time-based one-time codes as an authenticator app computes them (RFC 6238): HMAC-SHA-1 over
// the count of 30-second steps since the epoch, six digits; secrets in base32 (RFC 4648).

#include <cstdint>
#include <string>
#include <string_view>

namespace velmar_test {

// 20 random bytes in base32, as a server hands out for a set-up.
std::string new_totp_secret();
// The code for the step holding `unix_seconds`; empty when the secret is not base32.
std::string totp_code(std::string_view base32_secret, std::int64_t unix_seconds);
// The code an app shows now.
std::string totp_now(std::string_view base32_secret);
// True for the code of this step or of the one before or after, as a server allows for clocks.
bool totp_accepts(std::string_view base32_secret, std::string_view code);
// A code no step near now has: certainly refused, even across a step's end ("000000" is not).
std::string totp_wrong(std::string_view base32_secret);

}  // namespace velmar_test
