#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/test_ca.hpp"
#include "support/totp.hpp"
#include "velmar_core/text.hpp"

namespace velmar_test {

using velmar_core::model::Json;
using velmar_core::model::Node;

namespace {

constexpr const char* kMultipartHeader = "X-Velmar-Original-Content-Type";

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The raw target's path split into decoded segments, so that an encoded "/" stays inside its
// segment.
std::vector<std::string> segments_of(const std::string& target) {
    std::string_view path(target);
    path = path.substr(0, path.find('?'));
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        out.push_back(percent_decode(path.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::map<std::string, std::string> cookies_of(const httplib::Request& req) {
    std::map<std::string, std::string> out;
    std::string header = req.get_header_value("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(start, end - start);
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            std::string name = pair.substr(0, eq);
            name.erase(0, name.find_first_not_of(' '));
            out[name] = pair.substr(eq + 1);
        }
        start = end + 1;
    }
    return out;
}

void answer_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void answer_result(httplib::Response& res, int status, const Json& result) {
    answer_json(res, status, Json{{"result", result}});
}

void answer_message(httplib::Response& res, int status, const std::string& message) {
    answer_json(res, status, Json{{"message", message}});
}

struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string content;
};

// The value of a quoted parameter, its backslash escapes undone.
std::optional<std::string> quoted_param(const std::string& header, const std::string& key) {
    std::size_t at = header.find(key + "=\"");
    if (at == std::string::npos) return std::nullopt;
    std::string out;
    for (std::size_t i = at + key.size() + 2; i < header.size(); ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) {
            out += header[++i];
        } else if (header[i] == '"') {
            return out;
        } else {
            out += header[i];
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Part>> parse_multipart(const std::string& content_type,
                                                 const std::string& body) {
    std::size_t b = content_type.find("boundary=");
    if (b == std::string::npos) return std::nullopt;
    std::string boundary = "--" + content_type.substr(b + 9);
    if (boundary.size() > 2 && boundary[2] == '"')
        boundary = "--" + boundary.substr(3, boundary.find('"', 3) - 3);
    std::vector<Part> parts;
    std::size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        if (body.compare(pos, 2, "--") == 0) return parts;
        if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
        pos += 2;
        std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) return std::nullopt;
        Part part;
        std::size_t line_start = pos;
        while (line_start < head_end) {
            std::size_t line_end = body.find("\r\n", line_start);
            if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
            std::string line = body.substr(line_start, line_end - line_start);
            std::string name = lower(line.substr(0, line.find(':')));
            if (name == "content-disposition") {
                part.name = quoted_param(line, "; name").value_or("");
                part.filename = quoted_param(line, "; filename");
            } else if (name == "content-type") {
                std::string value = line.substr(line.find(':') + 1);
                value.erase(0, value.find_first_not_of(' '));
                part.content_type = value;
            }
            line_start = line_end + 2;
        }
        std::size_t content_start = head_end + 4;
        std::size_t next = body.find("\r\n" + boundary, content_start);
        if (next == std::string::npos) return std::nullopt;
        part.content = body.substr(content_start, next - content_start);
        parts.push_back(std::move(part));
        pos = next + 2;
    }
    return std::nullopt;
}

// Closes the socket that carries `req`: the one whose two ends are the request's addresses.
void drop_connection(const httplib::Request& req) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2) continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
        auto* l = reinterpret_cast<sockaddr_in*>(&local);
        auto* p = reinterpret_cast<sockaddr_in*>(&peer);
        char peer_ip[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &p->sin_addr, peer_ip, sizeof peer_ip);
        if (ntohs(l->sin_port) == req.local_port && ntohs(p->sin_port) == req.remote_port &&
            req.remote_addr == peer_ip) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

std::string random_hex(std::mt19937_64& rng, std::size_t bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        auto b = static_cast<unsigned>(rng() & 0xFF);
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Json user_json(const FakeUser& u) {
    return Json{{"id", u.id},
                {"username", u.username},
                {"firstname", u.firstname},
                {"lastname", u.lastname},
                {"email", u.email},
                {"avatar", u.avatar},
                {"role", u.role},
                {"type", u.kind},
                {"totp_enabled", u.totp_enabled},
                {"totp_forced", u.totp_forced},
                {"created_timestamp", u.created}};
}

std::string set_cookie(const std::string& name, const std::string& value) {
    if (value.empty()) return name + "=; Path=/; Max-Age=0; HttpOnly";
    return name + "=" + value + "; Path=/; HttpOnly; SameSite=Lax";
}

}  // namespace

// --- Failures and log -------------------------------------------------------------------------

Failure Failure::with_status(int status, std::string message) {
    Failure f;
    f.kind = Kind::Status;
    f.status = status;
    f.message = std::move(message);
    return f;
}
Failure Failure::html_page() {
    Failure f;
    f.kind = Kind::HtmlPage;
    return f;
}
Failure Failure::held_answer() {
    Failure f;
    f.kind = Kind::HeldAnswer;
    return f;
}
Failure Failure::delayed(std::chrono::milliseconds delay) {
    Failure f;
    f.kind = Kind::Delay;
    f.delay = delay;
    return f;
}
Failure Failure::held() {
    Failure f;
    f.kind = Kind::Held;
    return f;
}
Failure Failure::drop_before_answer() {
    Failure f;
    f.kind = Kind::DropBeforeAnswer;
    return f;
}
Failure Failure::drop_after_acting() {
    Failure f;
    f.kind = Kind::DropAfterActing;
    return f;
}
Failure Failure::lands_late() {
    Failure f;
    f.kind = Kind::LandsLate;
    return f;
}
Failure Failure::status_after_acting(int status) {
    Failure f;
    f.kind = Kind::StatusAfterActing;
    f.status = status;
    f.message = "bad gateway";
    return f;
}
Failure Failure::drop_mid_body() {
    Failure f;
    f.kind = Kind::DropMidBody;
    return f;
}
Failure Failure::lying_length(std::size_t declared_length) {
    Failure f;
    f.kind = Kind::LyingLength;
    f.declared_length = declared_length;
    return f;
}

Failure Failure::chunked() {
    Failure f;
    f.kind = Kind::Chunked;
    return f;
}
Failure Failure::answer(int status, std::string body,
                        std::vector<std::pair<std::string, std::string>> headers) {
    Failure f;
    f.kind = Kind::Answer;
    f.status = status;
    f.body = std::move(body);
    f.headers = std::move(headers);
    return f;
}

bool LoggedRequest::has_header(std::string_view name) const {
    return headers.count(lower(std::string(name))) > 0;
}

std::string LoggedRequest::header(std::string_view name) const {
    auto it = headers.find(lower(std::string(name)));
    return it == headers.end() ? std::string() : it->second;
}

// --- State ------------------------------------------------------------------------------------

struct StoredFile {
    std::string bytes;
    std::string content_type;
};

// One signed-in device: made by a sign-in, renewed by each refresh, ended by a sign-out.
struct FakeSession {
    std::string id;
    std::string user_id;
    std::string refresh_token;
    std::string ip;
    std::string user_agent;
    std::int64_t login = 0;
    std::int64_t last_refresh = 0;
    std::int64_t logout = 0;
    bool active = true;
};

struct ShareGrant {
    std::string node_id;
    std::string user_id;
    std::int64_t level = 0;
    std::int64_t created = 0;
};

struct ShareInvitation {
    std::string node_id;
    std::string code;
    std::int64_t level = 0;
    std::int64_t created = 0;
};

// Every route the double serves and the methods each takes ("*" stands for any one segment):
// anything else is refused here, before sign-in is checked or a handler runs.
struct RouteRule {
    std::vector<std::string_view> pattern;
    std::vector<std::string_view> methods;
};

const std::vector<RouteRule>& api_routes() {
    static const std::vector<RouteRule> routes = {
        {{"api", "auth"}, {"POST"}},
        {{"api", "auth", "refresh"}, {"POST"}},
        {{"api", "auth", "logout"}, {"POST"}},
        {{"api", "auth", "logout", "all"}, {"POST"}},
        {{"api", "auth", "sessions"}, {"GET"}},
        {{"api", "auth", "sessions", "*"}, {"DELETE"}},
        {{"api", "auth", "2fa", "*"}, {"POST"}},
        {{"api", "users"}, {"GET", "POST"}},
        {{"api", "users", "public", "*"}, {"GET"}},
        {{"api", "users", "*"}, {"GET", "PATCH", "DELETE"}},
        {{"api", "users", "*", "password"}, {"PATCH"}},
        {{"api", "nodes"}, {"POST"}},
        {{"api", "nodes", "user", "*"}, {"GET"}},
        {{"api", "nodes", "shared", "*"}, {"GET"}},
        {{"api", "nodes", "invitations", "join"}, {"POST"}},
        {{"api", "nodes", "*"}, {"GET", "PUT", "DELETE"}},
        {{"api", "nodes", "*", "permissions"}, {"GET", "POST"}},
        {{"api", "nodes", "*", "permissions", "*"}, {"PATCH", "DELETE"}},
        {{"api", "nodes", "*", "invitations"}, {"GET", "POST"}},
        {{"api", "nodes", "*", "invitations", "*"}, {"DELETE"}},
        {{"api", "resources"}, {"POST"}},
        {{"api", "resources", "avatar"}, {"POST"}},
    };
    return routes;
}

const RouteRule kFileRoute{{"velmar", "*", "*"}, {"GET", "HEAD"}};

bool matches(const RouteRule& rule, const std::vector<std::string>& seg) {
    if (rule.pattern.size() != seg.size()) return false;
    for (std::size_t i = 0; i < seg.size(); ++i)
        if (rule.pattern[i] != "*" && rule.pattern[i] != seg[i]) return false;
    return true;
}

// 404 for a path no route has, 405 (with Allow) for a method its routes do not take.
bool refuse_unrouted(const std::vector<std::string>& seg, const std::string& method, bool api,
                     bool files, httplib::Response& res) {
    std::vector<const RouteRule*> found;
    if (api)
        for (const RouteRule& rule : api_routes())
            if (matches(rule, seg)) found.push_back(&rule);
    if (files && matches(kFileRoute, seg)) found.push_back(&kFileRoute);
    if (found.empty()) {
        answer_message(res, 404, "not found");
        return true;
    }
    std::set<std::string_view> allowed;
    for (const RouteRule* rule : found) allowed.insert(rule->methods.begin(), rule->methods.end());
    if (allowed.count(method)) return false;
    std::string allow;
    for (std::string_view m : allowed) allow += (allow.empty() ? "" : ", ") + std::string(m);
    res.set_header("Allow", allow);
    answer_message(res, 405, "method not allowed");
    return true;
}

struct FakeServer::State {
    FakeServerOptions options;
    std::string host = "127.0.0.1";
    std::string scheme = "http";
    TestCertificates certificates;
    std::unique_ptr<httplib::Server> api;
    std::unique_ptr<httplib::Server> storage;
    int api_port = 0;
    int storage_port = 0;
    std::thread api_thread;
    std::thread storage_thread;
    std::mutex listeners_mutex;  // serialises stopping and resuming the listeners

