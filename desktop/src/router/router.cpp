/*
 * Finds the handler of a command call, runs it where its kind demands and turns its reply, error
 * or exception into one Outcome. Sync and data calls share a lane that keeps their order; async
 * and blocking calls go to pools of their own and may overtake each other. Work done on a worker
 * posts its answer back through the shell. The registry takes no lock and queued calls hold
 * pointers to its entries, so registration has to be finished before the first dispatch.
 */
#include "router/router.hpp"

#include <cassert>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include "router/pools.hpp"
#include "velmar_core/json.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

namespace {
constexpr std::span<const CommandSpec> TABLES[] = {COMMANDS, PLUGIN_COMMANDS};
}  // namespace

// Looks in both command tables through groups built on the first call, and gives nullptr for an
// unlisted name.
const CommandSpec* find_command(std::string_view name) {
    // Names are 5 to 35 bytes long: the length decides before any bytes are compared.
    static const auto by_length = [] {
        std::array<std::vector<const CommandSpec*>, 40> groups;
        for (std::span<const CommandSpec> table : TABLES)
            for (const CommandSpec& spec : table) groups[spec.name.size()].push_back(&spec);
        return groups;
    }();
    // The groups cover lengths 0 to 39, so a longer name cannot be listed and must not be used as
    // an index.
    if (name.size() >= by_length.size()) return nullptr;
    for (const CommandSpec* spec : by_length[name.size()])
        if (spec->name == name) return spec;
    return nullptr;
}

// The name has to be in a command table, since the kind is read from its entry there. The wrapper
// only turns the typed answer into a Reply and passes an error through.
void Registry::on(std::string_view name, JsonHandler handler) {
    add(name, find_command(name)->kind,
        [handler = std::move(handler)](Ctx& ctx, const args::Args& args) -> Result<Reply> {
            Result<JsonAnswer> answer = handler(ctx, args);
            if (!answer.ok()) return std::move(answer).error();
            return Reply(std::move(answer).value());
        });
}

void Registry::on_bytes(std::string_view name, BytesHandler handler) {
    add(name, find_command(name)->kind,
        [handler = std::move(handler)](Ctx& ctx, const args::Args& args) -> Result<Reply> {
            Result<Bytes> answer = handler(ctx, args);
            if (!answer.ok()) return std::move(answer).error();
            return Reply(std::move(answer).value());
        });
}

void Registry::on_reply(std::string_view name, Handler handler) {
    add(name, find_command(name)->kind, std::move(handler));
}

// A deferred handler is started on the main thread and may answer after it has returned, so only
// commands listed as sync may have one.
void Registry::on_deferred(std::string_view name, DeferredHandler handler) {
    assert(find_command(name)->kind == Kind::Sync);
    add(name, Kind::Sync, {}, std::move(handler));
}

// Takes the kind from the caller because the name must not be in the tables.
void Registry::on_test(std::string_view name, Kind kind, Handler handler) {
    assert(find_command(name) == nullptr);
    add(name, kind, std::move(handler));
}

void Registry::add(std::string_view name, Kind kind, Handler handler, DeferredHandler deferred) {
    // A second entry of the same name would never be reached, as find returns the first match.
    assert(find(name) == nullptr);
    entries_.emplace_back(std::string(name), Entry{kind, std::move(handler), std::move(deferred)});
}

const Registry::Entry* Registry::find(std::string_view name) const {
    for (const auto& [entry_name, entry] : entries_)
        if (entry_name == name) return &entry;
    return nullptr;
}

std::vector<std::string_view> Registry::unhandled() const {
    std::vector<std::string_view> missing;
    for (std::span<const CommandSpec> table : TABLES)
        for (const CommandSpec& spec : table)
            if (find(spec.name) == nullptr) missing.push_back(spec.name);
    return missing;
}

namespace {

// Sync and data calls, one at a time in the order sent: each step starts when the one before it
// has returned, a data step on the lane's worker, a sync step on the main thread.
class Lane {
public:
    explicit Lane(Shell& shell) : shell_(shell) {}

    // Whether nothing sent before is still waiting or running, so that a sync call may run at once.
    bool idle() {
        std::lock_guard lock(mutex_);
        return !busy_;
    }

    void push(bool on_main, std::function<void()> step) {
        {
            std::lock_guard lock(mutex_);
            steps_.push_back({on_main, std::move(step)});
            // Only the push that finds the lane free starts it; otherwise the step now running
            // picks this one up when it ends.
            if (std::exchange(busy_, true)) return;
        }
        start_next();
    }

private:
    struct Step {
        bool on_main;
        std::function<void()> run;
    };

    // Takes the next step off the queue under the lock but hands it over after releasing it.
    void start_next() {
        Step step;
        {
            std::lock_guard lock(mutex_);
            if (steps_.empty()) {
                // Cleared under the same lock that saw the queue empty: a push at that moment is
                // either found here or sees busy_ false and starts the lane itself.
                busy_ = false;
                return;
            }
            step = std::move(steps_.front());
            steps_.pop_front();
        }
        // The next step is started from within this one, which keeps them in order across two
        // threads. A step must not throw, or start_next is skipped and the lane stays busy.
        auto run = [this, task = std::move(step.run)] {
            task();
            start_next();
        };
        if (step.on_main)
            shell_.post(std::move(run));
        else
            worker_.submit(std::move(run));
    }

    Shell& shell_;
    std::mutex mutex_;
    std::deque<Step> steps_;
    bool busy_ = false;
    // Last, so that its thread has ended before the queue goes.
    ElasticPool worker_{1, std::chrono::seconds(30)};
};

}  // namespace

