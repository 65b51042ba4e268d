/*
 * Sends bare requests to the API and storage listeners of the fake server and checks the status
 * and the Allow header that come back. One table holds the listener, the request and the expected
 * answer, and a single loop runs it. No request carries credentials, so a 401 shows that routing
 * had already accepted the path and method.
 */
#include "support/fake_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

using velmar_test::FakeServer;

TEST(FakeServerRoutes, UnknownPathsAndMethodsAreRefusedBeforeSignIn) {
    FakeServer server;
    httplib::Client api(server.host(), server.port());
    httplib::Client storage(server.host(), server.storage_port());
    struct Case {
        httplib::Client* client;
        const char* method;
        const char* path;
        int status;
        const char* allow;
    };
    const Case cases[] = {
        {&api, "GET", "/api/nope", 404, ""},
        {&api, "GET", "/api/nodes/1/permissions/2/3", 404, ""},
        {&api, "GET", "/velmar/1/a.png", 404, ""},  // files live on the other listener
        {&api, "GET", "/api/auth", 405, "POST"},
        {&api, "PUT", "/api/users", 405, "GET, POST"},
        {&api, "POST", "/api/nodes/1/permissions/2", 405, "DELETE, PATCH"},
        {&api, "DELETE", "/api/users/public/ann", 405, "GET"},
        {&storage, "DELETE", "/velmar/1/a.png", 405, "GET, HEAD"},
        {&storage, "GET", "/api/nodes/1", 404, ""},
        // A known route and method go on to the sign-in check.
        {&api, "GET", "/api/nodes/1", 401, ""},
        {&api, "GET", "/api/users/public/ann", 401, ""},
    };
    for (const Case& c : cases) {
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        auto res = c.client->send(req);
        // A result is false when no answer arrived, and res-> would then read nothing, so the test
        // stops here.
        ASSERT_TRUE(res) << c.method << " " << c.path;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(res->get_header_value("Allow"), c.allow) << c.method << " " << c.path;
    }
}

}  // namespace