    mutable std::mutex mutex;
    std::condition_variable stopping_cv;  // also tells of held requests and their release
    bool stopping = false;
    std::size_t held = 0;      // requests waiting for release_held()
    std::size_t released = 0;  // of those, the ones let go and not yet answered
    std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t next_id = 1000000000000001ULL;  // 16 digits
    std::int64_t stamp = 0;
    std::map<std::string, FakeUser> users;
    std::map<std::string, Node> nodes;
    std::map<std::string, std::set<std::string>> shares;  // node id -> user ids
    std::map<std::string, ShareGrant> grants;             // by grant id; each feeds `shares`
    std::map<std::string, ShareInvitation> invitations;   // by invitation id
    std::map<std::string, std::string> access_tokens;     // token -> user id
    std::map<std::string, std::string> refresh_tokens;    // token -> user id
    std::map<std::string, std::string> pre_auth_tokens;   // token -> user id
    std::map<std::string, StoredFile> files;              // "<user id>/<stored name>"
    std::map<std::string, FakeSession> sessions;          // by session id
    std::map<std::string, std::string> access_sessions;   // access token -> session id
    std::map<std::string, std::string> totp_pending;      // user id -> secret handed out
    std::vector<std::string> accepted_mime_types;
    bool lists_include_content = true;
    struct QueuedFailure {
        std::string method;  // empty: any
        Failure failure;
    };
    std::map<std::string, std::deque<QueuedFailure>> failures;  // by decoded path
    std::vector<LoggedRequest> log;

    // Everything below runs with `mutex` held unless it says otherwise.
    std::string new_id() { return std::to_string(next_id++); }
    std::int64_t next_stamp() {
        stamp = std::max(now_ms(), stamp + 1);
        return stamp;
    }
    std::pair<std::string, std::string> issue(const std::string& user_id,
                                              const httplib::Request* req = nullptr) {
        std::string access = random_hex(rng, 24), refresh = random_hex(rng, 24);
        access_tokens[access] = user_id;
        refresh_tokens[refresh] = user_id;
        FakeSession session;
        session.id = new_id();
        session.user_id = user_id;
        session.refresh_token = refresh;
        session.ip = req ? req->remote_addr : "127.0.0.1";
        session.user_agent = req ? req->get_header_value("User-Agent") : "";
        session.login = session.last_refresh = next_stamp();
        access_sessions[access] = session.id;
        sessions[session.id] = session;
        return {access, refresh};
    }
    // Its tokens stop working; the entry stays, marked logged out.
    void end_session(FakeSession& session) {
        refresh_tokens.erase(session.refresh_token);
        for (auto it = access_sessions.begin(); it != access_sessions.end();) {
            if (it->second == session.id) {
                access_tokens.erase(it->first);
                it = access_sessions.erase(it);
            } else {
                ++it;
            }
        }
        session.active = false;
        session.logout = next_stamp();
    }
    FakeSession* session_of_refresh(const std::string& token) {
        for (auto& [id, session] : sessions)
            if (session.active && session.refresh_token == token) return &session;
        return nullptr;
    }
    std::optional<std::string> signed_in_user(const httplib::Request& req) {
        auto cookies = cookies_of(req);
        auto it = cookies.find("Authorization");
        if (it == cookies.end()) return std::nullopt;
        auto token = access_tokens.find(it->second);
        if (token == access_tokens.end()) return std::nullopt;
        return token->second;
    }
    bool shared_with(const Node& node, const std::string& user_id) const {
        const Node* n = &node;
        for (int depth = 0; n && depth < 64; ++depth) {
            auto s = shares.find(n->id);
            if (s != shares.end() && s->second.count(user_id)) return true;
            if (!n->parent_id) break;
            auto parent = nodes.find(*n->parent_id);
            n = parent == nodes.end() ? nullptr : &parent->second;
        }
        return false;
    }
    bool visible(const Node& node, const std::string& user_id) const {
        return node.user_id == user_id || shared_with(node, user_id);
    }
    // The level of the grant nearest above a node shared with the user; none for a share
    // without a grant.
    std::optional<std::int64_t> grant_level(const Node& node, const std::string& user_id) const {
        const Node* n = &node;
        for (int depth = 0; n && depth < 64; ++depth) {
            for (const auto& [id, grant] : grants)
                if (grant.node_id == n->id && grant.user_id == user_id) return grant.level;
            if (!n->parent_id) break;
            auto parent = nodes.find(*n->parent_id);
            n = parent == nodes.end() ? nullptr : &parent->second;
        }
        return std::nullopt;
    }
    Json listed(Node node) const {
        if (!lists_include_content) {
            node.content.reset();
            node.content_compiled.reset();
        }
        return node.serialize();
    }

