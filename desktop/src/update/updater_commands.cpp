/*
 * Answers the page's update commands without blocking the main loop. The two handlers differ in
 * one flag, which run uses to choose between checking and installing on a detached thread. The
 * thread works on its own copy of the config and posts the outcome to the shell, so finish is
 * called from the posted task. Install progress travels separately, as shell events.
 */
#include "update/updater_commands.hpp"

#include <thread>

namespace velmar_lib {

namespace {

using Json = nlohmann::json;
using velmar_core::error::Error;

velmar_core::Result<Reply> check(const updater::Updater& updater) {
    auto found = updater.check();
    if (!found.ok()) return std::move(found).error();
    // A check that finds no update is a success answered with null, distinct from an error.
    if (!found.value()) return Reply(JsonAnswer(Json(nullptr)));
    return Reply(JsonAnswer::written(found.value()->to_json_text()));
}

velmar_core::Result<Reply> install(Shell& shell, const updater::Updater& updater) {
    updater::Progress progress{
        [&shell](std::optional<std::uint64_t> length) {
            // An unknown length goes out as null, so it can't be mistaken for a length of 0.
            shell.emit("updater-start",
                       Json::object({{"contentLength", length ? Json(*length) : Json(nullptr)}}));
        },
        [&shell](std::uint64_t chunk) {
            shell.emit("updater-chunk", Json::object({{"chunkLength", chunk}}));
        },
        [&shell] { shell.emit("updater-finish", Json(nullptr)); },
    };
    velmar_core::Status done = updater.download_and_install(progress);
    if (!done.ok()) return std::move(done).error();
    return Reply(JsonAnswer(Json(nullptr)));
}

// The feed and the download take a while: the answer comes back through the main loop.
void run(Shell& shell, const std::optional<updater::Config>& config, bool installs, Finish finish) {
    if (!config) return finish(Error::message("plugin updater not found"));
    // The thread may outlive this call, so config is copied and finish moved in; shell is only
    // referenced and has to outlive the thread.
    std::thread([&shell, installs, config = *config, finish = std::move(finish)] {
        updater::Updater updater(config);
        velmar_core::Result<Reply> outcome = installs ? install(shell, updater) : check(updater);
        shell.post(
            [finish, outcome = std::move(outcome)]() mutable { finish(std::move(outcome)); });
    }).detach();
}

}  // namespace

void register_updater_commands(Registry& reg, std::optional<updater::Config> config) {
    for (bool installs : {false, true})
        reg.on_deferred(installs ? "plugin:updater|download_and_install" : "plugin:updater|check",
                        [config, installs](Ctx& ctx, const args::Args&, Finish finish) {
                            run(ctx.shell, config, installs, std::move(finish));
                        });
}

}  // namespace velmar_lib
