#include "api_transport.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "api_node_reader.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::api {

using error::Error;
using error::NetworkKind;

namespace {

constexpr std::size_t kMaxIdleHandles = 8;
constexpr std::uint64_t kMaxReserve = std::uint64_t{64} << 20;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
    auto* impl = static_cast<ApiClient::Impl*>(userp);
    impl->share_locks[static_cast<std::size_t>(data)].lock();
}

void share_unlock(CURL*, curl_lock_data data, void* userp) {
    auto* impl = static_cast<ApiClient::Impl*>(userp);
    impl->share_locks[static_cast<std::size_t>(data)].unlock();
}

// Adds the test CA to the store curl has already filled with the system's roots.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* userp) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_add_cert(store, static_cast<X509*>(userp)) != 1) ERR_clear_error();
    return CURLE_OK;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

bool append_header(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

// An easy handle borrowed from the pool for one request.
class Lease {
public:
    explicit Lease(const ApiClient::Impl& impl) : impl_(impl) {
        {
            std::lock_guard lock(impl_.pool_mutex);
            if (!impl_.idle_handles.empty()) {
                handle_ = impl_.idle_handles.back();
                impl_.idle_handles.pop_back();
            }
        }
        if (!handle_) handle_ = curl_easy_init();
    }
    ~Lease() {
        if (!handle_) return;
        // Keeps the handle's live connections, drops every option of this request.
        curl_easy_reset(handle_);
        std::lock_guard lock(impl_.pool_mutex);
        if (impl_.idle_handles.size() < kMaxIdleHandles) {
            impl_.idle_handles.push_back(handle_);
            return;
        }
        curl_easy_cleanup(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const { return handle_; }

private:
    const ApiClient::Impl& impl_;
    CURL* handle_ = nullptr;
};

enum class Stop { None, TooLarge, AnswerTooLarge, BadStatus, HeadJudged, Resend };

// The state of one transfer as the callbacks see it.
struct Progress {
    const Transfer* transfer = nullptr;
    TokenStore* tokens = nullptr;
    bool head_arrived = false;
    std::uint16_t status = 0;
    std::vector<std::string> set_cookies;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> content_length;
    std::optional<std::uint32_t> retry_after;
    std::string body;
    std::uint64_t body_limit = kMaxAnswerBytes;
    CURL* handle = nullptr;
    int connections = 0;
    bool first_reused = false;      // the first connection was a kept-alive one
    curl_off_t written_before = 0;  // what libcurl counted when the first connection started
    long os_error_before = 0;
    Stop stop = Stop::None;
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Digits only, at most 19 of them.
std::optional<std::uint64_t> parse_length(std::string_view digits) {
    if (digits.size() > 19 || digits.starts_with('+')) return std::nullopt;
    return text::parse_decimal<std::uint64_t>(digits);
}

// The head is complete: cookies first, so that tokens set by an answer whose body then fails
// are kept; then the judgements that end a transfer before its body.
bool on_head_complete(Progress& p) {
    p.head_arrived = true;
    const Transfer& t = *p.transfer;
    if (t.with_tokens) absorb_into(*p.tokens, p.set_cookies);
    bool success = p.status >= 200 && p.status <= 299;
    if (t.fail_on_error_status && !success) {
        p.stop = Stop::BadStatus;
        return false;
    }
    if (p.content_length && *p.content_length > p.body_limit) {
        p.stop = t.max_body ? Stop::TooLarge : Stop::AnswerTooLarge;
        return false;
    }
    if (t.stop_after_head) {
        p.stop = Stop::HeadJudged;
        return false;
    }
    // Room for the whole body at once: a list answer of many MB grown by doubling would hold
    // two copies at the last step. A stated length is outside text, hence the bound. The room
    // past it lets the node lists be read in place.
    if (p.content_length)
        p.body.reserve(std::min<std::uint64_t>(*p.content_length, kMaxReserve) + kBodyPadding);
    return true;
}

// Only the delta-seconds form: a date would be read against a clock the server does not share.
// A day at most, so a misconfigured server cannot keep the user waiting for ever.
std::optional<std::uint32_t> retry_after_seconds(std::string_view value) {
    auto seconds = parse_length(value);
    if (!seconds) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*seconds, 86400));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* userp) {
    auto& p = *static_cast<Progress*>(userp);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new head (after an interim 1xx one): forget what the previous head said.
        p.set_cookies.clear();
        p.content_type.reset();
        p.content_length.reset();
        p.retry_after.reset();
        std::size_t space = line.find(' ');
        p.status = 0;
        if (space != std::string_view::npos && line.size() >= space + 4) {
            std::string_view code = line.substr(space + 1, 3);
            if (auto v = parse_length(code)) p.status = static_cast<std::uint16_t>(*v);
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        if (p.status >= 200 && !on_head_complete(p)) return 0;
        return n;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (iequals(name, "set-cookie"))
        p.set_cookies.emplace_back(value);
    else if (iequals(name, "content-type"))
        p.content_type = std::string(value);
    else if (iequals(name, "content-length"))
        p.content_length = parse_length(value);
    else if (iequals(name, "retry-after"))
        p.retry_after = retry_after_seconds(value);
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userp) {
    auto& p = *static_cast<Progress*>(userp);
    std::size_t n = size * count;
    const Transfer& t = *p.transfer;
    if (p.body.size() + n > p.body_limit) {
        p.stop = t.max_body ? Stop::TooLarge : Stop::AnswerTooLarge;
        return 0;
    }
    p.body.append(data, n);
    return n;
}

// Whether the reused connection provably never took the request: nothing of it was written, or
// the server reset the connection, which it does when it closes with the request unread (it had
// closed before the request came, or never read it). A server that read it and then closed ends
// the connection plainly, and may have acted on it.
bool never_taken(const Progress& p) {
    curl_off_t written = 0;
    long os_error = 0;
    if (curl_easy_getinfo(p.handle, CURLINFO_REQUEST_SIZE, &written) == CURLE_OK &&
        written == p.written_before)
        return true;
    // A value left from an earlier transfer on the handle proves nothing.
    return curl_easy_getinfo(p.handle, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK &&
           os_error != p.os_error_before && (os_error == ECONNRESET || os_error == EPIPE);
}

// Called for every connection a transfer sends on. A second one means the reused connection died
// before any byte of the answer, and libcurl would send the request again unasked: the server may
// already have applied the first copy (a create, an upload), so it goes out once at most, unless
// the first connection provably never took it.
int on_request_start(void* userp, char*, char*, int, int) {
    auto& p = *static_cast<Progress*>(userp);
    if (++p.connections == 1) {
        long connects = 0;
        p.first_reused =
            curl_easy_getinfo(p.handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
            connects == 0 &&
            curl_easy_getinfo(p.handle, CURLINFO_REQUEST_SIZE, &p.written_before) == CURLE_OK &&
            curl_easy_getinfo(p.handle, CURLINFO_OS_ERRNO, &p.os_error_before) == CURLE_OK;
        return CURL_PREREQFUNC_OK;
    }
    if (p.connections == 2 && p.first_reused && !p.head_arrived && never_taken(p))
        return CURL_PREREQFUNC_OK;
    p.stop = Stop::Resend;
    return CURL_PREREQFUNC_ABORT;
}

NetworkKind classify(CURLcode rc, bool head_arrived) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return NetworkKind::Timeout;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
            return NetworkKind::Builder;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return NetworkKind::Connect;
        default:
            return head_arrived ? NetworkKind::Body : NetworkKind::Request;
    }
}

// Only http and https addresses are sent; anything else could carry the hand-made Cookie
// header somewhere else.
Status check_address(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return builder_error("out of memory");
    std::unique_ptr<CURLU, void (*)(CURLU*)> guard(parsed, curl_url_cleanup);
    CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    if (uc != CURLUE_OK)
        return Error::network(NetworkKind::Builder, "invalid address", {curl_url_strerror(uc)});
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return Error::network(NetworkKind::Builder, "invalid address", {"no scheme"});
    std::string s = scheme;
    curl_free(scheme);
    if (s != "http" && s != "https")
        return Error::network(NetworkKind::Builder, "invalid address", {"unsupported scheme " + s});
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return Error::network(NetworkKind::Builder, "invalid address", {"no host"});
    std::string name = text::ascii_lower(host);
    curl_free(host);
    while (name.ends_with('.')) name.pop_back();
    // The local storage's placeholder: a reserved name that never resolves, so the resolver
    // is not even asked.
    if (name == "invalid" || name.ends_with(".invalid"))
        return Error::network(NetworkKind::Connect, "could not resolve host", {name});
    return {};
}

const char* custom_method(Method method) {
    switch (method) {
        case Method::Put:
            return "PUT";
        case Method::Patch:
            return "PATCH";
        case Method::Delete:
            return "DELETE";
        default:
            return nullptr;
    }
}

bool header_value_ok(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b != 0x7F);
    });
}

}  // namespace