    void log_request(const std::string& listener, const httplib::Request& req);
    std::optional<Failure> take_failure(const std::string& path, const std::string& method);
    void serve(const std::string& listener, const httplib::Request& req, httplib::Response& res);
    void route(const std::string& listener, const httplib::Request& req, httplib::Response& res);
    void apply_failure(const Failure& failure, const std::string& listener,
                       const httplib::Request& req, httplib::Response& res);

    void login(const httplib::Request& req, httplib::Response& res);
    void verify_2fa(const httplib::Request& req, httplib::Response& res);
    void refresh(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    void users_route(const httplib::Request& req, httplib::Response& res,
                     const std::string& user_id, const std::string& id);
    void users_collection(const httplib::Request& req, httplib::Response& res,
                          const std::string& user_id);
    void password_route(const httplib::Request& req, httplib::Response& res,
                        const std::string& user_id, const std::string& id);
    void auth_route(const httplib::Request& req, httplib::Response& res, const std::string& user_id,
                    const std::vector<std::string>& seg);
    void two_factor(const httplib::Request& req, httplib::Response& res, const std::string& user_id,
                    const std::string& step);
    void nodes_route(const httplib::Request& req, httplib::Response& res,
                     const std::string& user_id, const std::vector<std::string>& seg);
    void upload(const httplib::Request& req, httplib::Response& res, const std::string& user_id,
                bool avatar);
    void public_users(httplib::Response& res, const std::string& search);
    bool is_share_path(const std::vector<std::string>& seg) const;
    void share_route(const httplib::Request& req, httplib::Response& res,
                     const std::string& user_id, const std::vector<std::string>& seg);
    void grants_route(const httplib::Request& req, httplib::Response& res,
                      const std::string& node_id, const std::vector<std::string>& seg);
    void invitations_route(const httplib::Request& req, httplib::Response& res,
                           const std::string& node_id, const std::vector<std::string>& seg);
    void join(const httplib::Request& req, httplib::Response& res, const std::string& user_id);
    Json grant_json(const std::string& id, const ShareGrant& grant) const;
    std::string add_grant(const std::string& node_id, const std::string& user_id,
                          std::int64_t level);
    void serve_file(const httplib::Request& req, httplib::Response& res, const std::string& key);
};

void FakeServer::State::log_request(const std::string& listener, const httplib::Request& req) {
    LoggedRequest entry;
    entry.listener = listener;
    entry.method = req.method;
    entry.target = req.target;
    entry.path = req.path;
    entry.version = req.version;
    entry.remote_port = req.remote_port;
    for (const auto& [name, value] : req.headers) {
        std::string key = lower(name);
        if (key == "content-type" && req.has_header(kMultipartHeader)) continue;
        if (key == lower(kMultipartHeader)) key = "content-type";
        entry.headers.emplace(key, value);
    }
    entry.body = req.body;
    log.push_back(std::move(entry));
}

std::optional<Failure> FakeServer::State::take_failure(const std::string& path,
                                                       const std::string& method) {
    auto it = failures.find(path);
    if (it == failures.end()) return std::nullopt;
    auto& queue = it->second;
    auto match = std::find_if(queue.begin(), queue.end(), [&](const QueuedFailure& q) {
        return q.method.empty() || q.method == method;
    });
    if (match == queue.end()) return std::nullopt;
    Failure f = std::move(match->failure);
    queue.erase(match);
    return f;
}

void FakeServer::State::serve(const std::string& listener, const httplib::Request& req,
                              httplib::Response& res) {
    std::optional<Failure> failure;
    {
        std::lock_guard lock(mutex);
        log_request(listener, req);
        failure = take_failure(req.path, req.method);
    }
    if (failure) {
        apply_failure(*failure, listener, req, res);
        return;
    }
    std::lock_guard lock(mutex);
    route(listener, req, res);
}

void FakeServer::State::apply_failure(const Failure& f, const std::string& listener,
                                      const httplib::Request& req, httplib::Response& res) {
    switch (f.kind) {
        case Failure::Kind::Status:
            answer_message(res, f.status, f.message);
            return;
        case Failure::Kind::HtmlPage:
            res.status = 200;
            res.set_content("<!DOCTYPE html><html><body><h1>Welcome</h1></body></html>",
                            "text/html; charset=utf-8");
            return;
        case Failure::Kind::Delay: {
            std::unique_lock lock(mutex);
            stopping_cv.wait_for(lock, f.delay, [&] { return stopping; });
            route(listener, req, res);
            return;
        }
        case Failure::Kind::Held: {
            std::unique_lock lock(mutex);
            ++held;
            stopping_cv.notify_all();
            stopping_cv.wait(lock, [&] { return stopping || released > 0; });
            if (released > 0) --released;
            route(listener, req, res);
            // Counted until applied, so a test can wait for a late write to have landed.
            --held;
            stopping_cv.notify_all();
            return;
        }
        case Failure::Kind::HeldAnswer: {
            std::unique_lock lock(mutex);
            route(listener, req, res);
            ++held;
            stopping_cv.notify_all();
            stopping_cv.wait(lock, [&] { return stopping || released > 0; });
            if (released > 0) --released;
            --held;
            stopping_cv.notify_all();  // for wait_until_none_held
            return;
        }
        case Failure::Kind::DropBeforeAnswer:
            drop_connection(req);
            return;
        case Failure::Kind::DropAfterActing: {
            {
                std::lock_guard lock(mutex);
                route(listener, req, res);
            }
            drop_connection(req);
            return;
        }
        case Failure::Kind::StatusAfterActing: {
            {
                std::lock_guard lock(mutex);
                route(listener, req, res);
            }
            res = httplib::Response();
            answer_message(res, f.status, f.message);
            return;
        }
        case Failure::Kind::LandsLate: {
            {
                std::lock_guard lock(mutex);
                ++held;  // before the client can see the drop and release it
            }
            stopping_cv.notify_all();
            drop_connection(req);
            std::unique_lock lock(mutex);
            stopping_cv.wait(lock, [&] { return stopping || released > 0; });
            if (released > 0) --released;
            if (!stopping) route(listener, req, res);
            --held;
            stopping_cv.notify_all();
            return;
        }
        case Failure::Kind::Answer: {
            res.status = f.status;
            std::string type;
            for (const auto& [name, value] : f.headers) {
                if (lower(name) == "content-type")
                    type = value;
                else
                    res.headers.emplace(name, value);
            }
            if (f.body.empty()) {
                if (!type.empty()) res.set_header("Content-Type", type);
            } else {
                res.set_content(f.body, type);
            }
            return;
        }
        case Failure::Kind::Chunked: {
            {
                std::lock_guard lock(mutex);
                route(listener, req, res);
            }
            auto body = std::make_shared<std::string>(std::move(res.body));
            res.body.clear();
            std::string type = res.get_header_value("Content-Type");
            res.set_chunked_content_provider(
                type, [body](std::size_t offset, httplib::DataSink& sink) {
                    std::size_t n = std::min<std::size_t>(1024, body->size() - offset);
                    if (n) sink.write(body->data() + offset, n);
                    if (offset + n >= body->size()) sink.done();
                    return true;
                });
            return;
        }
        case Failure::Kind::DropMidBody:
        case Failure::Kind::LyingLength: {
            {
                std::lock_guard lock(mutex);
                route(listener, req, res);
            }
            auto body = std::make_shared<std::string>(std::move(res.body));
            res.body.clear();
            std::string type = res.get_header_value("Content-Type");
            bool drop = f.kind == Failure::Kind::DropMidBody;
            std::size_t declared = drop ? body->size() : f.declared_length;
            if (!drop) res.set_header("Connection", "close");
            res.set_content_provider(
                declared, type,
                [body, drop, declared](std::size_t, std::size_t, httplib::DataSink& sink) {
                    if (drop) {
                        sink.write(body->data(), body->size() / 2);
                        return false;
                    }
                    sink.write(body->data(), body->size());
                    return body->size() >= declared;
                });
            return;
        }
    }
}

void FakeServer::State::route(const std::string& listener, const httplib::Request& req,
                              httplib::Response& res) {
    std::vector<std::string> seg = segments_of(req.target);
    const std::string& m = req.method;
    bool serves_files = listener == "storage" || options.storage_on_api_listener;
    if (refuse_unrouted(seg, m, listener == "api", serves_files, res)) return;
    if (seg[0] == "velmar") {
        serve_file(req, res, seg[1] + "/" + seg[2]);
        return;
    }
    if (seg.size() == 2 && seg[1] == "auth" && m == "POST") return login(req, res);
    if (seg.size() == 4 && seg[1] == "auth" && seg[2] == "2fa" && seg[3] == "verify" && m == "POST")
        return verify_2fa(req, res);
    if (seg.size() == 3 && seg[1] == "auth" && seg[2] == "refresh" && m == "POST")
        return refresh(req, res);
    if (seg.size() == 3 && seg[1] == "auth" && seg[2] == "logout" && m == "POST")
        return logout(req, res);

    std::optional<std::string> user_id = signed_in_user(req);
    if (!user_id) {
        answer_message(res, 401, "unauthorized");
        return;
    }
    if (is_share_path(seg)) return share_route(req, res, *user_id, seg);
    if (seg[1] == "auth") return auth_route(req, res, *user_id, seg);
    if (seg[1] == "users" && seg.size() == 2) return users_collection(req, res, *user_id);
    if (seg[1] == "users" && seg.size() == 3) return users_route(req, res, *user_id, seg[2]);
    if (seg[1] == "users" && seg[3] == "password")
        return password_route(req, res, *user_id, seg[2]);
    if (seg[1] == "users") {
        answer_message(res, 404, "not found");
        return;
    }
    if (seg[1] == "nodes") return nodes_route(req, res, *user_id, seg);
    if (seg.size() == 2 && m == "POST") return upload(req, res, *user_id, false);
    if (seg.size() == 3 && seg[2] == "avatar" && m == "POST")
        return upload(req, res, *user_id, true);
    answer_message(res, 404, "not found");
}

void FakeServer::State::login(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("username", Json()).is_string() ||
        !body.value("password", Json()).is_string()) {
        answer_message(res, 400, "username and password are required");
        return;
    }
    const FakeUser* found = nullptr;
    for (const auto& [id, user] : users)
        if (user.username == body["username"] && user.password == body["password"]) found = &user;
    if (!found) {
        answer_message(res, 401, "invalid username or password");
        return;
    }
    if (found->totp_to_enable) {
        answer_result(res, 202, Json{{"message", "2FA_TO_ENABLE"}});
        return;
    }
    if (found->totp_enabled) {
        std::string token = random_hex(rng, 16);
        pre_auth_tokens[token] = found->id;
        answer_result(
            res, 202,
            Json{{"message", "2FA_REQUIRED"}, {"pre_auth_token", token}, {"user_id", found->id}});
        return;
    }
    auto [access, refresh_token] = issue(found->id, &req);
    res.set_header("Set-Cookie", set_cookie("Authorization", access));
    res.set_header("Set-Cookie", set_cookie("RefreshToken", refresh_token));
    answer_result(res, 200, user_json(*found));
}

void FakeServer::State::verify_2fa(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    std::string token = body.is_object() ? body.value("pre_auth_token", std::string()) : "";
    std::string code = body.is_object() ? body.value("code", std::string()) : "";
    auto it = pre_auth_tokens.find(token);
    if (it == pre_auth_tokens.end() || !users.count(it->second)) {
        answer_message(res, 401, "invalid or expired pre-authentication token");
        return;
    }
    const FakeUser& user = users[it->second];
    if (!totp_accepts(user.totp_secret, code)) {
        answer_message(res, 401, "invalid code");
        return;
    }
    pre_auth_tokens.erase(it);
    auto [access, refresh_token] = issue(user.id, &req);
    res.set_header("Set-Cookie", set_cookie("Authorization", access));
    res.set_header("Set-Cookie", set_cookie("RefreshToken", refresh_token));
    answer_result(res, 200, user_json(user));
}

void FakeServer::State::refresh(const httplib::Request& req, httplib::Response& res) {
    auto cookies = cookies_of(req);
    auto it = cookies.find("RefreshToken");
    auto token = it == cookies.end() ? refresh_tokens.end() : refresh_tokens.find(it->second);
    if (token == refresh_tokens.end()) {
        res.set_header("Set-Cookie", set_cookie("Authorization", ""));
        res.set_header("Set-Cookie", set_cookie("RefreshToken", ""));
        answer_message(res, 401, "invalid refresh token");
        return;
    }
    std::string user_id = token->second;
    FakeSession* session = session_of_refresh(token->first);
    refresh_tokens.erase(token);  // rotated: the old one is spent
    std::string access = random_hex(rng, 24), refresh_token = random_hex(rng, 24);
    access_tokens[access] = user_id;
    refresh_tokens[refresh_token] = user_id;
    if (session) {
        session->refresh_token = refresh_token;
        session->last_refresh = next_stamp();
        access_sessions[access] = session->id;
    }
    res.set_header("Set-Cookie", set_cookie("Authorization", access));
    res.set_header("Set-Cookie", set_cookie("RefreshToken", refresh_token));
    answer_result(res, 200, Json{{"refreshed", true}});
}

void FakeServer::State::logout(const httplib::Request& req, httplib::Response& res) {
    auto cookies = cookies_of(req);
    if (cookies.count("RefreshToken")) {
        if (FakeSession* session = session_of_refresh(cookies["RefreshToken"]))
            end_session(*session);
    }
    if (cookies.count("Authorization")) access_tokens.erase(cookies["Authorization"]);
    if (cookies.count("RefreshToken")) refresh_tokens.erase(cookies["RefreshToken"]);
    res.set_header("Set-Cookie", set_cookie("Authorization", ""));
    res.set_header("Set-Cookie", set_cookie("RefreshToken", ""));
    answer_result(res, 200, nullptr);
}

void FakeServer::State::users_route(const httplib::Request& req, httplib::Response& res,
                                    const std::string& user_id, const std::string& id) {
    std::string target = id == "@me" ? user_id : id;
    auto it = users.find(target);
    if (it == users.end()) {
        answer_message(res, 404, "user not found");
        return;
    }
    if (req.method == "GET") {
        answer_result(res, 200, user_json(it->second));
        return;
    }
    if (req.method == "DELETE") {
        if (target != user_id && users[user_id].role != 2) {
            answer_message(res, 403, "forbidden");
            return;
        }
        for (auto& [sid, session] : sessions)
            if (session.user_id == target && session.active) end_session(session);
        users.erase(it);
        answer_result(res, 200, nullptr);
        return;
    }
    if (target != user_id && users[user_id].role != 2) {
        answer_message(res, 403, "forbidden");
        return;
    }
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        answer_message(res, 400, "invalid body");
        return;
    }
    FakeUser& u = it->second;
    if (body.contains("email") && body["email"].is_string() && body["email"] != "") {
        for (const auto& [other_id, other] : users)
            if (other_id != target && other.email == body["email"]) {
                answer_message(res, 409, "email already in use");
                return;
            }
    }
    if (body.contains("firstname") && body["firstname"].is_string())
        u.firstname = body["firstname"];
    if (body.contains("lastname") && body["lastname"].is_string()) u.lastname = body["lastname"];
    if (body.contains("email") && body["email"].is_string()) u.email = body["email"];
    if (body.contains("avatar") && body["avatar"].is_string()) u.avatar = body["avatar"];
    if (body.contains("type") && body["type"].is_number_integer()) u.kind = body["type"];
    if (body.contains("totp_forced") && body["totp_forced"].is_boolean())
        u.totp_forced = body["totp_forced"];
    answer_result(res, 200, user_json(u));
}

void FakeServer::State::users_collection(const httplib::Request& req, httplib::Response& res,
                                         const std::string& user_id) {
    if (users[user_id].role != 2) {
        answer_message(res, 403, "forbidden");
        return;
    }
    if (req.method == "GET") {
        Json list = Json::array();
        for (const auto& [id, user] : users) list.push_back(user_json(user));
        answer_result(res, 200, list);
        return;
    }
    Json body = Json::parse(req.body, nullptr, false);
    auto text_of = [&](const char* key) {
        return body.is_object() && body.contains(key) && body[key].is_string()
                   ? body[key].get<std::string>()
                   : std::string();
    };
    FakeUser user;
    user.username = text_of("username");
    user.password = text_of("password");
    user.email = text_of("email");
    user.firstname = text_of("firstname");
    user.lastname = text_of("lastname");
    if (user.username.empty() || user.password.empty()) {
        answer_message(res, 400, "username and password are required");
        return;
    }
    for (const auto& [id, other] : users)
        if (lower(other.username) == lower(user.username)) {
            answer_message(res, 409, "username already taken");
            return;
        }
    if (body.contains("type") && body["type"].is_number_integer()) user.kind = body["type"];
    if (body.contains("totp_forced") && body["totp_forced"].is_boolean())
        user.totp_forced = body["totp_forced"];
    user.id = new_id();
    user.created = now_ms();
    users[user.id] = user;
    answer_result(res, 201, user_json(user));
}

void FakeServer::State::password_route(const httplib::Request& req, httplib::Response& res,
                                       const std::string& user_id, const std::string& id) {
    std::string target = id == "@me" ? user_id : id;
    auto it = users.find(target);
    if (it == users.end()) {
        answer_message(res, 404, "user not found");
        return;
    }
    if (target != user_id && users[user_id].role != 2) {
        answer_message(res, 403, "forbidden");
        return;
    }
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("password", Json()).is_string() ||
        !body.value("current_password", Json()).is_string()) {
        answer_message(res, 400, "current_password and password are required");
        return;
    }
    // An administrator resets another account's password without knowing it.
    if (target == user_id && body["current_password"] != it->second.password) {
        answer_message(res, 400, "current password is incorrect");
        return;
    }
    it->second.password = body["password"];
    answer_result(res, 200, nullptr);
}

