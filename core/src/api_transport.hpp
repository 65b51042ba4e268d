#pragma once

// The HTTP transport under ApiClient: a pool of libcurl easy handles (one thread per handle at a
// time, reset before every reuse so that no Cookie or Range header of one request reaches the
// next) and a share handle for the DNS cache and TLS sessions. The share never holds cookies:
// the client writes its own Cookie header and reads Set-Cookie in the header callback.

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmar_core/api.hpp"

typedef struct x509_st X509;

namespace velmar_core::api {

struct TokenStore {
    std::mutex mutex;
    Tokens tokens;
    // Held across a refresh. The server spends a refresh token when it is used: requests
    // answered 401 together must refresh once, since a second refresh with the spent token
    // would sign the device out.
    std::mutex refresh_mutex;
    std::atomic<std::uint64_t> refreshes{0};  // refreshes that succeeded
    std::function<void()> on_refresh_wait;    // TestSettings::on_refresh_wait
};

struct UploadForm {
    std::optional<std::string> parent_id;
    std::string file_name;  // already escaped for the part header
    std::string mime_type;
    std::string_view bytes;
};

// What one request sends and how its answer is taken.
struct Transfer {
    Method method = Method::Get;
    std::string url;
    std::chrono::milliseconds timeout{30'000};
    bool with_tokens = true;  // Cookie header sent, Set-Cookie absorbed
    const std::string* json_body = nullptr;
    const UploadForm* form = nullptr;
    bool range_first_byte = false;          // Range: bytes=0-0
    std::optional<std::uint64_t> max_body;  // FileUnavailable "file is too large" beyond it
    // What this kind of answer can be; the client's own cap still bounds it.
    std::optional<std::uint64_t> max_answer;
    bool fail_on_error_status = false;  // Server "download failed" before the body is read
    bool stop_after_head = false;       // the body is never read
};

struct Answer {
    std::uint16_t status = 0;
    std::string body;
    std::optional<std::string> content_type;   // the raw value, when present
    std::optional<std::uint32_t> retry_after;  // seconds, from a Retry-After header
};

struct ApiClient::Impl {
    Impl() = default;
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Status init(std::string_view address, TestSettings test_settings);
    Result<Answer> perform(const Transfer& transfer) const;

    std::string base;
    Timeouts timeouts;
    std::uint64_t max_answer = kMaxAnswerBytes;
    X509* extra_ca = nullptr;
    std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>();

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    mutable std::mutex pool_mutex;
    mutable std::vector<CURL*> idle_handles;
};

error::Error builder_error(std::string detail);

// The token rules, shared by the client's own members and the header callback.
std::optional<std::string> cookie_header_of(TokenStore& store);
void absorb_into(TokenStore& store, const std::vector<std::string>& set_cookie_values);

}  // namespace velmar_core::api