struct Router::Pools {
    explicit Pools(Shell& shell) : lane(shell) {}
    // Server calls may hold an async worker for minutes: that pool must never run dry.
    ElasticPool async{1024, std::chrono::seconds(30)};
    // With 512 tasks running, further ones wait in the pool's queue.
    ElasticPool blocking{512, std::chrono::seconds(10)};
    Lane lane;
};

Router::Router(AppState& state, Shell& shell)
    : ctx_{state, shell}, pools_(std::make_unique<Pools>(shell)) {}

Router::~Router() = default;

// Throws one error naming all listed commands that have no handler, joined by commas.
void Router::check_complete() const {
    std::vector<std::string_view> missing = registry_.unhandled();
    if (missing.empty()) return;
    std::string names;
    for (std::string_view name : missing) names += (names.empty() ? "" : ", ") + std::string(name);
    throw std::logic_error("commands without a handler: " + names);
}

// Moves the body out of `call`: a raw body may be hundreds of megabytes.
static Result<args::Args> read_args(Call& call) {
    if (call.raw)
        return args::Args::raw(call.name,
                               args::RawBody{std::move(call.body), std::move(call.headers)});
    // WebKit hands over no body for an empty one; a keyed call without keys is an empty object.
    if (call.body.empty()) return args::Args::parse(call.name, "{}");
    return args::Args::parse(call.name, call.body);
}

// The exception barrier for handlers that return their reply. Refused arguments and errors the
// handler returns become 400, an exception becomes 500. read_args moves only the body and headers
// out of the call, so its name is still there for the message.
Outcome run_handler(const Handler& handler, Ctx& ctx, Call call) {
    try {
        Result<args::Args> args = read_args(call);
        if (!args.ok()) return Failure{400, args.error().to_string()};
        Result<Reply> reply = handler(ctx, args.value());
        if (!reply.ok()) return Failure{400, reply.error().to_string()};
        return std::move(reply).value();
    } catch (const std::exception& e) {
        return Failure{500, "command " + call.name + " failed: " + e.what()};
    } catch (...) {
        return Failure{500, "command " + call.name + " failed"};
    }
}

// The exception barrier for a deferred handler, which answers through `respond` now or later.
static void run_deferred(const DeferredHandler& handler, Ctx& ctx, Call call, Respond respond) {
    // Shared, so that a handler that throws after finishing does not answer twice.
    auto answered = std::make_shared<bool>(false);
    // The handler may keep a copy of this after run_deferred has returned, hence the captures by
    // value. The flag is a plain bool, so calls to it must not run at the same time on two
    // threads.
    Finish finish = [respond, answered](Result<Reply> reply) {
        if (std::exchange(*answered, true)) return;
        if (!reply.ok()) return respond(Failure{400, reply.error().to_string()});
        respond(std::move(reply).value());
    };
    auto fail = [&](std::string text) {
        if (!std::exchange(*answered, true)) respond(Failure{500, std::move(text)});
    };
    try {
        Result<args::Args> args = read_args(call);
        if (!args.ok()) return finish(std::move(args).error());
        // The arguments live only until this function returns; a handler that answers later has to
        // copy what it needs from them.
        handler(ctx, args.value(), finish);
    } catch (const std::exception& e) {
        fail("command " + call.name + " failed: " + e.what());
    } catch (...) {
        fail("command " + call.name + " failed");
    }
}

// Must be called on the main thread, because a sync handler may run right here. `respond` is given
// exactly one outcome, except that a deferred handler may leave it waiting.
void Router::dispatch(Call call, Respond respond) {
    const Registry::Entry* entry = registry_.find(call.name);
    if (entry == nullptr) {
        respond(Failure{404, "Command " + call.name + " not found"});
        return;
    }
    if (entry->deferred || entry->kind == Kind::Sync) {
        // Moves the call and the responder out of its own captures, so it can be run only once.
        auto run = [this, entry, call = std::move(call), respond = std::move(respond)]() mutable {
            if (entry->deferred)
                run_deferred(entry->deferred, ctx_, std::move(call), std::move(respond));
            else
                respond(run_handler(entry->handler, ctx_, std::move(call)));
        };
        // With nothing ahead of it the call is answered before dispatch returns; otherwise it
        // lines up behind the earlier steps. A deferred call holds its place only until its
        // handler returns, not until it answers.
        if (pools_->lane.idle())
            run();
        else
            pools_->lane.push(true, std::move(run));
        return;
    }
    if (entry->kind == Kind::Data) {
        pools_->lane.push(false, [this, entry, call = std::move(call),
                                  respond = std::move(respond)]() mutable {
            Outcome outcome = run_handler(entry->handler, ctx_, std::move(call));
            // Posted before the lane starts its next step, so the answer is handed to the shell
            // ahead of any sync call that follows.
            ctx_.shell.post([respond = std::move(respond), outcome = std::move(outcome)]() mutable {
                respond(std::move(outcome));
            });
        });
        return;
    }
    // Only async and blocking calls are left at this point; they do not wait for the lane or hold
    // it up.
    ElasticPool& pool = entry->kind == Kind::Async ? pools_->async : pools_->blocking;
    pool.submit([this, entry, call = std::move(call), respond = std::move(respond)]() mutable {
        Outcome outcome = run_handler(entry->handler, ctx_, std::move(call));
        ctx_.shell.post([respond = std::move(respond), outcome = std::move(outcome)]() mutable {
            respond(std::move(outcome));
        });
    });
}

}  // namespace velmar_lib
