#pragma once

// Generic secrets addressed by a service name and an account name, kept by the desktop's Secret
// Service (GNOME Keyring, KWallet) through libsecret. This is the one file that knows libsecret;
// the token vault reaches the keyring only through these three calls.

#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib::keychain_secret {

// The failure of a keyring that stayed locked: its owner declined the desktop's unlock prompt,
// or no prompt could be shown.
inline constexpr std::string_view kLockedText = "keyring: the keyring stayed locked";
bool is_locked(const velmar_core::error::Error& failure);

// The secret, none when no item has these attributes, or the failure (no Secret Service, a
// keyring left locked) as a Message error. A locked item makes the desktop ask for the keyring's
// password first.
velmar_core::Result<std::optional<std::string>> lookup(std::string_view service,
                                                       std::string_view account);
// Creates or replaces the item in the default collection, which is unlocked first (the desktop
// asks for its password).
velmar_core::Status store(std::string_view service, std::string_view account,
                          std::string_view secret);
// Removes every item with these attributes; an absent item is no failure.
velmar_core::Status clear(std::string_view service, std::string_view account);

}  // namespace velmar_lib::keychain_secret
