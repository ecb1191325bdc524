// The codec probe in the real browser engine: a page named by KORVESSA_CODEC_PROBE logs its
// reports to the console, and they land in the runtime folder.

#include "Korvessa/Guests/CodecProbe.hpp"
#include "KorvessaWeb/WebEngineTestSupport.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace korvessa;

TEST(CodecProbePage, ThePagesReportsLandInThePartAndFinalFiles) {
    test::webApplication();
    const auto runtime = Paths::runtimeDir();
    ASSERT_FALSE(runtime.empty());
    for (const char* name : {CodecProbe::partName, CodecProbe::finalName}) std::filesystem::remove(runtime / name);
    const auto page = test::makeTempDir("probe") / "probe.html";
    std::ofstream(page) << R"(<html><head><title>probe page</title></head><body><script>
        const say = (m) => console.log('__KORVESSA__' + JSON.stringify(m));
        say({type: 'other', report: {x: 1}, done: true});
        say({type: 'probe', report: {z: 1, a: {c: 2, b: 3}}, done: false});
        say({type: 'probe', report: {second: true}});
        say({type: 'probe', report: {h265: 'maybe', av1: false}, done: true});
        </script></body></html>)";
    ::setenv(CodecProbe::variable, page.c_str(), 1);
    CodecProbe::runIfRequested();
    ASSERT_TRUE(test::spinUntil([&] { return std::filesystem::exists(runtime / CodecProbe::finalName); }, 30000));
    std::string part, final;
    ASSERT_TRUE(Paths::readFile(runtime / CodecProbe::partName, part));
    ASSERT_TRUE(Paths::readFile(runtime / CodecProbe::finalName, final));
    EXPECT_EQ(nlohmann::json::parse(part), (nlohmann::json {{"second", true}}));  // the later report replaced the first
    EXPECT_EQ(final, "{\n  \"av1\": false,\n  \"h265\": \"maybe\"\n}\n");
    ::unsetenv(CodecProbe::variable);
    // The page goes before the program ends: a live page's engine threads still draw it while the
    // program's exit handlers run.
    CodecProbe::stop();
}