void FakeServer::State::auth_route(const httplib::Request& req, httplib::Response& res,
                                   const std::string& user_id,
                                   const std::vector<std::string>& seg) {
    const std::string& m = req.method;
    if (seg.size() == 3 && seg[2] == "sessions" && m == "GET") {
        Json list = Json::array();
        for (const auto& [id, s] : sessions) {
            if (s.user_id != user_id) continue;
            list.push_back(Json{{"id", s.id},
                                {"user_id", s.user_id},
                                {"ip_adress", s.ip},
                                {"user_agent", s.user_agent},
                                {"location", "Loopback"},
                                {"login_timestamp", s.login},
                                {"last_refresh_timestamp", s.last_refresh},
                                {"logout_timestamp", s.logout},
                                {"active", s.active ? 1 : 0},
                                {"refresh_token", s.refresh_token}});
        }
        answer_result(res, 200, list);
        return;
    }
    if (seg.size() == 4 && seg[2] == "sessions" && m == "DELETE") {
        auto it = sessions.find(seg[3]);
        if (it == sessions.end() || it->second.user_id != user_id || !it->second.active) {
            answer_message(res, 404, "session not found");
            return;
        }
        end_session(it->second);
        answer_result(res, 200, nullptr);
        return;
    }
    if (seg.size() == 4 && seg[2] == "logout" && seg[3] == "all" && m == "POST") {
        for (auto& [id, s] : sessions)
            if (s.user_id == user_id && s.active) end_session(s);
        res.set_header("Set-Cookie", set_cookie("Authorization", ""));
        res.set_header("Set-Cookie", set_cookie("RefreshToken", ""));
        answer_result(res, 200, nullptr);
        return;
    }
    if (seg.size() == 4 && seg[2] == "2fa" && m == "POST")
        return two_factor(req, res, user_id, seg[3]);
    answer_message(res, 404, "not found");
}

