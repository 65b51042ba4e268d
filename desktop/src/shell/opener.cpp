/*
 * Screens what the page asks to open before the system's launcher receives it. open_url first
 * refuses an address by its scheme, then passes on only the reduced form of a mailto: address, not
 * the text it was given. reveal asks the file system about the path before handing it over. Both
 * commands answer null on success and an error message when they refuse.
 */
#include "shell/opener.hpp"

#include <glib.h>

#include <filesystem>

#include "platform/launcher.hpp"
#include "velmar_core/text.hpp"

namespace velmar_lib::opener {

using velmar_core::Result;
using velmar_core::error::Error;
using Json = nlohmann::json;

bool allowed_scheme(const std::string& url) {
    // Null when the text has no scheme, as with an empty string or a bare path. The comparison
    // below ignores ASCII case, so "HTTPS:" passes too.
    g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
    if (scheme == nullptr) return false;
    for (const char* allowed : {"http", "https", "mailto", "tel"})
        if (g_ascii_strcasecmp(scheme, allowed) == 0) return true;
    return false;
}

std::string without_mail_extras(const std::string& url) {
    constexpr std::string_view kScheme = "mailto:";
    if (url.size() < kScheme.size() ||
        !velmar_core::text::ascii_iequals(std::string_view(url).substr(0, kScheme.size()), kScheme))
        return url;
    std::string_view rest(url);
    // A fragment means nothing to a mail client.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    std::string kept(rest.substr(0, question));
    if (question == std::string_view::npos) return kept;
    char separator = '?';
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // The name is compared decoded: "%61ttach" is "attach" to a mail client.
        const std::string name = velmar_core::text::ascii_lower(
            velmar_core::text::percent_decode(field.substr(0, field.find('='))));
        // "mailto:x?bcc=y&subject=Hi&body=Yo" becomes "mailto:x?subject=Hi&body=Yo": the separator
        // turns to '&' only after a field is kept, so dropping the first one still leaves a '?'.
        if (name != "to" && name != "cc" && name != "subject" && name != "body") continue;
        kept += separator;
        kept += field;
        separator = '&';
    }
    return kept;
}

Result<JsonAnswer> open_url(const args::Args& a) {
    VTRY_ASSIGN(std::string given, a.text("url"));
    if (!allowed_scheme(given))
        return Error::message("the address " + given +
                              " may not be opened: only http, https, mailto and tel are allowed");
    const std::string url = without_mail_extras(given);
    launcher::current().open_address(url);
    return Json(nullptr);
}

Result<JsonAnswer> reveal(const args::Args& a) {
    VTRY_ASSIGN(std::string path, a.text("path"));
    // The error_code overload does not throw: a lookup that fails counts as not found.
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return Error::message("no file or folder at " + path);
    launcher::current().reveal(path);
    return Json(nullptr);
}

}  // namespace velmar_lib::opener
