#pragma once

// The sync run shared by the command sync_now and the background task: the current session's
// sync, the time of the attempt, the refresh token saved again, and the event that tells the
// page the outcome ("sync-finished" with the report, "sync-failed" with the error's text) and,
// while new nodes go up, how many have been sent ("sync-progress").

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/json_answer.hpp"
#include "base/state.hpp"
#include "velmar_core/sync.hpp"

namespace velmar_lib {

using EventSink = std::function<void(std::string event, JsonAnswer payload)>;

// While new nodes go up, "sync-progress" with {sent, total} at most this often.
inline constexpr std::chrono::milliseconds kProgressEvery{100};

velmar_core::Result<velmar_core::sync::SyncReport> run_sync(AppState& state, const EventSink& emit);
// run_sync unless syncing is paused ("sync is paused").
velmar_core::Result<velmar_core::sync::SyncReport> sync_now(AppState& state, const EventSink& emit);

// Due when a session is current, the interval is not 0, syncing is not paused and the interval
// has passed since the last attempt (at once when there was none).
bool background_sync_due(const AppState& state);

// The background task: a thread of its own that checks every tick whether a sync is due and
// runs it. Stops, after a running sync ends, when destroyed. `after_tick`, when given, is called
// on that thread once each tick's check (and its sync) is over.
class BackgroundSync {
public:
    static constexpr std::chrono::milliseconds kTick{5000};

    BackgroundSync(AppState& state, EventSink emit, std::chrono::milliseconds tick = kTick,
                   std::function<void()> after_tick = {});
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

private:
    void loop();

    AppState& state_;
    EventSink emit_;
    std::chrono::milliseconds tick_;
    std::function<void()> after_tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmar_lib
