#include "Platform/ChildProcess.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace korvessa;
namespace fs = std::filesystem;

namespace {
fs::path freshFile(const char* name) { return test::makeTempDir("defaults") / name; }
std::string tool() { return (test::binaryDir() / "bin" / "korvessa-defaults-tool").string(); }
} // namespace

TEST(UserDefaults, ValuesSurviveARestartWithTheirTypes) {
    const fs::path file = freshFile("defaults.json");
    {
        UserDefaults defaults(file, "");
        defaults.set("korvessa.output.fps", 30);
        defaults.set("korvessa.trace.cpu", true);
        defaults.set("korvessa.language", "tr");
        defaults.set("korvessa.zoom", 1.25);
        defaults.set("korvessa.list", nlohmann::json::array({"a", "b"}));
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(file, "");
    EXPECT_EQ(reopened.integer("korvessa.output.fps"), 30);
    EXPECT_TRUE(reopened.boolValue("korvessa.trace.cpu"));
    EXPECT_EQ(reopened.string("korvessa.language").value_or(""), "tr");
    EXPECT_DOUBLE_EQ(reopened.doubleValue("korvessa.zoom"), 1.25);
    EXPECT_EQ(reopened.object("korvessa.list")->size(), 2u);
    EXPECT_FALSE(reopened.contains("korvessa.missing"));
    EXPECT_EQ(reopened.integer("korvessa.missing", 7), 7);
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UserDefaults, ATextThatIsNotUTF8IsSavedWithReplacementCharacters) {
    // A path of the file system may hold any bytes; the save must neither throw nor lose the rest.
    const fs::path file = freshFile("defaults.json");
    {
        UserDefaults defaults(file, "");
        defaults.set("korvessa.folder", std::string("/home/a\xff\x81" "b"));
        defaults.set("korvessa.language", "tr");
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(file, "");
    EXPECT_EQ(reopened.string("korvessa.folder").value_or(""), "/home/a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    EXPECT_EQ(reopened.string("korvessa.language").value_or(""), "tr");
}

TEST(UserDefaults, IntegersOfNumbersPastTheRangeSaturate) {
    const fs::path file = freshFile("defaults.json");
    std::ofstream(file) << R"({"big": 1e300, "small": -1e300, "plain": -2.75})";
    UserDefaults defaults(file, "");
    EXPECT_EQ(defaults.integer("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(defaults.integer("small"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(defaults.integer("plain"), -2);
}

// Numbers kept as text (a hand-edited file): the whole text is the number, or the fallback.
TEST(UserDefaults, NumbersWrittenAsTextParseWholeOrFallBack) {
    struct Case {
        const char* text;
        std::int64_t integer;
        double real;
    } cases[] = {
        {"42", 42, 42},
        {"-17", -17, -17},
        {" +8", 8, 8},
        {"2.5", 2, 2.5},
        {"-1e3", -1000, -1000},
        {"1e30", std::numeric_limits<std::int64_t>::max(), 1e30},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0},
        // Out of range: the fallback, never a wrapped or clipped value.
        {"9223372036854775808", -1, 9223372036854775808.0},
        {"-99999999999999999999", -1, -99999999999999999999.0},
        {"1e999", -1, -1},
        // Not a number, or one with more after it.
        {"", -1, -1},
        {"abc", -1, -1},
        {"12abc", -1, -1},
        {"3.5 px", -1, -1},
        {"0x10", -1, -1},
        {"+", -1, -1},
        {"+-3", -1, -1},
        {"nan", -1, -1},
    };
    const fs::path file = freshFile("defaults.json");
    UserDefaults defaults(file, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        defaults.set("n", c.text);
        EXPECT_EQ(defaults.integer("n", -1), c.integer);
        if (std::string(c.text) == "nan") {
            EXPECT_TRUE(std::isnan(defaults.doubleValue("n", -1)));
        } else {
            EXPECT_DOUBLE_EQ(defaults.doubleValue("n", -1), c.real);
        }
    }
}

TEST(UserDefaults, ChangesAreSavedWithoutAnExplicitSynchronize) {
    const fs::path file = freshFile("defaults.json");
    auto defaults = std::make_unique<UserDefaults>(file, "");
    defaults->set("korvessa.language", "fr");
    // The coalesced save lands shortly; the destructor would also flush, so wait on disk.
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    UserDefaults other(file, "");
    EXPECT_EQ(other.string("korvessa.language").value_or(""), "fr");
}

TEST(UserDefaults, PostsAChangeOnlyWhenTheValueChanges) {
    UserDefaults defaults(freshFile("defaults.json"), "");
    std::vector<std::string> keys;
    auto token = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, &defaults, nullptr,
        [&](const Notification& n) { keys.push_back(n.userInfo.value("key", "")); });
    defaults.set("korvessa.appearance", "dark");
    defaults.set("korvessa.appearance", "dark");
    defaults.set("korvessa.appearance", "light");
    defaults.remove("korvessa.appearance");
    defaults.remove("korvessa.appearance");
    EXPECT_EQ(keys, (std::vector<std::string>(3, "korvessa.appearance")));
}

TEST(UserDefaults, ASaveInterruptedMidwayLeavesTheOldFileWhole) {
    const fs::path file = freshFile("defaults.json");
    {
        UserDefaults defaults(file, "");
        defaults.set("korvessa.language", "de");
        ASSERT_TRUE(defaults.synchronize());
    }
    auto result = ChildProcess::run({tool(), "die-in-save", file.string(), "korvessa.language", "es"});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 42) << result->err;

    UserDefaults reopened(file, "");
    EXPECT_EQ(reopened.string("korvessa.language").value_or(""), "de");
    EXPECT_FALSE(reopened.contains("korvessa.extra"));
}

TEST(UserDefaults, AnUnreadableFileIsKeptAsideNotOverwritten) {
    const fs::path file = freshFile("defaults.json");
    {
        std::ofstream(file) << "{\"korvessa.language\": \"de\", broken";
    }
    UserDefaults defaults(file, "");
    EXPECT_FALSE(defaults.contains("korvessa.language"));
    // The studio is told once where the old file went.
    const auto aside = SettingsSetAside::take(file);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->filename().string().starts_with("defaults.json.broken-"));
    EXPECT_TRUE(fs::is_regular_file(*aside));
    EXPECT_FALSE(SettingsSetAside::take(file));
    defaults.set("korvessa.language", "en");
    ASSERT_TRUE(defaults.synchronize());
    int asideCount = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("defaults.json.broken-")) {
            ++asideCount;
            std::string text;
            ASSERT_TRUE(Paths::readFile(entry.path(), text));
            EXPECT_NE(text.find("broken"), std::string::npos);
        }
    }
    EXPECT_EQ(asideCount, 1);
    UserDefaults readable(file, "");
    EXPECT_FALSE(SettingsSetAside::take(file)) << "a file that reads leaves nothing to tell";
}