void FakeServer::State::two_factor(const httplib::Request& req, httplib::Response& res,
                                   const std::string& user_id, const std::string& step) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        answer_message(res, 400, "a JSON object is required");
        return;
    }
    FakeUser& user = users[user_id];
    auto code_of = [&] {
        Json code = body.value("code", Json());
        return code.is_string() ? code.get<std::string>() : std::string();
    };
    if (step == "request") {
        // A fresh secret for each set-up; the account keeps its old one until the confirmation.
        std::string secret = new_totp_secret();
        totp_pending[user_id] = secret;
        answer_result(res, 200,
                      Json{{"secret", secret},
                           {"qr_code_url", "otpauth://totp/Velmar:" + user.username +
                                               "?secret=" + secret + "&issuer=Velmar"}});
    } else if (step == "confirm") {
        auto pending = totp_pending.find(user_id);
        if (pending == totp_pending.end() || body.value("secret", Json()) != pending->second) {
            answer_message(res, 400, "no two-factor set-up in progress");
        } else if (!totp_accepts(pending->second, code_of())) {
            answer_message(res, 400, "invalid code");
        } else {
            user.totp_secret = pending->second;
            totp_pending.erase(pending);
            user.totp_enabled = true;
            answer_result(res, 200,
                          Json{{"backup_codes", {"4f9a-21c7", "8b3e-d015", "c6d2-7a48"}}});
        }
    } else if (step == "disable") {
        if (!totp_accepts(user.totp_secret, code_of())) {
            answer_message(res, 400, "invalid code");
        } else if (user.totp_forced) {
            answer_message(res, 403, "two-factor sign-in is required for this account");
        } else {
            user.totp_enabled = false;
            user.totp_secret.clear();
            answer_result(res, 200, nullptr);
        }
    } else {
        answer_message(res, 404, "not found");
    }
}

