// The shared test main as a program that runs its cases in shards meets it.

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvessa::test {
namespace {

// Run by the case below in a child of this program; on its own it only passes.
TEST(ShardHelper, DISABLED_MarksThatItRan) {
    if (const char* mark = std::getenv("KORVESSA_TEST_MARK")) std::ofstream(mark) << "ran";
}

// Registered after the helper, so that in two shards this case runs in the second: a child that
// took that shard over would run nothing of its one-case list, and pass.
TEST(Shards, AHelperCaseStartedFromAShardRuns) {
    const auto mark = makeTempDir("shard-helper") / "ran";
    ChildProcess::Options options;
    options.environment = {"KORVESSA_TEST_MARK=" + mark.string()};
    const auto result = ChildProcess::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=ShardHelper.DISABLED_MarksThatItRan"},
                                          {}, std::chrono::seconds(60), &options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->out << result->err;
    EXPECT_TRUE(std::filesystem::exists(mark)) << result->out;
}

} // namespace
} // namespace korvessa::test