TEST(UserDefaults, ASuiteWrittenHereIsReadByASecondProcess) {
    auto suite = UserDefaults::suite("group.com.quillamer.korvessa.camera");
    EXPECT_EQ(suite, UserDefaults::suite("group.com.quillamer.korvessa.camera"));
    suite->set("korvessa.output.size", "1920x1080");
    suite->set("korvessa.output.fps", 30);
    ASSERT_TRUE(suite->synchronize());
    EXPECT_EQ(suite->file().filename(), "group.com.quillamer.korvessa.camera.json");

    auto fps = ChildProcess::run({tool(), "read", "group.com.quillamer.korvessa.camera", "korvessa.output.fps"});
    ASSERT_TRUE(fps);
    EXPECT_EQ(fps->status, 0) << fps->err;
    EXPECT_EQ(fps->out, "30\n");
    auto size = ChildProcess::run({tool(), "read", "group.com.quillamer.korvessa.camera", "korvessa.output.size"});
    ASSERT_TRUE(size);
    EXPECT_EQ(size->out, "\"1920x1080\"\n");

    // And the other way: a value written by another writer is picked up on reload.
    UserDefaults otherWriter(suite->file(), "group.com.quillamer.korvessa.camera");
    otherWriter.set("korvessa.output.fps", 60);
    ASSERT_TRUE(otherWriter.synchronize());
    EXPECT_TRUE(suite->reloadIfChanged());
    EXPECT_EQ(suite->integer("korvessa.output.fps"), 60);
    EXPECT_FALSE(suite->reloadIfChanged());
}