void FakeServer::State::nodes_route(const httplib::Request& req, httplib::Response& res,
                                    const std::string& user_id,
                                    const std::vector<std::string>& seg) {
    const std::string& m = req.method;
    if (seg.size() == 4 && (seg[2] == "user" || seg[2] == "shared") && m == "GET") {
        if (seg[3] != user_id) {
            answer_message(res, 403, "forbidden");
            return;
        }
        Json list = Json::array();
        for (const auto& [id, node] : nodes) {
            bool own = node.user_id == user_id;
            if (seg[2] == "user" ? own : (!own && shared_with(node, user_id))) {
                list.push_back(listed(node));
                if (auto level = own ? std::nullopt : grant_level(node, user_id))
                    list.back()["permission"] = *level;
            }
        }
        answer_result(res, 200, list);
        return;
    }
    if (seg.size() == 2 && m == "POST") {
        Json body = Json::parse(req.body, nullptr, false);
        auto read = Node::deserialize(body.is_object() ? body : Json());
        if (!body.is_object() || !read.ok()) {
            answer_message(res, 400, "invalid node");
            return;
        }
        Node node = std::move(read).value();
        if (node.parent_id) {
            auto parent = nodes.find(*node.parent_id);
            if (parent == nodes.end() || !visible(parent->second, user_id)) {
                answer_message(res, 400, "parent not found");
                return;
            }
        }
        node.id = new_id();
        node.user_id = user_id;
        node.created_timestamp = node.updated_timestamp = next_stamp();
        nodes[node.id] = node;
        answer_result(res, 201, node.serialize());
        return;
    }
    if (seg.size() != 3) {
        answer_message(res, 404, "not found");
        return;
    }
    auto it = nodes.find(seg[2]);
    if (it == nodes.end() || !visible(it->second, user_id)) {
        answer_message(res, 404, "node not found");
        return;
    }
    if (m != "GET" && it->second.user_id != user_id && grant_level(it->second, user_id) == 1) {
        answer_message(res, 403, "forbidden");
        return;
    }
    if (m == "GET") {
        answer_result(res, 200, Json{{"node", it->second.serialize()}});
    } else if (m == "PUT") {
        Json body = Json::parse(req.body, nullptr, false);
        auto read = Node::deserialize(body.is_object() ? body : Json());
        if (!body.is_object() || !read.ok()) {
            answer_message(res, 400, "invalid node");
            return;
        }
        Node node = std::move(read).value();
        node.id = it->second.id;
        node.user_id = it->second.user_id;
        node.created_timestamp = it->second.created_timestamp;
        node.updated_timestamp = next_stamp();
        it->second = node;
        answer_result(res, 200, node.serialize());
    } else {  // DELETE
        std::set<std::string> doomed{it->first};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [id, node] : nodes)
                if (node.parent_id && doomed.count(*node.parent_id) && doomed.insert(id).second)
                    grew = true;
        }
        for (const std::string& id : doomed) nodes.erase(id);
        answer_result(res, 200, nullptr);
    }
}

void FakeServer::State::upload(const httplib::Request& req, httplib::Response& res,
                               const std::string& user_id, bool avatar) {
    auto parts = parse_multipart(req.get_header_value(kMultipartHeader), req.body);
    if (!parts) {
        answer_message(res, 400, "a multipart form is required");
        return;
    }
    const Part* file = nullptr;
    std::optional<std::string> parent_id;
    for (const Part& part : *parts) {
        if (part.name == "file" && part.filename) file = &part;
        if (part.name == "parent_id") parent_id = part.content;
    }
    if (!file) {
        answer_message(res, 400, "no file");
        return;
    }
    std::string type = lower(file->content_type.substr(0, file->content_type.find(';')));
    if (!accepted_mime_types.empty() &&
        std::find(accepted_mime_types.begin(), accepted_mime_types.end(), type) ==
            accepted_mime_types.end()) {
        answer_message(res, 415, "file type " + type + " is not supported");
        return;
    }
    std::string name = *file->filename;
    std::size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : lower(name.substr(dot));
    std::string stored = random_hex(rng, 12) + ext;
    files[user_id + "/" + stored] = StoredFile{file->content, file->content_type};
    if (avatar) {
        users[user_id].avatar = stored;
        answer_result(res, 200, Json{{"avatar", stored}});
        return;
    }
    if (parent_id) {
        auto parent = nodes.find(*parent_id);
        if (parent == nodes.end() || !visible(parent->second, user_id)) {
            answer_message(res, 400, "parent not found");
            return;
        }
    }
    Node node;
    node.id = new_id();
    node.user_id = user_id;
    node.parent_id = parent_id;
    node.name = name;
    node.role = velmar_core::model::role::resource;
    node.accessibility = 1;
    node.content = name;
    node.size = static_cast<std::int64_t>(file->content.size());
    node.metadata = Json{{"original_path", name}, {"transformed_path", stored}};
    node.created_timestamp = node.updated_timestamp = next_stamp();
    nodes[node.id] = node;
    answer_result(res, 201, node.serialize());
}

void FakeServer::State::serve_file(const httplib::Request&, httplib::Response& res,
                                   const std::string& key) {
    auto it = files.find(key);
    if (it == files.end()) {
        res.status = 404;
        res.set_content("<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>",
                        "application/xml");
        return;
    }
    // Left unset, the status becomes 206 with the asked bytes when the request has a Range.
    res.set_content(it->second.bytes, it->second.content_type);
}

// --- Sharing ----------------------------------------------------------------------------------

// /api/users/public/<text>, /api/nodes/<id>/permissions[/<grant>],
// /api/nodes/<id>/invitations[/<invitation>] and /api/nodes/invitations/join.
bool FakeServer::State::is_share_path(const std::vector<std::string>& seg) const {
    if (seg.size() == 4 && seg[1] == "users" && seg[2] == "public") return true;
    if (seg.size() == 4 && seg[1] == "nodes" && seg[2] == "invitations" && seg[3] == "join")
        return true;
    return (seg.size() == 4 || seg.size() == 5) && seg[1] == "nodes" &&
           (seg[3] == "permissions" || seg[3] == "invitations");
}

void FakeServer::State::share_route(const httplib::Request& req, httplib::Response& res,
                                    const std::string& user_id,
                                    const std::vector<std::string>& seg) {
    const std::string& m = req.method;
    if (seg[1] == "users") {
        return public_users(res, seg[3]);
    }
    if (seg[2] == "invitations") {
        return join(req, res, user_id);
    }
    auto node = nodes.find(seg[2]);
    if (node == nodes.end() || !visible(node->second, user_id))
        return answer_message(res, 404, "node not found");
    // The owner manages access, and whoever holds an administrator's grant on the node.
    bool manages = node->second.user_id == user_id;
    for (const auto& [id, grant] : grants)
        manages =
            manages || (grant.node_id == seg[2] && grant.user_id == user_id && grant.level == 3);
    if (!manages) return answer_message(res, 403, "forbidden");
    if (seg[3] == "permissions") return grants_route(req, res, seg[2], seg);
    return invitations_route(req, res, seg[2], seg);
}

void FakeServer::State::public_users(httplib::Response& res, const std::string& search) {
    std::string wanted = velmar_core::text::lower(search);
    Json list = Json::array();
    for (const auto& [id, user] : users)
        if (id == search ||
            velmar_core::text::lower(user.username).find(wanted) != std::string::npos)
            list.push_back(Json{{"id", id}, {"username", user.username}, {"avatar", user.avatar}});
    if (list.empty()) return answer_message(res, 404, "user not found");
    answer_result(res, 200, list);
}

