#include "server/sync_task.hpp"

#include "server/sessions.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

Result<velmar_core::sync::SyncReport> run_sync(AppState& state, const EventSink& emit) {
    VTRY_ASSIGN(SharedSession session, current(state));
    if (session->is_local()) return velmar_core::sync::SyncReport{};
    // A push of thousands of new notes takes minutes: the page hears how far it is, at most about
    // ten times a second, and always the last step.
    auto last_told = std::chrono::steady_clock::time_point{};
    Result<velmar_core::sync::SyncReport> outcome = session->sync([&](const velmar_core::sync::
                                                                          PushProgress& progress) {
        const auto now = std::chrono::steady_clock::now();
        if (progress.sent != progress.total && now - last_told < kProgressEvery) return;
        last_told = now;
        emit("sync-progress", nlohmann::json{{"sent", progress.sent}, {"total", progress.total}});
    });
    state.last_sync.set(std::chrono::steady_clock::now());
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    // Under the scope the session was opened for, and only while it is still current: a sync
    // that ends after a sign-out or another sign-in must not save its token over theirs.
    save_token_if_current(state, session, dir);
    if (outcome.ok()) {
        emit("sync-finished", JsonAnswer::written(outcome.value().to_json_text()));
        return outcome;
    }
    if (outcome.error().kind() != velmar_core::error::Kind::SyncRunning)
        emit("sync-failed", nlohmann::json(outcome.error().to_string()));
    return outcome;
}

Result<velmar_core::sync::SyncReport> sync_now(AppState& state, const EventSink& emit) {
    if (state.sync_paused.load()) return Error::message("sync is paused");
    return run_sync(state, emit);
}

bool background_sync_due(const AppState& state) {
    std::uint64_t interval = state.sync_interval_secs.load();
    bool has_session = static_cast<bool>(state.session.get().session);
    if (interval == 0 || !has_session) return false;
    if (state.sync_paused.load()) return false;
    auto last = state.last_sync.get();
    if (!last) return true;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *last);
    return static_cast<std::uint64_t>(elapsed.count()) >= interval;
}

BackgroundSync::BackgroundSync(AppState& state, EventSink emit, std::chrono::milliseconds tick,
                               std::function<void()> after_tick)
    : state_(state),
      emit_(std::move(emit)),
      tick_(tick),
      after_tick_(std::move(after_tick)),
      thread_([this] { loop(); }) {}

BackgroundSync::~BackgroundSync() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void BackgroundSync::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_for(lock, tick_, [this] { return stopping_; })) return;
        lock.unlock();
        if (background_sync_due(state_)) (void)run_sync(state_, emit_);
        if (after_tick_) after_tick_();
        lock.lock();
    }
}

}  // namespace velmar_lib
