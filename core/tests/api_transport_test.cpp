// The transport under the client: failure classes, TLS, connection reuse and concurrent use.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/fake_server.hpp"

namespace {

// Passed to list_nodes as its size cap where the test is not about that bound, so a long list is
// not cut by a tighter one.
constexpr std::uint64_t kListCap = velmar_core::api::kMaxAnswerBytes;

using namespace std::chrono_literals;
using velmar_core::api::ApiClient;
using velmar_core::api::Method;
using velmar_core::error::Kind;
using velmar_core::error::NetworkKind;
using velmar_test::Failure;
using velmar_test::FakeServer;
using velmar_test::FakeServerOptions;
using velmar_test::FakeUser;

// Returns the new account's id, which tests need for storage addresses and list paths. The tests
// log in with the same name and password.
std::string sign_up(FakeServer& server) {
    FakeUser alice;
    alice.username = "alice";
    alice.password = "secret";
    return server.add_user(alice);
}

TEST(ApiTransport, NetworkClassOfEachFailure) {
    FakeServer server;
    sign_up(server);
    struct Case {
        const char* what;
        std::string address;             // empty: the double
        std::optional<Failure> failure;  // on POST /api/auth
        NetworkKind kind;
        // True where no answer had begun: refused, timed out or dropped. False once a body was
        // under way or when the address could not be used at all.
        bool network;
    };
    const Case cases[] = {
        {"refused port", "http://127.0.0.1:9", std::nullopt, NetworkKind::Connect, true},
        {"time-out", "", Failure::held(), NetworkKind::Timeout, true},
        {"dropped before the answer", "", Failure::drop_before_answer(), NetworkKind::Request,
         true},
        {"dropped mid-body", "", Failure::drop_mid_body(), NetworkKind::Body, false},
        {"length longer than the body", "", Failure::lying_length(100000), NetworkKind::Body,
         false},
        {"malformed address", "http://[::1", std::nullopt, NetworkKind::Builder, false},
        {"space in the host", "http://exa mple.com", std::nullopt, NetworkKind::Builder, false},
        {"no scheme", "127.0.0.1:9", std::nullopt, NetworkKind::Builder, false},
        {"other scheme", "ftp://127.0.0.1:9", std::nullopt, NetworkKind::Builder, false},
        {"empty address", "", std::nullopt, NetworkKind::Builder, false},
    };
    for (const Case& c : cases) {
        std::string address = c.address;
        // An empty address means the double only when the row also queues a failure. The "empty
        // address" row has none, so it keeps the empty string and tests exactly that.
        if (address.empty() && c.failure) address = server.base_url();
        // Only the time-out row gets the short limit of 300 ms. The others get 30 s, so a slow
        // machine does not turn another failure into a time-out.
        bool timing_out = c.kind == NetworkKind::Timeout;
        // Creation succeeds even for the malformed addresses; their Builder failure comes with the
        // first request.
        ApiClient client =
            ApiClient::create(address, server.client_settings(timing_out ? 300ms : 30s)).value();
        if (c.failure) server.fail_next("/api/auth", 1, *c.failure);
        auto outcome = client.login("alice", "secret");
        ASSERT_FALSE(outcome.ok()) << c.what;
        const auto& e = outcome.error();
        // Must be an ASSERT: the next line dereferences network_error(), which is there only for a
        // network failure.
        ASSERT_EQ(e.kind(), Kind::Network) << c.what << ": " << e;
        EXPECT_EQ(e.network_error()->kind, c.kind) << c.what << ": " << e;
        EXPECT_EQ(e.is_network(), c.network) << c.what;
        EXPECT_EQ(e.is_unavailable(), c.network) << c.what;
    }
}

TEST(ApiTransport, NetworkTextKeepsCurlsWordsAndCauses) {
    ApiClient client = ApiClient::create("http://127.0.0.1:9").value();
    auto e = client.raw(Method::Get, "/nodes/1").error();
    std::string text = e.to_string();
    EXPECT_TRUE(text.starts_with("network error: Couldn't connect to server: ")) << text;
    // The display text is the message followed by its causes, so the one cause supplies what
    // stands after "Couldn't connect to server: ".
    EXPECT_EQ(e.network_error()->causes.size(), 1u);
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
}

// A refusal's Retry-After reaches the display text, so the page can say how long to wait.
TEST(ApiTransport, RetryAfterOfARefusalIsCarried) {
    FakeServer server;
    sign_up(server);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::uint32_t> seconds;
    };
    // A wait is capped at one day: 604800 s is seven days and comes out as 86400. Only the form in
    // seconds is read; a date counts as no wait at all.
    const Case cases[] = {
        {"seconds", {{"Retry-After", "30"}}, 30},
        {"a date is not read", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
        {"none", {}, std::nullopt},
        {"a week is held to a day", {{"Retry-After", "604800"}}, 86400},
    };
    for (const Case& c : cases) {
        auto headers = c.headers;
        // Added to each row so that the body is taken as the server's JSON and its message reaches
        // the error text.
        headers.emplace_back("Content-Type", "application/json");
        server.fail_next("/api/auth", 1,
                         Failure::answer(429, R"({"message":"too many requests"})", headers));
        auto e = server.make_client().login("alice", "secret").error();
        ASSERT_EQ(e.kind(), Kind::Server) << c.what << ": " << e;
        EXPECT_EQ(e.status(), 429) << c.what;
        EXPECT_EQ(e.retry_after(), c.seconds) << c.what;
        std::string expected = "server returned 429: too many requests";
        // With 30 the text ends in "too many requests (retry after 30 s)"; without a wait it ends
        // after the message.
        if (c.seconds) expected += " (retry after " + std::to_string(*c.seconds) + " s)";
        EXPECT_EQ(e.to_string(), expected) << c.what;
    }
}

TEST(ApiTransport, ATokenThatCouldSplitTheHeaderIsNeverSent) {
    FakeServer server;
    ApiClient client = server.make_client();
    // CR LF ends a header line, so sent as it is this token would add a header of its own to the
    // request.
    client.restore_refresh_token("secret-part\r\nX-Injected: 1");
    auto e = client.account("@me").error();
    EXPECT_EQ(e.network_error()->kind, NetworkKind::Builder);
    // The error may be shown or logged, so it must not repeat any part of the token.
    EXPECT_EQ(e.to_string().find("secret-part"), std::string::npos) << e;
    // The empty log shows that the request was refused while it was being built, before anything
    // was sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiTransport, HttpsWithTheTestCa) {
    FakeServer server(FakeServerOptions{.tls = true});
    std::string alice_id = sign_up(server);
    ApiClient client = server.make_client();
    auto outcome = client.login("alice", "secret");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Over TLS the two sides could agree on HTTP/2 during the handshake; the client is expected to
    // stay with HTTP/1.1.
    EXPECT_EQ(server.requests()[0].version, "HTTP/1.1");
    std::string address = server.store_file(alice_id, "f.txt", "hello", "text/plain");
    EXPECT_TRUE(address.starts_with("https://"));
    // The limit of 10 bytes leaves room for the 5 bytes of the file.
    EXPECT_EQ(client.download(address, 10).value_or(""), "hello");
    EXPECT_TRUE(client.file_reachable(address));

    // Without the test CA the server's certificate is refused: a connect failure.
    ApiClient strict = ApiClient::create(server.base_url()).value();
    auto refused = strict.login("alice", "secret");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().network_error()->kind, NetworkKind::Connect) << refused.error();
    // A certificate that is not accepted falls in the same class as a server that cannot be
    // reached, so callers handle both alike.
    EXPECT_TRUE(refused.error().is_network());
    EXPECT_FALSE(strict.file_reachable(address));
    // A CA that is not PEM cannot make a client.
    auto bad = ApiClient::create(server.base_url(), {{}, "not a certificate"});
    // Unlike a malformed address, a bad CA fails at creation, so no client exists that would go on
    // without it.
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().network_error()->kind, NetworkKind::Builder);
}