Json FakeServer::State::grant_json(const std::string& id, const ShareGrant& grant) const {
    return Json{{"id", id},
                {"node_id", grant.node_id},
                {"user_id", grant.user_id},
                {"permission", grant.level},
                {"created_timestamp", grant.created}};
}

std::string FakeServer::State::add_grant(const std::string& node_id, const std::string& user_id,
                                         std::int64_t level) {
    std::string id = new_id();
    grants[id] = ShareGrant{node_id, user_id, level, next_stamp()};
    shares[node_id].insert(user_id);
    return id;
}

namespace {

std::optional<std::int64_t> level_of(const Json& body, const char* key) {
    if (!body.is_object() || !body.contains(key) || !body[key].is_number_integer())
        return std::nullopt;
    std::int64_t level = body[key].get<std::int64_t>();
    if (level < 1 || level > 3) return std::nullopt;
    return level;
}

}  // namespace

void FakeServer::State::grants_route(const httplib::Request& req, httplib::Response& res,
                                     const std::string& node_id,
                                     const std::vector<std::string>& seg) {
    const std::string& m = req.method;
    Json body = Json::parse(req.body, nullptr, false);
    if (seg.size() == 4) {
        if (m == "GET") {
            Json list = Json::array();
            for (const auto& [id, grant] : grants)
                if (grant.node_id == node_id) list.push_back(grant_json(id, grant));
            return answer_result(res, 200, list);
        }
        std::optional<std::int64_t> level = level_of(body, "permission");
        if (!level) return answer_message(res, 400, "invalid permission level");
        std::string user_id = body.value("user_id", Json()).is_string()
                                  ? body["user_id"].get<std::string>()
                                  : std::string();
        if (!users.count(user_id)) return answer_message(res, 404, "user not found");
        for (const auto& [id, grant] : grants)
            if (grant.node_id == node_id && grant.user_id == user_id)
                return answer_message(res, 409, "duplicate");
        std::string id = add_grant(node_id, user_id, *level);
        return answer_result(res, 201, grant_json(id, grants[id]));
    }
    auto grant = grants.find(seg[4]);
    if (grant == grants.end() || grant->second.node_id != node_id)
        return answer_message(res, 404, "permission not found");
    if (m == "PATCH") {
        std::optional<std::int64_t> level = level_of(body, "permission");
        if (!level) return answer_message(res, 400, "invalid permission level");
        grant->second.level = *level;
        return answer_result(res, 200, grant_json(grant->first, grant->second));
    }
    shares[node_id].erase(grant->second.user_id);
    grants.erase(grant);
    answer_result(res, 200, nullptr);
}

