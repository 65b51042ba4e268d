// The page's two schemes.
//
// app://localhost/<path> answers the files of the asset table, each with the content security
// policy: an SVG or any other file that becomes a document runs under it as the page does.
//
// ipc://localhost/<name> is the command channel. A call is a POST whose path is the command's
// name, percent-encoded. A body with Content-Type application/octet-stream is raw bytes (an
// empty one too, as WebKit hands over no body then), any other is JSON text; x- headers travel
// with a raw body. Answers: 200 with application/json ("null" for no result) or
// application/octet-stream; a failure has a 4xx or 5xx status and its text as a text/plain
// body. Every answer, refusals too, carries Access-Control-Allow-Origin: app://localhost. A call
// without this run's token (header Velmar-Token) is refused.

#include <libsoup/soup.h>

#include <cstring>
#include <string>
#include <utility>

#include "shell/gtk_shell.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib {

namespace {

constexpr const char* REFUSED_PEER = "this page may not call Velmar commands";

struct SchemeAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    bool policy = false;
    bool preflight = false;
};

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 501:
            return "Not Implemented";
        default:
            return "Internal Server Error";
    }
}

void finish(WebKitURISchemeRequest* request, SchemeAnswer reply) {
    auto* owned = new std::string(std::move(reply.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, reply.status, reason(reply.status));
    // set_http_headers replaces every header, Content-Type included: it goes into the list.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    if (reply.policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(CONTENT_SECURITY_POLICY).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (reply.preflight) {
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
        soup_message_headers_append(headers, "Access-Control-Max-Age", "86400");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string text) {
    finish(request, SchemeAnswer{status, "text/plain; charset=utf-8", std::move(text)});
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!g_str_has_prefix(uri, "app://localhost/")) return finish_text(request, 404, "not found");
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto found = shell.config().assets.find(path);
    if (found == shell.config().assets.end()) return finish_text(request, 404, "not found");
    const Asset& asset = found->second;
    finish(request, SchemeAnswer{200, asset.mime, asset.bytes, true});
}

constexpr const char* TOKEN_HEADER = "Velmar-Token";

bool same_token(const char* sent, const std::string& token) {
    if (sent == nullptr || std::strlen(sent) != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(sent[i] ^ token[i]);
    return diff == 0;
}

// Only the window's own view showing our page may call: the request must come from that view,
// its page must be on app://localhost, and a sent Origin must be that origin. Neither tells the
// top frame from a frame of the same origin, nor does WebKit say which frame asked: a call must
// also carry this run's token, which only the bridge's closure in the top frame holds. A
// preflight carries no headers of the call, so it is answered without the token.
bool peer_allowed(GtkShell& shell, WebKitURISchemeRequest* request, SoupMessageHeaders* headers,
                  bool preflight) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (view == nullptr || view != shell.view()) return false;
    const char* page = webkit_web_view_get_uri(view);
    if (page == nullptr || !g_str_has_prefix(page, "app://localhost/")) return false;
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (origin != nullptr && g_strcmp0(origin, "app://localhost") != 0) return false;
    if (preflight) return true;
    const char* token = headers ? soup_message_headers_get_one(headers, TOKEN_HEADER) : nullptr;
    return same_token(token, shell.channel_token());
}

// x- headers are readable only when every byte is printable ASCII or a tab.
bool readable_header_value(const char* value) {
    for (const char* c = value; *c; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
    }
    return true;
}

args::Headers x_headers(SoupMessageHeaders* headers) {
    args::Headers out;
    if (headers == nullptr) return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (g_ascii_strncasecmp(name, "x-", 2) != 0 || !readable_header_value(value)) continue;
        g_autofree char* lower = g_ascii_strdown(name, -1);
        out.entries.emplace_back(lower, value);
    }
    return out;
}

void answer(WebKitURISchemeRequest* request, Outcome outcome) {
    if (auto* failure = std::get_if<Failure>(&outcome))
        return finish_text(request, failure->status, std::move(failure->text));
    auto& reply = std::get<velmar_lib::Reply>(outcome);
    if (std::holds_alternative<NoAnswer>(reply)) return;
    if (auto* bytes = std::get_if<Bytes>(&reply))
        return finish(request, SchemeAnswer{200, "application/octet-stream", std::move(*bytes)});
    finish(request,
           SchemeAnswer{200, "application/json", std::get<JsonAnswer>(std::move(reply)).text()});
}

struct PendingCall {
    GtkShell* shell;
    WebKitURISchemeRequest* request;
    Call call;
    GOutputStream* sink;
};

void deliver(PendingCall* pending) {
    GtkShell& shell = *pending->shell;
    WebKitURISchemeRequest* request = pending->request;
    Call call = std::move(pending->call);
    delete pending;
    // The request stays referenced until the answer, which may come from a worker much later.
    Respond respond = [request](Outcome outcome) {
        answer(request, std::move(outcome));
        g_object_unref(request);
    };
    shell.router().dispatch(std::move(call), std::move(respond));
}

void body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    g_autoptr(GError) error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    if (error != nullptr) {
        finish_text(pending->request, 400,
                    std::string("the call's body could not be read: ") + error->message);
        g_object_unref(pending->request);
        g_object_unref(pending->sink);
        delete pending;
        return;
    }
    auto* memory = G_MEMORY_OUTPUT_STREAM(pending->sink);
    pending->call.body.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                              g_memory_output_stream_get_data_size(memory));
    g_object_unref(pending->sink);
    deliver(pending);
}

void serve_call(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const bool preflight = g_strcmp0(method, "OPTIONS") == 0;
    if (!peer_allowed(shell, request, headers, preflight)) {
        shell.seams().peer_refused();
        return finish_text(request, 403, REFUSED_PEER);
    }
    if (preflight) {
        // A preflight: the page may send any x- header with its POST.
        return finish(request, SchemeAnswer{204, "text/plain", "", false, true});
    }
    if (g_strcmp0(method, "POST") != 0)
        return finish_text(request, 405, "commands are called with POST");
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    constexpr std::string_view prefix = "ipc://localhost/";
    std::string_view encoded(uri);
    if (encoded.substr(0, prefix.size()) != prefix)
        return finish_text(request, 404, "Command  not found");
    encoded.remove_prefix(prefix.size());
    encoded = encoded.substr(0, encoded.find_first_of("?#"));

    auto* pending = new PendingCall{&shell, request, Call{}, nullptr};
    g_object_ref(request);
    pending->call.name = velmar_core::text::lossy_utf8(velmar_core::text::percent_decode(encoded));
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    pending->call.raw = g_strcmp0(type, "application/octet-stream") == 0;
    if (pending->call.raw) pending->call.headers = x_headers(headers);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) return deliver(pending);
    pending->sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(pending->sink, body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE,
                                 G_PRIORITY_DEFAULT, nullptr, body_read, pending);
    g_object_unref(body);
}

}  // namespace

void register_app_scheme(GtkShell& shell, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "app", serve_asset, &shell, nullptr);
}

void register_ipc_scheme(GtkShell& shell, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "ipc", serve_call, &shell, nullptr);
}

}  // namespace velmar_lib