TEST(ApiTransport, ConnectionsAreKeptAliveBeyondFiveRequests) {
    FakeServer server;
    sign_up(server);
    ApiClient client = server.make_client();
    ASSERT_TRUE(client.login("alice", "secret").ok());
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(client.account("@me").ok());
    auto log = server.requests();
    ASSERT_EQ(log.size(), 12u);
    // The port is the client's end of the connection, so one port for the login and the 11 account
    // calls means one TCP connection for all 12.
    for (const auto& r : log) EXPECT_EQ(r.remote_port, log[0].remote_port);
}

TEST(ApiTransport, ManyThreadsShareOneClient) {
    FakeServer server;
    std::string alice_id = sign_up(server);
    ApiClient client = server.make_client();
    ASSERT_TRUE(client.login("alice", "secret").ok());
    std::string address =
        server.store_file(alice_id, "f.bin", std::string(20000, 'b'), "image/png");

    constexpr int kThreads = 8, kRounds = 12;
    // Threads count failures here and the test checks the total after the joins: an ASSERT inside
    // the lambda would leave only the lambda.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while threads are running. The rest
        // is captured by reference, which holds because the threads are joined before those locals
        // go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                velmar_core::model::Node node;
                node.name = "n" + std::to_string(t) + "-" + std::to_string(i);
                node.role = 3;
                auto created = client.create_node(node);
                if (!created.ok() || !client.get_node(created->id).ok()) ++failures;
                // The different steps mix the calls: downloads in rounds 0, 3, 6 and 9,
                // reachability checks in 0, 4 and 8, cookie updates in 0, 5 and 10.
                if (i % 3 == 0 && client.download(address, 1 << 20).value_or("").size() != 20000)
                    ++failures;
                if (i % 4 == 0 && !client.file_reachable(address)) ++failures;
                // Changes the cookie state while other threads send requests. A cookie of another
                // name must not remove the tokens, which the next check confirms.
                if (i % 5 == 0) client.absorb_cookies({"Unrelated=1"});
                if (!client.cookie_header()) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads times 12 rounds make 96 nodes; fewer would mean that a create was lost.
    EXPECT_EQ(server.nodes().size(), std::size_t(kThreads * kRounds));
    auto own = client.list_nodes("/nodes/user/" + alice_id, kListCap);
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->size(), std::size_t(kThreads * kRounds));
}