void FakeServer::State::invitations_route(const httplib::Request& req, httplib::Response& res,
                                          const std::string& node_id,
                                          const std::vector<std::string>& seg) {
    const std::string& m = req.method;
    auto invitation_json = [](const std::string& id, const ShareInvitation& invitation) {
        return Json{{"id", id},
                    {"node_id", invitation.node_id},
                    {"invitation_code", invitation.code},
                    {"permission_level", invitation.level},
                    {"created_timestamp", invitation.created}};
    };
    if (seg.size() == 4) {
        if (m == "GET") {
            Json list = Json::array();
            for (const auto& [id, invitation] : invitations)
                if (invitation.node_id == node_id) list.push_back(invitation_json(id, invitation));
            return answer_result(res, 200, list);
        }
        std::optional<std::int64_t> level =
            level_of(Json::parse(req.body, nullptr, false), "permission_level");
        if (!level) return answer_message(res, 400, "invalid permission level");
        std::string code = random_hex(rng, 5);
        std::transform(code.begin(), code.end(), code.begin(),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
        std::string id = new_id();
        invitations[id] = ShareInvitation{node_id, code, *level, next_stamp()};
        return answer_result(res, 201, invitation_json(id, invitations[id]));
    }
    auto invitation = invitations.find(seg[4]);
    if (invitation == invitations.end() || invitation->second.node_id != node_id)
        return answer_message(res, 404, "invitation not found");
    invitations.erase(invitation);
    answer_result(res, 200, nullptr);
}

void FakeServer::State::join(const httplib::Request& req, httplib::Response& res,
                             const std::string& user_id) {
    Json body = Json::parse(req.body, nullptr, false);
    std::string code = body.is_object() && body.value("code", Json()).is_string()
                           ? body["code"].get<std::string>()
                           : "";
    auto invitation = std::find_if(invitations.begin(), invitations.end(),
                                   [&](const auto& entry) { return entry.second.code == code; });
    if (invitation == invitations.end()) return answer_message(res, 404, "invitation not found");
    auto node = nodes.find(invitation->second.node_id);
    if (node == nodes.end()) return answer_message(res, 404, "node not found");
    if (node->second.user_id == user_id) return answer_message(res, 400, "already the owner");
    for (const auto& [id, grant] : grants)
        if (grant.node_id == node->first && grant.user_id == user_id)
            return answer_message(res, 409, "already shared with this user");
    std::string id = add_grant(node->first, user_id, invitation->second.level);
    answer_result(
        res, 200,
        Json{{"node", node->second.serialize()}, {"permission", grant_json(id, grants[id])}});
}

// --- Listeners --------------------------------------------------------------------------------

namespace {

std::unique_ptr<httplib::Server> make_listener(bool tls, const TestCertificates& certs) {
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        BIO* cert_bio =
            BIO_new_mem_buf(certs.server_cert_pem.data(), int(certs.server_cert_pem.size()));
        BIO* key_bio =
            BIO_new_mem_buf(certs.server_key_pem.data(), int(certs.server_key_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        server = std::make_unique<httplib::SSLServer>(cert, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    server->set_keep_alive_max_count(100000);
    server->set_keep_alive_timeout(1);
    server->set_tcp_nodelay(true);
    // The body of a multipart form is kept raw for the log; the upload handler parses it.
    server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        auto& request = const_cast<httplib::Request&>(req);
        std::string type = req.get_header_value("Content-Type");
        if (lower(type).rfind("multipart/form-data", 0) == 0) {
            request.headers.erase("Content-Type");
            request.headers.emplace("Content-Type", "application/octet-stream");
            request.headers.emplace(kMultipartHeader, type);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    return server;
}

void register_routes(httplib::Server& server, FakeServer::State& state,
                     const std::string& listener) {
    auto handler = [&state, listener](const httplib::Request& req, httplib::Response& res) {
        state.serve(listener, req, res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
}

// A copy of one entry of the double's state, taken under its lock.
template <class Map, class Read>
auto copy_entry(std::mutex& mutex, const Map& map, const std::string& key, Read read)
    -> std::optional<std::decay_t<decltype(read(map.begin()->second))>> {
    std::lock_guard lock(mutex);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return read(it->second);
}

template <class Map>
auto copy_entry(std::mutex& mutex, const Map& map, const std::string& key) {
    return copy_entry(mutex, map, key, [](const auto& value) { return value; });
}

void start_listeners(FakeServer::State& s) {
    register_routes(*s.api, s, "api");
    register_routes(*s.storage, s, "storage");
    s.api_thread = std::thread([&s] { s.api->listen_after_bind(); });
    s.storage_thread = std::thread([&s] { s.storage->listen_after_bind(); });
    // stop() does nothing to a listener that has not started its loop yet.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(s.api->is_running() && s.storage->is_running())) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("fake server: no start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Closes both listening sockets and their connections; answers held back by a delay end early.
void stop_listeners(FakeServer::State& s) {
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.stopping_cv.notify_all();
    s.api->stop();
    s.storage->stop();
    if (s.api_thread.joinable()) s.api_thread.join();
    if (s.storage_thread.joinable()) s.storage_thread.join();
}

}  // namespace

FakeServer::FakeServer() : FakeServer(FakeServerOptions{}) {}

FakeServer::FakeServer(FakeServerOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    s.scheme = options.tls ? "https" : "http";
    if (options.storage_on_port_9000) {
        std::vector<int> hosts;
        for (int x = 2; x < 255; ++x) hosts.push_back(x);
        std::shuffle(hosts.begin(), hosts.end(), s.rng);
        for (int x : hosts) {
            std::string host = "127.0.0." + std::to_string(x);
            if (options.tls) s.certificates = make_test_certificates({host});
            auto storage = make_listener(options.tls, s.certificates);
            if (!storage->bind_to_port(host, 9000)) continue;
            s.host = host;
            s.storage = std::move(storage);
            s.storage_port = 9000;
            break;
        }
        if (!s.storage) throw std::runtime_error("fake server: no free 127.0.0.x:9000");
    } else {
        if (options.tls) s.certificates = make_test_certificates({s.host});
        s.storage = make_listener(options.tls, s.certificates);
        s.storage_port = s.storage->bind_to_any_port(s.host);
    }
    s.api = make_listener(options.tls, s.certificates);
    s.api_port = s.api->bind_to_any_port(s.host);
    if (s.api_port <= 0 || s.storage_port <= 0)
        throw std::runtime_error("fake server: bind failed");
    start_listeners(s);
}

FakeServer::~FakeServer() { stop_listeners(*state_); }

void FakeServer::stop_listening() {
    std::lock_guard lock(state_->listeners_mutex);
    if (state_->api->is_running()) stop_listeners(*state_);
}

void FakeServer::resume_listening() {
    State& s = *state_;
    std::lock_guard lock(s.listeners_mutex);
    if (s.api->is_running()) return;
    {
        std::lock_guard state_lock(s.mutex);
        s.stopping = false;
    }
    // The port was ours a moment ago; a socket of the last connections may still hold it briefly.
    auto bind_again = [&s](int port) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto listener = make_listener(s.options.tls, s.certificates);
            if (listener->bind_to_port(s.host, port)) return listener;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("fake server: port taken");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    s.storage = bind_again(s.storage_port);
    s.api = bind_again(s.api_port);
    start_listeners(s);
}

const std::string& FakeServer::host() const { return state_->host; }
int FakeServer::port() const { return state_->api_port; }
int FakeServer::storage_port() const { return state_->storage_port; }
std::string FakeServer::base_url() const {
    return state_->scheme + "://" + state_->host + ":" + std::to_string(state_->api_port);
}
std::string FakeServer::storage_base() const {
    return state_->scheme + "://" + state_->host + ":" + std::to_string(state_->storage_port) +
           "/velmar/";
}
const std::string& FakeServer::ca_pem() const { return state_->certificates.ca_pem; }

velmar_core::api::TestSettings FakeServer::client_settings(
    std::chrono::milliseconds timeout) const {
    velmar_core::api::TestSettings settings;
    settings.timeouts = {timeout, timeout, timeout, timeout};
    settings.extra_ca_pem = ca_pem();
    return settings;
}

velmar_core::api::ApiClient FakeServer::make_client(std::chrono::milliseconds timeout) const {
    auto client = velmar_core::api::ApiClient::create(base_url(), client_settings(timeout));
    if (!client.ok()) throw std::runtime_error(client.error().to_string());
    return std::move(client).value();
}

std::string FakeServer::add_user(FakeUser user) {
    std::lock_guard lock(state_->mutex);
    if (user.id.empty()) user.id = state_->new_id();
    if (user.created == 0) user.created = now_ms();
    if (user.totp_enabled && user.totp_secret.empty()) user.totp_secret = new_totp_secret();
    std::string id = user.id;
    state_->users[id] = std::move(user);
    return id;
}

std::optional<FakeUser> FakeServer::user(std::string_view id) const {
    return copy_entry(state_->mutex, state_->users, std::string(id));
}

std::string FakeServer::add_node(Node node) {
    std::lock_guard lock(state_->mutex);
    if (node.id.empty()) node.id = state_->new_id();
    if (node.updated_timestamp == 0) node.updated_timestamp = state_->next_stamp();
    state_->stamp = std::max(state_->stamp, node.updated_timestamp);
    if (node.created_timestamp == 0) node.created_timestamp = node.updated_timestamp;
    std::string id = node.id;
    state_->nodes[id] = std::move(node);
    return id;
}

std::optional<Node> FakeServer::node(std::string_view id) const {
    return copy_entry(state_->mutex, state_->nodes, std::string(id));
}

std::vector<Node> FakeServer::nodes() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Node> out;
    for (const auto& [id, node] : state_->nodes) out.push_back(node);
    return out;
}

void FakeServer::share_node(std::string_view node_id, std::string_view user_id) {
    std::lock_guard lock(state_->mutex);
    state_->shares[std::string(node_id)].insert(std::string(user_id));
}

std::string FakeServer::store_file(std::string_view user_id, std::string_view stored_name,
                                   std::string bytes, std::string content_type) {
    {
        std::lock_guard lock(state_->mutex);
        state_->files[std::string(user_id) + "/" + std::string(stored_name)] =
            StoredFile{std::move(bytes), std::move(content_type)};
    }
    return storage_base() + std::string(user_id) + "/" + std::string(stored_name);
}

std::optional<std::string> FakeServer::stored_file(std::string_view user_id,
                                                   std::string_view stored_name) const {
    return copy_entry(state_->mutex, state_->files,
                      std::string(user_id) + "/" + std::string(stored_name),
                      [](const StoredFile& file) { return file.bytes; });
}

std::int64_t FakeServer::last_stamp() const {
    std::lock_guard lock(state_->mutex);
    return state_->stamp;
}

void FakeServer::expire_access_tokens() {
    std::lock_guard lock(state_->mutex);
    state_->access_tokens.clear();
}

void FakeServer::revoke_refresh_tokens() {
    std::lock_guard lock(state_->mutex);
    state_->refresh_tokens.clear();
}

std::pair<std::string, std::string> FakeServer::issue_tokens(std::string_view user_id) {
    std::lock_guard lock(state_->mutex);
    return state_->issue(std::string(user_id));
}

void FakeServer::set_accepted_mime_types(std::vector<std::string> types) {
    std::lock_guard lock(state_->mutex);
    for (std::string& t : types) t = lower(t);
    state_->accepted_mime_types = std::move(types);
}

void FakeServer::set_lists_include_content(bool include) {
    std::lock_guard lock(state_->mutex);
    state_->lists_include_content = include;
}

void FakeServer::fail_next(std::string path, int count, Failure failure, std::string method) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->failures[std::move(path)];
    for (int i = 0; i < count; ++i) queue.push_back({method, failure});
}

void FakeServer::clear_failures() {
    std::lock_guard lock(state_->mutex);
    state_->failures.clear();
}

bool FakeServer::wait_until_held(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->stopping_cv.wait_for(lock, limit,
                                        [&] { return state_->held > state_->released; });
}

void FakeServer::release_held() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = state_->held;
    }
    state_->stopping_cv.notify_all();
}

bool FakeServer::wait_until_none_held(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->stopping_cv.wait_for(lock, limit, [&] { return state_->held == 0; });
}

std::vector<LoggedRequest> FakeServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<LoggedRequest> FakeServer::requests_to(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<LoggedRequest> out;
    for (const LoggedRequest& r : state_->log)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

}  // namespace velmar_test
