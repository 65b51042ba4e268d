#pragma once
// Temporary stand-in for the application state until it lands; removed on merge.
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "velmar_core/result.hpp"

namespace velmar_lib {
struct AppState {
    std::atomic<std::uint64_t> sync_interval_secs{0};
    std::atomic<bool> sync_paused{false};
};
velmar_core::Result<std::filesystem::path> data_dir();
void set_sync_paused(AppState& state, bool paused);
void set_sync_interval(AppState& state, std::uint64_t seconds);
}  // namespace velmar_lib