TEST(ApiTransport, StorageOnPort9000OfItsOwnLoopbackAddress) {
    FakeServer server(FakeServerOptions{.storage_on_port_9000 = true});
    std::string alice_id = sign_up(server);
    EXPECT_EQ(server.storage_port(), 9000);
    EXPECT_NE(server.host(), "127.0.0.1");
    std::string address = server.store_file(alice_id, "f.txt", "hi", "text/plain");
    EXPECT_EQ(address, "http://" + server.host() + ":9000/velmar/" + alice_id + "/f.txt");
    ApiClient client = server.make_client();
    // Asked before the login, so reaching a stored file does not depend on a session.
    EXPECT_TRUE(client.file_reachable(address));
    EXPECT_TRUE(client.login("alice", "secret").ok());
}

TEST(ApiTransport, RequestOnAKeptAliveConnectionThatDiesIsNotSentAgain) {
    FakeServer server;
    sign_up(server);
    ApiClient client = server.make_client();
    // The login opens the connection that the create then reuses; without it the drop would hit a
    // new connection and test another case.
    ASSERT_TRUE(client.login("alice", "secret").ok());
    velmar_core::model::Node node;
    node.name = "once";
    node.role = 3;
    server.fail_next("/api/nodes", 1, Failure::drop_before_answer(), "POST");
    auto created = client.create_node(node);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().network_error()->kind, NetworkKind::Request) << created.error();
    EXPECT_TRUE(created.error().is_network());
    // Exactly one: the client cannot know whether a dropped POST was stored, so it reports the
    // failure instead of risking a second node.
    EXPECT_EQ(server.requests_to("/api/nodes").size(), 1u);
    EXPECT_TRUE(server.nodes().empty());
    // The client stays usable: the next request goes out on a new connection.
    ASSERT_TRUE(client.create_node(node).ok());
    EXPECT_EQ(server.nodes().size(), 1u);
}

// A listening socket on a free loopback port.
int loopback_listener(int& port) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and the system picks a free one; getsockname() then reads
    // back which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no listener");
    port = ntohs(addr.sin_port);
    // The caller owns the descriptor and closes it.
    return listener;
}

