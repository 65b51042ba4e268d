#pragma once

// The handlers of the server-account commands: sign-in with its second factor, restore at start,
// offline opening, sign-out, and the PIN reset and Touch ID of the lock screen. Each blocks until
// it is done; the router runs them on its pools.

#include <optional>
#include <string>
#include <string_view>

#include "base/records.hpp"
#include "base/state.hpp"
#include "velmar_core/model.hpp"

namespace velmar_lib {

velmar_core::Result<LoginResult> login(AppState& state, std::string_view server_url,
                                       std::string_view username, std::string_view password);
velmar_core::Result<velmar_core::model::UserInfo> verify_2fa(AppState& state,
                                                             std::string_view pre_auth_token,
                                                             std::string_view code);

// None when nobody can be restored.
velmar_core::Result<std::optional<Restored>> restore_session(AppState& state);

velmar_core::Result<std::optional<std::string>> offline_user(AppState& state,
                                                             std::string_view server_url,
                                                             std::string_view username);
velmar_core::Result<Restored> open_offline(AppState& state, std::string_view server_url,
                                           std::string_view username);
velmar_core::Status logout(AppState& state);

velmar_core::Status lock_reset(AppState& state, std::string_view password, std::string_view pin);
// Blocks for as long as the prompt is shown.
velmar_core::Result<bool> lock_biometric();

}  // namespace velmar_lib
