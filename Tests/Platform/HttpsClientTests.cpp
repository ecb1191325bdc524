// The HTTPS client against a python3 TLS server on loopback whose certificate comes from a test
// authority: what goes on the wire, statuses, verification, time-outs, limits and cancel.

#include "Platform/HttpsClient.hpp"
#include "Support/LoopbackTls.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <strings.h>

#include <future>
#include <thread>

using namespace korvessa;

namespace {

class HttpsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
        ASSERT_TRUE(server.ok()) << server.error();
    }
    HttpsRequest request(const std::string& method, const std::string& path) const {
        HttpsRequest r;
        r.method = method;
        r.url = server.base() + path;
        r.extraCAFile = server.caFile();
        return r;
    }
    test::LoopbackTls server {"Tests/Platform/https_echo.py"};
};

std::vector<std::pair<std::string, std::string>> headersOf(const nlohmann::json& echo) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : echo["headers"]) out.emplace_back(pair[0], pair[1]);
    return out;
}

bool hasHeader(const nlohmann::json& echo, const std::string& name) {
    for (const auto& [n, v] : headersOf(echo))
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
}

} // namespace

TEST_F(HttpsClientTest, EachMethodGoesOutWithExactlyItsHeadersAndBody) {
    struct Case {
        const char* method;
        std::optional<std::string> body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const std::vector<Case> cases {
        {"GET", std::nullopt, {{"Accept", "application/json"}}},
        {"POST", std::nullopt, {{"Authorization", "Bearer secret-1"}}},
        {"POST", std::string(R"({"a":1})"), {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
        {"PUT", std::string(R"({"approval":true})"), {{"Content-Type", "application/json"}}},
        {"DELETE", std::nullopt, {}},
        {"POST", std::string(3000000, 'Z'), {{"Content-Type", "application/octet-stream"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto r = request(c.method, "/some/path?x=1");
        r.body = c.body;
        r.headers = c.headers;
        auto answer = Https::send(r);
        ASSERT_TRUE(answer) << answer.error().detail;
        EXPECT_EQ(answer->status, 200);
        const auto echo = nlohmann::json::parse(answer->body);
        EXPECT_EQ(echo["method"], c.method);
        EXPECT_EQ(echo["path"], "/some/path?x=1");
        EXPECT_EQ(echo["body"], c.body.value_or(""));
        // What was asked for, Host, Content-Length when a body (or an empty POST) goes: nothing else.
        for (const auto& [name, value] : c.headers) {
            bool found = false;
            for (const auto& [n, v] : headersOf(echo)) found |= n == name && v == value;
            EXPECT_TRUE(found) << name;
        }
        for (const auto& [n, v] : headersOf(echo)) {
            bool expected = n == "Host" || n == "Content-Length";
            for (const auto& [name, value] : c.headers) expected |= n == name;
            EXPECT_TRUE(expected) << "unasked header " << n;
        }
        EXPECT_EQ(hasHeader(echo, "Content-Length"), c.body.has_value() || std::string(c.method) == "POST");
    }
}

TEST_F(HttpsClientTest, EveryStatusComesBackAsItIsWithItsBody) {
    for (long status : {200L, 201L, 204L, 404L, 429L, 500L}) {
        auto answer = Https::send(request("GET", "/status/" + std::to_string(status)));
        ASSERT_TRUE(answer) << answer.error().detail;
        EXPECT_EQ(answer->status, status);
        if (status != 204) {
            EXPECT_FALSE(answer->body.empty());
        }
    }
    auto big = Https::send(request("GET", "/bytes/1000000"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body.size(), 1000000u);
    EXPECT_GT(big->seconds, 0.0);
}

TEST_F(HttpsClientTest, PeersAndAddressesThatCannotBeTrustedAreRefused) {
    struct Case {
        const char* name;
        HttpsRequest request;
        const char* code;
    };
    auto untrusted = request("GET", "/");
    untrusted.extraCAFile.clear();  // the system's authorities alone
    auto wrongName = request("GET", "/");
    wrongName.url = "https://localhost:" + std::to_string(server.port()) + "/";  // the certificate names 127.0.0.1
    auto plain = request("GET", "/");
    plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto badMethod = request("GET /x HTTP/1.1\r\nX:", "/");
    auto badHeader = request("GET", "/");
    badHeader.headers = {{"X-Note", "a\r\nAuthorization: Bearer injected"}};
    const std::vector<Case> cases {
        {"foreign authority", untrusted, "https.transport"},
        {"host name", wrongName, "https.transport"},
        {"plain http", plain, "https.address"},
        {"method", badMethod, "https.address"},
        {"header", badHeader, "https.address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = Https::send(c.request);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, c.code);
    }
}

TEST_F(HttpsClientTest, SecretsNeverReachAnErrorsDetail) {
    auto r = request("GET", "/");
    r.extraCAFile.clear();
    r.headers = {{"Authorization", "Bearer very-secret-token"}};
    r.body = "password=hunter2";
    auto answer = Https::send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().detail.find("very-secret-token"), std::string::npos);
    EXPECT_EQ(answer.error().detail.find("hunter2"), std::string::npos);
}

TEST_F(HttpsClientTest, TimeOutsLimitsAndCancelEndTheExchange) {
    auto slow = request("GET", "/slow");
    slow.timeout = std::chrono::milliseconds(1500);
    const auto start = std::chrono::steady_clock::now();
    auto timedOut = Https::send(slow);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().code, "https.timedOut");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    auto stall = request("GET", "/stall");
    stall.timeout = std::chrono::seconds(50);
    stall.stallTimeout = std::chrono::seconds(2);
    auto stalled = Https::send(stall);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().code, "https.timedOut");

    auto big = request("GET", "/bytes/200000");
    big.maxResponseBytes = 100000;
    auto tooLarge = Https::send(big);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code, "https.tooLarge");

    HttpsCancel cancel;
    auto waiting = request("GET", "/slow");
    waiting.timeout = std::chrono::seconds(50);
    auto pending = std::async(std::launch::async, [&] { return Https::send(waiting, &cancel); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto cancelled = pending.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "https.cancelled");
}

TEST_F(HttpsClientTest, AStartedExchangeAnswersOnTheBackgroundQueue) {
    std::promise<Expected<HttpsResponse>> done;
    auto r = request("DELETE", "/rooms/x");
    Https::start(r, [&](Expected<HttpsResponse> answer) { done.set_value(std::move(answer)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto answer = future.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(nlohmann::json::parse(answer->body)["method"], "DELETE");
}

TEST(HttpsPercentEncode, OnlyUnreservedBytesStayAsTheyAre) {
    const std::vector<std::pair<std::string, std::string>> cases {
        {"AbZ09-._~", "AbZ09-._~"}, {"a/b", "a%2Fb"}, {"../x", "..%2Fx"}, {"a b?c#d", "a%20b%3Fc%23d"},
        {"Zo\xc3\xab", "Zo%C3%AB"}, {"%2F", "%252F"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Https::percentEncode(in), out) << in;
}