// A server that keeps every request it reads and dies on the second request of its first
// connection: after reading it whole, as a server that stored a create and then crashed does, or
// with it unread, as a server closing an idle kept-alive connection just as the request comes.
class DyingServer {
public:
    enum class Dies { AfterReading, LeavingItUnread };
    // The socket is listening and port_ is set before the thread starts, so base_url() can be used
    // as soon as the constructor returns.
    explicit DyingServer(Dies dies = Dies::AfterReading) : dies_(dies) {
        listener_ = loopback_listener(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~DyingServer() {
        // Set before the join: the loops wait at most 50 ms per poll and then look at this flag,
        // so the thread ends soon. The listener is closed only after the join, because the thread
        // polls it until then.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Counts POSTs that were read whole, including one left without an answer, but not one left
    // unread.
    int posts() const { return posts_.load(); }

private:
    void run() {
        for (int connection = 0; !stop_; ++connection) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                // Takes back the loop's increment, so an idle wait does not count as a connection
                // and index 0 stays the first one accepted.
                --connection;
                continue;
            }
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // The first connection answers one request and dies on the next. With -1 the
            // comparison in serve() does not match, so later connections answer until the client
            // closes them or the server stops.
            serve(fd, connection == 0 ? 1 : -1);
            ::close(fd);
        }
    }
    // Answers requests until the one after `answered_before_dying` (never when negative).
    void serve(int fd, int answered_before_dying) {
        std::string buffer;
        for (int served = 0; !stop_; ++served) {
            // Tested before any read: once recv() had taken the bytes, the close would no longer
            // reset the connection.
            if (served == answered_before_dying && dies_ == Dies::LeavingItUnread) {
                // Closed with the request's bytes waiting: the connection is reset.
                while (!stop_) {
                    pollfd ready{fd, POLLIN, 0};
                    if (::poll(&ready, 1, 50) != 0) return;
                }
                return;
            }
            std::size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
                if (!read_more(fd, buffer)) return;
            std::string head = buffer.substr(0, head_end);
            // Stays 0 for a request without a Content-Length, such as a GET, which then ends at
            // its blank line.
            std::size_t length = 0;
            // 16 is the length of "Content-Length: ", and stoul stops at the first character that
            // is not a digit.
            if (std::size_t at = head.find("Content-Length: "); at != std::string::npos)
                length = std::stoul(head.substr(at + 16));
            // The 4 is the blank line's "\r\n\r\n": with a head of 100 bytes and a body of 20, the
            // request is whole at 124 bytes.
            while (buffer.size() < head_end + 4 + length)
                if (!read_more(fd, buffer)) return;
            // Removes just this request, so bytes of a following one that came in the same read
            // are kept for the next round.
            buffer.erase(0, head_end + 4 + length);
            if (head.starts_with("POST")) ++posts_;
            // Comes after the count, so posts() includes the request that was read and then left
            // without an answer.
            if (served == answered_before_dying) return;
            velmar_core::model::Node stored;
            // The count at the end gives each stored node its own id.
            stored.id = "100000000000000" + std::to_string(posts_.load());
            stored.user_id = "1";
            stored.name = "stored";
            stored.role = 3;
            std::string body = nlohmann::json{{"result", stored.serialize()}}.dump();
            // The stated length lets the client find the end of the body without a close, which
            // keeps the connection open for the second request.
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE and end the whole test program.
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
        }
    }
    // Adds one chunk of up to 4096 bytes, so callers loop until they have enough. False means the
    // peer closed, the read failed or the server is stopping.
    bool read_more(int fd, std::string& buffer) {
        while (!stop_) {
            pollfd ready{fd, POLLIN, 0};
            int n = ::poll(&ready, 1, 50);
            if (n == 0) continue;
            char chunk[4096];
            ssize_t got = n > 0 ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        return false;
    }

    Dies dies_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> posts_{0};
    // Declared last, so the flag and the counters exist before the thread that uses them and
    // outlive it.
    std::thread thread_;
};

// The second create meets the end of its kept-alive connection. A server that read it may have
// stored it: it is not sent again. One that reset the connection with it unread never took a byte
// of it: it goes out again on a new connection. Either way the server has it once.
TEST(ApiTransport, ACreateOnAKeptAliveConnectionThatDiesIsStoredOnce) {
    // A new server for each case, since the dying connection is only the first one a server
    // accepts.
    for (auto dies : {DyingServer::Dies::AfterReading, DyingServer::Dies::LeavingItUnread}) {
        const bool unread = dies == DyingServer::Dies::LeavingItUnread;
        SCOPED_TRACE(unread ? "left unread" : "read");
        DyingServer server(dies);
        ApiClient client = ApiClient::create(server.base_url()).value();
        velmar_core::model::Node node;
        node.name = "once";
        node.role = 3;
        // Uses up the one answer of the first connection, so the second create is the request it
        // dies on.
        ASSERT_TRUE(client.create_node(node).ok());
        auto second = client.create_node(node);
        if (unread) {
            EXPECT_TRUE(second.ok()) << second.error();
        } else {
            ASSERT_FALSE(second.ok());
            EXPECT_EQ(second.error().network_error()->kind, NetworkKind::Request) << second.error();
        }
        // Both cases end at 2 by different ways: either the second create was read once and not
        // repeated, or it was left unread and then read on the new connection.
        EXPECT_EQ(server.posts(), 2);
    }
}

// Answers every connection's first request with `head`, then, when `endless`, with 64 KiB
// chunks of a chunked body until the client lets go.
class FloodServer {
public:
    FloodServer(std::string head, bool endless) : head_(std::move(head)), endless_(endless) {
        listener_ = loopback_listener(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Bytes the system has taken from send(), head included. Some may still sit in socket buffers,
    // so this can be more than the client has read.
    std::uint64_t sent() const { return sent_.load(); }

private:
    void run() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            serve(fd);
            ::close(fd);
        }
    }
    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        if (!send_all(fd, head_)) return;
        // A chunk starts with its size in hex: 10000 is 65536 bytes. No chunk of size zero
        // follows, so the body has no end of its own.
        std::string chunk = "10000\r\n" + std::string(0x10000, '[') + "\r\n";
        // The work is done in the condition: it ends when the client closes and a send fails, or
        // when the server stops.
        while (endless_ && !stop_ && send_all(fd, chunk)) {
        }
    }
    bool send_all(int fd, const std::string& bytes) {
        // send() may take only part of the bytes, so the loop goes on from `at` until all are out.
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
            sent_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    std::string head_;
    bool endless_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// A server that claims or sends more than any real answer is cut off at the client's bound,
// before the body is held whole.
TEST(ApiTransport, AnAnswerOverTheBoundFailsEarly) {
    struct Case {
        const char* what;
        std::string head;
        bool endless;
    };
    // The bound below is 1 MiB. The first row exceeds it by its stated length alone, with no body
    // sent; the second states no length, so the client has to count what it receives.
    const Case cases[] = {
        {"a stated length of 2 GiB",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n",
         false},
        {"an endless chunked body",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FloodServer server(c.head, c.endless);
        velmar_core::api::TestSettings settings;
        settings.max_answer_bytes = 1 << 20;
        ApiClient client = ApiClient::create(server.base_url(), settings).value();
        auto answer = client.raw(Method::Get, "/nodes");
        ASSERT_FALSE(answer.ok());
        ASSERT_NE(answer.error().network_error(), nullptr) << answer.error();
        EXPECT_EQ(answer.error().network_error()->kind, NetworkKind::Body);
        // The text matters here: a body cut short is also of kind Body, and the first server
        // closes right after its head.
        EXPECT_EQ(answer.error().network_error()->message, "the server's answer is too large");
        // What the server got out is the bound plus what the sockets buffer, not the flood.
        EXPECT_LT(server.sent(), std::uint64_t{64} << 20);
    }
}

// Far below the client's own bound, each request stops at what its kind of answer can be: an
// account is a record, a node holds one note, a list what its caller allows.
TEST(ApiTransport, EachKindOfAnswerStopsAtItsOwnBound) {
    using velmar_core::Status;
    // 8 MiB, chosen by the caller of list_nodes, whereas the bounds of the account and node rows
    // come from the API's constants.
    constexpr std::uint64_t kList = std::uint64_t{8} << 20;
    struct Case {
        const char* what;
        // Wraps calls with different result types as one that returns only a Status, so a single
        // loop can check them all. VTRY passes the failure on; `return {}` is success.
        std::function<Status(const ApiClient&)> ask;
        std::uint64_t bound;
    };
    const Case cases[] = {
        {"an account",
         [](const ApiClient& c) -> Status {
             VTRY(c.raw(Method::Get, "/users/@me"));
             return {};
         },
         velmar_core::api::kSmallAnswerBytes},
        {"one node",
         [](const ApiClient& c) -> Status {
             VTRY(c.get_node("1"));
             return {};
         },
         velmar_core::api::kNodeAnswerBytes},
        {"a list",
         [](const ApiClient& c) -> Status {
             VTRY(c.list_nodes("/nodes/user/1", kList));
             return {};
         },
         kList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FloodServer server(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
            "chunked\r\n\r\n",
            true);
        // Made without test settings, so the client keeps its usual overall bound and the stop has
        // to come from the request's own.
        ApiClient client = ApiClient::create(server.base_url()).value();
        Status answer = c.ask(client);
        ASSERT_FALSE(answer.ok());
        ASSERT_NE(answer.error().network_error(), nullptr) << answer.error();
        EXPECT_EQ(answer.error().network_error()->message, "the server's answer is too large");
        // Both sides are checked: fewer bytes than the bound would mean that the client gave up
        // too early, and up to 32 MiB more is allowed for socket buffers. For the list the count
        // must lie from 8 to below 40 MiB.
        EXPECT_GE(server.sent(), c.bound);
        EXPECT_LT(server.sent(), c.bound + (std::uint64_t{32} << 20));
    }
}

}  // namespace
