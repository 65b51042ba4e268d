/*
 * Turns a callback that may come on any thread, or never, into a blocking call with a time limit.
 * The handler owns a Sender, the waiter and the Sender share a Channel, and prompt sleeps until
 * the Channel holds a reply, is marked gone, or the wait runs out.
 */
#include "platform/biometric.hpp"

#include <condition_variable>
#include <mutex>

namespace velmar_lib::biometric {

using velmar_core::Result;
using velmar_core::error::Error;

namespace {

constexpr int kUserCancel = -2;
constexpr int kUserFallback = -3;
constexpr int kSystemCancel = -4;
constexpr int kAppCancel = -9;

// Shared ownership keeps it alive after prompt has timed out, so a late reply still has somewhere
// to go.
struct Channel {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<Reply> reply;
    bool gone = false;
};

// The sending end: when the last copy of the handler goes unanswered, the waiter hears so.
struct Sender {
    explicit Sender(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
    ~Sender() {
        // Also runs after an answered prompt; prompt looks at the reply first, so `gone` then
        // changes nothing.
        std::lock_guard guard(channel->lock);
        channel->gone = true;
        channel->arrived.notify_all();
    }
    void send(Reply reply) {
        std::lock_guard guard(channel->lock);
        // The first reply wins.
        if (!channel->reply) channel->reply = std::move(reply);
        channel->arrived.notify_all();
    }
    std::shared_ptr<Channel> channel;
};

Result<bool> outcome(const Reply& reply) {
    if (reply.success) return true;
    if (!reply.code) return false;
    switch (*reply.code) {
        case kUserCancel:
        case kUserFallback:
        case kSystemCancel:
        case kAppCancel:
            return false;
        default:
            return Error::message("Touch ID (" + std::to_string(*reply.code) +
                                  "): " + reply.description);
    }
}

}  // namespace

Result<bool> prompt(Biometric& biometric, std::string_view reason, std::chrono::milliseconds wait) {
    auto channel = std::make_shared<Channel>();
    {
        // The inner scope drops prompt's own reference. Otherwise the Sender would outlive a
        // discarded handler and the full wait would pass. The channel is not locked here, so
        // evaluate may reply on this very thread.
        auto sender = std::make_shared<Sender>(channel);
        biometric.evaluate(std::string(reason), [sender](Reply reply) { sender->send(reply); });
    }
    std::unique_lock guard(channel->lock);
    channel->arrived.wait_for(guard, wait, [&] { return channel->reply || channel->gone; });
    if (!channel->reply) return Error::message("Touch ID: нет ответа");
    return outcome(*channel->reply);
}

}  // namespace velmar_lib::biometric
