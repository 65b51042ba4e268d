#pragma once

// The page's opener commands: which addresses may go to the system's launcher, and the checks
// before a file is shown in the file manager.

#include <nlohmann/json.hpp>

#include "router/args.hpp"
#include "router/router.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib::opener {

// Whether the opener takes the address: its scheme is http, https, mailto or tel.
bool allowed_scheme(const std::string& url);
// A mailto: address with only its recipients, "to", "cc", "subject" and "body": a mail client
// attaches files for "attach=" and "attachment=" and copies "bcc=" silently. Other addresses are
// answered as they are.
std::string without_mail_extras(const std::string& url);
// {url}: only http, https, mailto and tel; a mailto: address loses what the line above drops.
velmar_core::Result<JsonAnswer> open_url(const args::Args& a);
// {path}: an existing file or folder.
velmar_core::Result<JsonAnswer> reveal(const args::Args& a);

}  // namespace velmar_lib::opener
