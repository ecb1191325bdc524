// The speed test's sizing and fallbacks, with answers whose timing is fixed (the transfers
// themselves run against the tests' guest service, beside the room service tests).

#include "Korvessa/Guests/SpeedTest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvessa;

namespace {

std::int64_t bytesAsked(const std::string& url) {
    const auto at = url.find("bytes=");
    return at == std::string::npos ? -1 : std::stoll(url.substr(at + 6));
}

} // namespace

TEST(SpeedTestSizing, SecondProbesLastAboutTwoAndAHalfSecondsWithinTheirBounds) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::vector<std::pair<double, std::int64_t>> downs {
        {1'000'000, 1'000'000}, {100'000'000, 16'000'000}, {8'000'000, 2'500'000}, {0, 1'000'000}, {inf, 16'000'000}, {nan, 16'000'000}};
    for (const auto& [rate, bytes] : downs) EXPECT_EQ(SpeedTest::secondDownloadBytes(rate), bytes) << rate;
    const std::vector<std::pair<double, std::int64_t>> ups {
        {8'000'000, 2'500'000}, {1'000'000, 500'000}, {1e9, 8'000'000}};
    for (const auto& [rate, bytes] : ups) EXPECT_EQ(SpeedTest::secondUploadBytes(rate), bytes) << rate;
    EXPECT_EQ(SpeedTest::rate(600'000, 0.002), 480'000'000);  // below 0.01 s counts as 0.01 s
    EXPECT_EQ(SpeedTest::rate(1'000'000, 2), 4'000'000);
}

TEST(SpeedTestFallbacks, AFailedSecondProbeKeepsTheFirstAndAFailedFirstEndsTheRun) {
    struct Case {
        const char* name;
        std::vector<std::optional<HttpsResponse>> answers;  // in order; none: no answer
        std::optional<SpeedTest::Result> result;
    };
    const auto ok = [](std::size_t bytes, double seconds, long status = 200) {
        return std::optional<HttpsResponse>(HttpsResponse {status, std::string(bytes, '0'), seconds});
    };
    const std::vector<Case> cases {
        {"all four", {ok(600'000, 0.002), ok(1'000'000, 1), ok(0, 0.3), ok(0, 1)}, SpeedTest::Result {20'000'000, 8'000'000}},
        {"second download fails", {ok(600'000, 0.002), std::nullopt, ok(0, 0.3), ok(0, 1)}, SpeedTest::Result {20'000'000, 480'000'000}},
        {"second upload 201", {ok(600'000, 0.002), ok(1'000'000, 1), ok(0, 0.3), ok(0, 1, 201)}, SpeedTest::Result {8'000'000, 8'000'000}},
        {"short body counts as it came", {ok(300'000, 1), std::nullopt, ok(0, 0.3), ok(0, 1)}, SpeedTest::Result {20'000'000, 2'400'000}},
        {"empty first download", {ok(0, 0.1)}, std::nullopt},
        {"first upload fails", {ok(600'000, 0.002), ok(1'000'000, 1), ok(0, 0.3, 500)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HttpsRequest> asked;
        GuestServiceEndpoint e;
        e.speedTestBase = "https://speed.test/base/";
        const auto result = SpeedTest::run(e, nullptr, [&](const HttpsRequest& r) -> Expected<HttpsResponse> {
            const auto& answer = c.answers.at(asked.size());
            asked.push_back(r);
            if (!answer) return Error {"https.transport", "gone"};
            return *answer;
        });
        EXPECT_EQ(asked.size(), c.answers.size());
        if (!c.result) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        // Uploads: 300,000 bytes in 0.3 s is 8,000,000 bit/s, so the second sends 2,500,000.
        ASSERT_EQ(asked.size(), 4u);
        EXPECT_EQ(asked[2].body->size(), 300'000u);
        EXPECT_EQ(asked[3].body->size(), 2'500'000u);
        EXPECT_EQ(bytesAsked(asked[0].url), 600'000);
        EXPECT_EQ(asked[0].url.rfind("https://speed.test/base/down?bytes=600000&t=", 0), 0u);
        EXPECT_EQ(asked[2].url, "https://speed.test/base/up");
        EXPECT_EQ(*result, *c.result);
    }
}