Error builder_error(std::string detail) {
    return Error::network(NetworkKind::Builder, "request could not be built", {std::move(detail)});
}

ApiClient::Impl::~Impl() {
    for (CURL* handle : idle_handles) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
    if (extra_ca) X509_free(extra_ca);
}

Status ApiClient::Impl::init(std::string_view address, TestSettings test_settings) {
    global_init_once();
    while (address.ends_with('/')) address.remove_suffix(1);
    base = std::string(address);
    timeouts = test_settings.timeouts;
    max_answer = test_settings.max_answer_bytes;
    tokens->on_refresh_wait = std::move(test_settings.on_refresh_wait);
    if (!test_settings.extra_ca_pem.empty()) {
        BIO* bio = BIO_new_mem_buf(test_settings.extra_ca_pem.data(),
                                   static_cast<int>(test_settings.extra_ca_pem.size()));
        extra_ca = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (!extra_ca) {
            ERR_clear_error();
            return Error::network(NetworkKind::Builder, "client could not be built",
                                  {"the extra CA certificate is not a PEM certificate"});
        }
    }
    share = curl_share_init();
    if (!share)
        return Error::network(NetworkKind::Builder, "client could not be built",
                              {"curl_share_init"});
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return {};
}

Result<Answer> ApiClient::Impl::perform(const Transfer& t) const {
    VTRY(check_address(t.url));
    // Declared before the lease so that the handle lets go of them before they are freed.
    Mime mime;
    Slist headers;
    Lease lease(*this);
    CURL* h = lease.get();
    if (!h)
        return Error::network(NetworkKind::Builder, "client could not be built",
                              {"curl_easy_init"});

    bool headers_ok = append_header(headers, "Expect:");  // no 1-second wait for 100-continue
    if (t.with_tokens) {
        if (std::optional<std::string> cookie = cookie_header_of(*tokens)) {
            // A restored token is outside text; never let it split the header.
            if (!header_value_ok(*cookie)) return builder_error("invalid Cookie header value");
            headers_ok = headers_ok && append_header(headers, "Cookie: " + *cookie);
        }
    }
    if (t.json_body)
        headers_ok = headers_ok && append_header(headers, "Content-Type: application/json");
    else if (!t.form && t.method != Method::Get && t.method != Method::Delete)
        headers_ok = headers_ok && append_header(headers, "Content-Type:");  // not curl's form type
    if (t.range_first_byte) headers_ok = headers_ok && append_header(headers, "Range: bytes=0-0");
    if (!headers_ok) return builder_error("out of memory");

    Progress progress;
    progress.transfer = &t;
    progress.body_limit =
        t.max_body.value_or(std::min(max_answer, t.max_answer.value_or(max_answer)));
    progress.tokens = tokens.get();
    progress.handle = h;
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(t.timeout.count()));
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &progress);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &progress);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_start);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &progress);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (extra_ca) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, extra_ca);
    }

    if (t.form) {
        mime.reset(curl_mime_init(h));
        curl_mimepart* file = curl_mime_addpart(mime.get());
        bool built = file && curl_mime_name(file, "file") == CURLE_OK &&
                     curl_mime_data(file, t.form->bytes.data(), t.form->bytes.size()) == CURLE_OK &&
                     curl_mime_filename(file, t.form->file_name.c_str()) == CURLE_OK &&
                     curl_mime_type(file, t.form->mime_type.c_str()) == CURLE_OK;
        if (built && t.form->parent_id) {
            curl_mimepart* parent = curl_mime_addpart(mime.get());
            built = parent && curl_mime_name(parent, "parent_id") == CURLE_OK &&
                    curl_mime_data(parent, t.form->parent_id->data(), t.form->parent_id->size()) ==
                        CURLE_OK;
        }
        if (!built) return builder_error("the upload form could not be built");
        // Backslash escapes for '\' and '"'; CR and LF arrive here already as %0D and %0A.
        curl_easy_setopt(h, CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (t.method == Method::Get) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (const char* name = custom_method(t.method))
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, name);
        if (t.json_body || t.method != Method::Delete) {
            const std::string* body = t.json_body;
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body ? body->size() : 0));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
        }
    }

    CURLcode rc = curl_easy_perform(h);
    switch (progress.stop) {
        case Stop::TooLarge:
            return Error::file_unavailable("file is too large");
        case Stop::AnswerTooLarge:
            return Error::network(NetworkKind::Body, "the server's answer is too large",
                                  {"more than " + std::to_string(progress.body_limit) + " bytes"});
        case Stop::BadStatus:
            return Error::server(progress.status, "download failed");
        case Stop::HeadJudged:
            rc = CURLE_OK;
            break;
        case Stop::Resend:
            return Error::network(NetworkKind::Request, "the connection closed before the answer",
                                  {"the request is not sent a second time"});
        case Stop::None:
            break;
    }
    if (rc != CURLE_OK) {
        std::vector<std::string> causes;
        if (error_text[0] && std::strcmp(error_text, curl_easy_strerror(rc)) != 0)
            causes.emplace_back(error_text);
        return Error::network(classify(rc, progress.head_arrived), curl_easy_strerror(rc),
                              std::move(causes));
    }
    return Answer{progress.status, std::move(progress.body), std::move(progress.content_type),
                  progress.retry_after};
}

}  // namespace velmar_core::api
