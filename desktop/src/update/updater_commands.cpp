#include "update/updater_commands.hpp"

#include <thread>

#include "shell/gtk_shell.hpp"
#include "update/updater.hpp"

namespace velmar_lib::updater_commands {

namespace {

using Json = nlohmann::json;

Outcome check(const updater::Updater& updater) {
    auto found = updater.check();
    if (!found.ok()) return Failure{400, found.error().to_string()};
    if (!found.value()) return velmar_lib::Reply(JsonAnswer(Json(nullptr)));
    return velmar_lib::Reply(JsonAnswer::written(found.value()->to_json_text()));
}

Outcome install(GtkShell& shell, const updater::Updater& updater) {
    updater::Progress progress{
        [&shell](std::optional<std::uint64_t> length) {
            shell.emit("updater-start",
                       Json::object({{"contentLength", length ? Json(*length) : Json(nullptr)}}));
        },
        [&shell](std::uint64_t chunk) {
            shell.emit("updater-chunk", Json::object({{"chunkLength", chunk}}));
        },
        [&shell] { shell.emit("updater-finish", Json(nullptr)); },
    };
    velmar_core::Status done = updater.download_and_install(progress);
    if (!done.ok()) return Failure{400, done.error().to_string()};
    return velmar_lib::Reply(JsonAnswer(Json(nullptr)));
}

}  // namespace

void run(GtkShell& shell, const std::string& command, Respond respond) {
    if (!shell.config().updater) {
        respond(Failure{404, "plugin updater not found"});
        return;
    }
    updater::Config config;
    config.endpoint = shell.config().updater->endpoint;
    config.pubkey = shell.config().updater->public_key;
    // The feed and the download take a while: the answer comes back through the main loop.
    std::thread([&shell, command, config = std::move(config), respond = std::move(respond)] {
        updater::Updater updater(config);
        Outcome outcome = command == "check" ? check(updater) : install(shell, updater);
        shell.post(
            [respond, outcome = std::move(outcome)]() mutable { respond(std::move(outcome)); });
    }).detach();
}

}  // namespace velmar_lib::updater_commands
