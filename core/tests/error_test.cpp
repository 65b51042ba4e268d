#include "velmar_core/error.hpp"

#include <gtest/gtest.h>

using velmar_core::error::Error;
using velmar_core::error::NetworkKind;

TEST(Error, DisplayTexts) {
    struct Case {
        Error err;
        std::string text;
    };
    const Case cases[] = {
        {Error::server(401, "request failed"), "server returned 401: request failed"},
        {Error::database(26, "file is not a database"), "database error: file is not a database"},
        {Error::json("expected value"), "invalid json: expected value"},
        {Error::unexpected_response("no result"), "unexpected server response: no result"},
        {Error::not_found("local-3f0c"), "not found: local-3f0c"},
        {Error::two_factor_setup_required(),
         "two-factor authentication must be enabled on the server first"},
        {Error::not_signed_in(), "not signed in"},
        {Error::wrong_account(), "this local database belongs to a different account"},
        {Error::message("ключ"), "ключ"},
        {Error::message(""), ""},
        {Error::transfer(""), ""},
        {Error::sync_running(), "a sync is already running"},
        {Error::storage_not_set(), "the address of the file storage is not set"},
        {Error::invalid_storage_address("x"), "invalid storage address: x"},
        {Error::invalid_address("y"), "invalid address: y"},
        {Error::file_unavailable("z"), "file is not available: z"},
        {Error::cannot_move("w"), "cannot move: w"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.err.to_string(), c.text);
}

TEST(Error, NetworkDisplayJoinsCausesOutermostFirst) {
    Error err = Error::network(NetworkKind::Connect, "error sending request",
                               {"client error (Connect)", "Connection refused (os error 111)"});
    EXPECT_EQ(err.to_string(),
              "network error: error sending request: client error (Connect): Connection refused "
              "(os error 111)");
    EXPECT_EQ(Error::network(NetworkKind::Body, "bad body").to_string(), "network error: bad body");
}

TEST(Error, Classification) {
    struct Case {
        Error err;
        bool network;
        bool unavailable;
    };
    const Case cases[] = {
        {Error::network(NetworkKind::Connect, "c"), true, true},
        {Error::network(NetworkKind::Timeout, "t"), true, true},
        {Error::network(NetworkKind::Request, "r"), true, true},
        {Error::network(NetworkKind::Body, "b"), false, false},
        {Error::network(NetworkKind::Builder, "b"), false, false},
        {Error::server(500, "x"), false, true},
        {Error::server(503, "x"), false, true},
        {Error::server(499, "x"), false, false},
        {Error::server(404, "x"), false, false},
        {Error::server(401, "x"), false, false},
        {Error::database(1, "x"), false, false},
        {Error::message("x"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.err.is_network(), c.network) << c.err;
        EXPECT_EQ(c.err.is_unavailable(), c.unavailable) << c.err;
    }
}
