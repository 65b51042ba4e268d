#pragma once

// Interim stand-in for the application lock, replaced when it lands.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/result.hpp"

namespace velmar_lib {

velmar_core::Result<std::filesystem::path> lock_dir(bool local);

}  // namespace velmar_lib

namespace velmar_lib::lock {

struct Lock {
    std::string hash;
    int len = 6;
    int failed = 0;
};

std::optional<Lock> load(const std::filesystem::path& dir);
bool is_set(const std::filesystem::path& dir);
velmar_core::Status set_pin(const std::filesystem::path& dir, std::string_view pin);
// Every read-change-write of one lock folder holds its mutex.
std::mutex& folder_mutex(const std::filesystem::path& dir);
velmar_core::Result<bool> biometric_prompt(std::string_view reason);

}  // namespace velmar_lib::lock
