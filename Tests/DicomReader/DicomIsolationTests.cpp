// The child process that every GDCM call runs in: results cross back whole, and a child that
// crashes, fails or hangs costs a failed result, never the caller.

#include "DicomReader/IsolatedCall.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

using namespace korvessa::dicomreader;
using namespace std::chrono_literals;

TEST(DicomIsolation, ResultsCrossBackWhole)
{
    std::vector<uint8_t> pixels(3 * 1024 * 1024);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    auto result = runIsolated([&](IsolatedSink& sink) {
        return sink.writeDescription("facts") && sink.writePayload(pixels.data(), pixels.size());
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->description, "facts");
    ASSERT_EQ(result->payload.size(), pixels.size());
    EXPECT_EQ(std::memcmp(result->payload.data(), pixels.data(), pixels.size()), 0);
}

TEST(DicomIsolation, FailedCrashedAndHungChildrenGiveNothing)
{
    EXPECT_FALSE(runIsolated([](IsolatedSink& sink) { return sink.writeDescription("half") && false; }));
    EXPECT_FALSE(runIsolated([](IsolatedSink&) -> bool { throw std::runtime_error("in the child"); }));
    EXPECT_FALSE(runIsolated([](IsolatedSink&) -> bool {
        std::abort(); // what an assertion inside GDCM does
    }));
    EXPECT_FALSE(runIsolated([](IsolatedSink&) -> bool {
        std::raise(SIGSEGV);
        return true;
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runIsolated(
        [](IsolatedSink&) {
            std::this_thread::sleep_for(30s);
            return true;
        },
        200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The caller carries on as before.
    EXPECT_TRUE(runIsolated([](IsolatedSink& sink) { return sink.writeDescription("ok"); }));
}
