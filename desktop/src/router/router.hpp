#pragma once

// The command router: the table of the program's commands, the handlers registered for them,
// and the dispatch of one call to its handler on the right thread.
//
// Kinds: a sync handler runs on the main thread; a data one on the data worker; an async one on
// the elastic pool; a blocking one on the blocking pool. Every answer is delivered on the main
// thread. A deferred handler is sync but answers later, when what it started on the main loop is
// done.
//
// Sync and data calls keep the order they were sent in, one at a time: a save is answered before a
// later read of the same note, and writes land in the order sent, while the database work stays
// off the thread that draws the window.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_answer.hpp"
#include "base/shell.hpp"
#include "router/args.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib {

struct AppState;

enum class Kind : std::uint8_t { Sync, Data, Async, Blocking };
enum class Answer : std::uint8_t { Json, Bytes, None };

struct CommandSpec {
    std::string_view name;
    std::string_view keys;  // the JSON keys in the handler's order, or "raw" for a byte body
    Answer answer;
    Kind kind;
};

// The program's 115 commands in registration order, grouped by area.
extern const std::array<CommandSpec, 115> COMMANDS;
// The shell's and the updater's commands, "plugin:<area>|<command>". Each answers on the main
// thread, most of them later (a dialog, the clipboard, the update feed).
extern const std::array<CommandSpec, 14> PLUGIN_COMMANDS;
// Exact, case-sensitive look-up of a whole name in either table.
const CommandSpec* find_command(std::string_view name);

// What a handler is given besides its arguments.
struct Ctx {
    AppState& state;
    Shell& shell;
};

using Bytes = std::string;
// restart_app's answer: the call is never answered.
struct NoAnswer {};
using Reply = std::variant<JsonAnswer, Bytes, NoAnswer>;

using JsonHandler = std::function<velmar_core::Result<JsonAnswer>(Ctx&, const args::Args&)>;
using BytesHandler = std::function<velmar_core::Result<Bytes>(Ctx&, const args::Args&)>;
using Handler = std::function<velmar_core::Result<Reply>(Ctx&, const args::Args&)>;
// Called once, on the main thread, with the deferred handler's answer.
using Finish = std::function<void(velmar_core::Result<Reply>)>;
using DeferredHandler = std::function<void(Ctx&, const args::Args&, Finish)>;

// Handlers by command name. A name must be in one of the tables (or be one of the test host's
// commands); its kind comes from the table.
class Registry {
public:
    void on(std::string_view name, JsonHandler handler);
    void on_bytes(std::string_view name, BytesHandler handler);
    void on_reply(std::string_view name, Handler handler);
    // A sync command whose handler answers through `Finish`, on the main thread, when it is done.
    void on_deferred(std::string_view name, DeferredHandler handler);
    // The test host's commands outside the table, of the kind given.
    void on_test(std::string_view name, Kind kind, Handler handler);

    struct Entry {
        Kind kind;
        Handler handler;
        DeferredHandler deferred;  // set instead of `handler` for a deferred command
    };
    const Entry* find(std::string_view name) const;
    // The names of both tables that have no handler yet, in table order.
    std::vector<std::string_view> unhandled() const;

private:
    void add(std::string_view name, Kind kind, Handler handler, DeferredHandler deferred = {});
    std::vector<std::pair<std::string, Entry>> entries_;
};

// One call as the channel hands it over.
struct Call {
    std::string name;
    bool raw = false;
    std::string body;  // JSON text, or the raw bytes
    args::Headers headers;
};

// The outcome of a call: a reply, or a failure with its text.
struct Failure {
    int status;
    std::string text;
};
using Outcome = std::variant<Reply, Failure>;
using Respond = std::function<void(Outcome)>;

class Router {
public:
    Router(AppState& state, Shell& shell);
    ~Router();

    // Throws std::logic_error naming every listed command without a handler: a program that
    // could answer "not found" for its own command never starts.
    void check_complete() const;

    // Answers the call through `respond`, always on the main thread; never throws. Names
    // without a handler answer "Command {} not found".
    void dispatch(Call call, Respond respond);

    Registry& registry() { return registry_; }

private:
    struct Pools;
    Ctx ctx_;
    Registry registry_;
    std::unique_ptr<Pools> pools_;
};

// Runs `handler` with the exception barrier: an escaping exception becomes a failure text.
Outcome run_handler(const Handler& handler, Ctx& ctx, Call call);

}  // namespace velmar_lib
