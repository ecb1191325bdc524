/*
 * Drives UserDefaults against real files: values set in one instance are saved, and a second
 * instance opened on the same path shows what reached the disk. A file that cannot be read or
 * parsed is moved to a name with .broken- in it where the folder allows that, and SettingsSetAside
 * hands out the notice once, so a notice has to be taken before the next one is counted. Cases
 * that need another process or another user go through korvessa-defaults-tool, judged by its exit
 * status and printed lines.
 */
#include "Platform/ChildProcess.hpp"
#include "Support/Eventually.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <limits>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvessa;
namespace fs = std::filesystem;

namespace {
// The folder must start out empty, since one test counts the .broken- files beside the settings
// file.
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
        // Saving explicitly makes a failed write show here; the destructor at the end of the block
        // could not report it.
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
    // Masked to the permission bits, the mode must be exactly 0600, so no other user can read the
    // settings.
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UserDefaults, ATextThatIsNotUTF8IsSavedWithReplacementCharacters) {
    // A path of the file system may hold any bytes; the save must neither throw nor lose the rest.
    const fs::path file = freshFile("defaults.json");
    {
        UserDefaults defaults(file, "");
        // The literal is split because b is a hexadecimal digit and would otherwise be taken into
        // the \x81 escape.
        defaults.set("korvessa.folder", std::string("/home/a\xff\x81" "b"));
        defaults.set("korvessa.language", "tr");
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(file, "");
    // Each of the two bad bytes becomes its own U+FFFD, written EF BF BD in UTF-8, and the text
    // around them stays.
    EXPECT_EQ(reopened.string("korvessa.folder").value_or(""), "/home/a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    EXPECT_EQ(reopened.string("korvessa.language").value_or(""), "tr");
}

TEST(UserDefaults, IntegersOfNumbersPastTheRangeSaturate) {
    const fs::path file = freshFile("defaults.json");
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before UserDefaults opens it.
    std::ofstream(file) << R"({"big": 1e300, "small": -1e300, "plain": -2.75})";
    UserDefaults defaults(file, "");
    // A plain cast of 1e300 to a 64-bit integer is undefined in C++, so the range has to be
    // checked before converting.
    EXPECT_EQ(defaults.integer("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(defaults.integer("small"), std::numeric_limits<std::int64_t>::min());
    // The fraction is cut off towards zero: -2.75 gives -2, where rounding down would give -3.
    EXPECT_EQ(defaults.integer("plain"), -2);
}

// Numbers kept as text (a hand-edited file): the whole text is the number, or the fallback.
TEST(UserDefaults, NumbersWrittenAsTextParseWholeOrFallBack) {
    // Each text is read both as an integer and as a real, with -1 as the fallback. Past the
    // integer range the spelling decides: "1e30" is read as a real and saturates, while the plain
    // digits "9223372036854775808" give the fallback as an integer and still read as a real.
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
        // NaN compares unequal even to itself, so the comparison below could not pass; the text
        // reads as a real here although the integer reading falls back.
        if (std::string(c.text) == "nan") {
            EXPECT_TRUE(std::isnan(defaults.doubleValue("n", -1)));
        } else {
            EXPECT_DOUBLE_EQ(defaults.doubleValue("n", -1), c.real);
        }
    }
}

TEST(UserDefaults, ChangesAreSavedWithoutAnExplicitSynchronize) {
    const fs::path file = freshFile("defaults.json");
    // Kept alive until the test ends, so that the flush in its destructor cannot be what puts the
    // file on disk.
    auto defaults = std::make_unique<UserDefaults>(file, "");
    defaults->set("korvessa.language", "fr");
    // The coalesced save lands shortly; the destructor would also flush, so wait on disk.
    EXPECT_TRUE(test::eventually([&] { return fs::exists(file); }, std::chrono::seconds(5), test::Waiting {std::chrono::milliseconds(5)}));
    // The file is read as soon as it exists, which works only if a save puts it under its name
    // already whole.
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
    // Five calls, three changes: the first "dark", then "light", then the first removal. Setting
    // the same value again and removing a key that is gone post nothing.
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
    // Any other status means the tool did not stop where it was told to, and the checks below
    // would prove nothing.
    ASSERT_EQ(result->status, 42) << result->err;

    UserDefaults reopened(file, "");
    EXPECT_EQ(reopened.string("korvessa.language").value_or(""), "de");
    // This test never sets that key, so finding it would mean that part of the interrupted save
    // had reached the file.
    EXPECT_FALSE(reopened.contains("korvessa.extra"));
}

TEST(UserDefaults, AnUnreadableFileIsKeptAsideNotOverwritten) {
    const fs::path file = freshFile("defaults.json");
    {
        std::ofstream(file) << "{\"korvessa.language\": \"de\", broken";
    }
    UserDefaults defaults(file, "");
    EXPECT_EQ(defaults.string("korvessa.language").value_or(""), "de") << "what reads is kept";
    // The studio is told once where the old file went.
    const auto aside = SettingsSetAside::take(file);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->filename().string().starts_with("defaults.json.broken-"));
    EXPECT_TRUE(fs::is_regular_file(*aside));
    // The first take used up the notice, so the same loss is not told twice.
    EXPECT_FALSE(SettingsSetAside::take(file));
    defaults.set("korvessa.language", "en");
    ASSERT_TRUE(defaults.synchronize());
    int asideCount = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("defaults.json.broken-")) {
            ++asideCount;
            std::string text;
            ASSERT_TRUE(Paths::readFile(entry.path(), text));
            // The word stands only in the damaged text, so finding it shows that the old content
            // was kept and not a cleaned-up copy.
            EXPECT_NE(text.find("broken"), std::string::npos);
        }
    }
    EXPECT_EQ(asideCount, 1);
    UserDefaults readable(file, "");
    EXPECT_FALSE(SettingsSetAside::take(file)) << "a file that reads leaves nothing to tell";
}

namespace {

struct FileFacts {
    bool exists = false, link = false;
    std::uintmax_t size = 0;
    std::string linkTarget;
};

FileFacts factsOf(const fs::path& path) {
    FileFacts facts;
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it and describe the target.
    const auto status = fs::symlink_status(path, ec);
    // A missing path or a failed query returns the defaults, so `exists` is false and the size 0.
    // The size also stays 0 for a link.
    if (ec || !fs::exists(status)) return facts;
    facts.exists = true;
    facts.link = fs::is_symlink(status);
    if (facts.link) facts.linkTarget = fs::read_symlink(path, ec).string();
    else facts.size = fs::file_size(path, ec);
    return facts;
}

// A folder another user can reach, for the cases only another user meets (root reads any file).
struct SharedFolder {
    fs::path path;
    SharedFolder() {
        // mkdtemp fills in the X's in place, so the name must be a writable array. It creates the
        // folder for its owner alone, which is why the permissions are widened next.
        char name[] = "/tmp/korvessa-defaults-XXXXXX";
        path = ::mkdtemp(name);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~SharedFolder() {
        // The overload with an error code does not throw for a file it cannot remove, which would
        // end the program from a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs the defaults tool as user nobody (from root), or as ourselves otherwise.
std::optional<ChildProcess::Result> toolAsOtherUser(const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
    // Root's supplementary groups are dropped as well, since they could still grant access that
    // the new user should not have.
    if (::geteuid() == 0) command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    command.push_back(tool());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return ChildProcess::run(command);
}

} // namespace

TEST(UserDefaults, AFileThatIsThereButCannotBeReadIsKeptAsideToldAndNeverWrittenOver) {
    // Too large: a 300 MB file (sparse, so the test costs no disk) that begins like settings.
    {
        const fs::path file = freshFile("defaults.json");
        {
            std::ofstream out(file);
            out << "{\"korvessa.language\": \"de\", \"pad\": \"";
        }
        fs::resize_file(file, 300ull << 20);
        UserDefaults defaults(file, "");
        // The key stands at the very start of the file, yet nothing is picked out of a file
        // refused for its size; hence `partly` is false below.
        EXPECT_FALSE(defaults.contains("korvessa.language"));
        const auto notices = SettingsSetAside::takeAll();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].document, "settings");
        EXPECT_EQ(notices[0].reason, Paths::StoredRead::Reason::tooLarge);
        EXPECT_FALSE(notices[0].partly);
        ASSERT_FALSE(notices[0].keptAs.empty());
        defaults.set("korvessa.language", "en");
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_EQ(factsOf(notices[0].keptAs).size, 300ull << 20) << "the large file is kept whole";
        EXPECT_LT(factsOf(file).size, 1000u);
    }
    // A symbolic link: refused, the link itself kept aside and its target never touched.
    {
        const fs::path folder = test::makeTempDir("linked");
        const fs::path target = folder / "dotfiles-defaults.json";
        std::ofstream(target) << "{\"korvessa.language\": \"de\"}";
        const fs::path file = folder / "defaults.json";
        fs::create_symlink(target, file);
        UserDefaults defaults(file, "");
        const auto notices = SettingsSetAside::takeAll();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].reason, Paths::StoredRead::Reason::link);
        defaults.set("korvessa.language", "en");
        // Had the link stayed in place, this save could have gone through it into the target. The
        // checks below show that the link moved aside, the target kept its text and a regular file
        // took the name.
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_TRUE(factsOf(notices[0].keptAs).link);
        EXPECT_EQ(factsOf(notices[0].keptAs).linkTarget, target.string());
        std::string kept;
        ASSERT_TRUE(Paths::readFile(target, kept));
        EXPECT_EQ(kept, "{\"korvessa.language\": \"de\"}");
        EXPECT_FALSE(factsOf(file).link);
    }
    // Not readable by the user who runs the studio, in a folder it may change: kept aside.
    {
        SharedFolder shared;
        const fs::path file = shared.path / "defaults.json";
        std::ofstream(file) << "{\"korvessa.language\": \"de\"}";
        // Mode 0200 keeps even the owner from reading. Root is not bound by it, so under root the
        // tool has to run as another user.
        fs::permissions(file, fs::perms::owner_write);
        if (::geteuid() == 0) {
            // Renaming needs write permission on the folder, not on the file: the other user gets
            // the folder, so it can move the file aside, while the file stays root's and
            // unreadable to it.
            ASSERT_EQ(::chown(shared.path.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        }
        const auto run = toolAsOtherUser({"load-and-set", file.string(), "korvessa.language", "en"});
        ASSERT_TRUE(run);
        ASSERT_EQ(run->status, 0) << run->err;
        EXPECT_NE(run->out.find("keys 0\n"), std::string::npos) << run->out;
        EXPECT_NE(run->out.find("told settings not readable by this user kept-as '" + file.string() + ".broken-"),
                  std::string::npos) << run->out;
        EXPECT_NE(run->out.find("saved 1"), std::string::npos) << run->out;
        int kept = 0;
        for (const auto& entry : fs::directory_iterator(shared.path))
            if (entry.path().filename().string().starts_with("defaults.json.broken-")) {
                ++kept;
                // Moving the file kept its mode, so read permission is added before the test looks
                // inside.
                fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::add);
                std::string text;
                ASSERT_TRUE(Paths::readFile(entry.path(), text));
                EXPECT_EQ(text, "{\"korvessa.language\": \"de\"}");
            }
        EXPECT_EQ(kept, 1);
    }
    // Neither readable nor movable (the folder is not the user's to change): left exactly as it
    // is, no save is made over it, and the user is told so.
    {
        SharedFolder shared;
        const fs::path file = shared.path / "defaults.json";
        std::ofstream(file) << "{\"korvessa.language\": \"de\"}";
        fs::permissions(file, fs::perms::owner_write);
        // Under root the folder already belongs to root and gives others no write permission. For
        // an ordinary user the tool runs as the folder's owner, so the owner's write bit has to
        // go.
        if (::geteuid() != 0) fs::permissions(shared.path, fs::perms::owner_write, fs::perm_options::remove);
        const auto run = toolAsOtherUser({"load-and-set", file.string(), "korvessa.language", "en"});
        // Given back before the assertions, because a failed ASSERT leaves the test at once and
        // the folder's destructor could then not delete the file in it.
        fs::permissions(shared.path, fs::perms::owner_write, fs::perm_options::add);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->status, 0) << run->err;
        EXPECT_NE(run->out.find("told settings not readable by this user kept-as ''"), std::string::npos) << run->out;
        EXPECT_NE(run->out.find("saved 0"), std::string::npos) << run->out;
        fs::permissions(file, fs::perms::owner_read, fs::perm_options::add);
        std::string text;
        ASSERT_TRUE(Paths::readFile(file, text));
        EXPECT_EQ(text, "{\"korvessa.language\": \"de\"}");
    }
}

TEST(UserDefaults, ADamagedFileKeepsEverySettingThatReads) {
    const fs::path file = freshFile("defaults.json");
    // Two kinds of damage: a byte that is not UTF-8 inside a string, and an end cut off in the
    // middle of `true`.
    const std::string damaged = "{\"korvessa.language\": \"de\", \"korvessa.scenes\": \"Studio \xff" "A\", "
                                "\"korvessa.output.fps\": 50, \"korvessa.list\": [1, {\"a\": 2}], \"korvessa.cut\": tru";
    std::ofstream(file) << damaged;
    UserDefaults defaults(file, "");
    EXPECT_EQ(defaults.string("korvessa.language").value_or(""), "de");
    EXPECT_EQ(defaults.string("korvessa.scenes").value_or(""), "Studio \xEF\xBF\xBD" "A") << "one bad byte costs only itself";
    EXPECT_EQ(defaults.integer("korvessa.output.fps"), 50);
    EXPECT_EQ(defaults.object("korvessa.list")->dump(), "[1,{\"a\":2}]");
    // A value cut short is left out rather than completed, so the key is missing altogether.
    EXPECT_FALSE(defaults.contains("korvessa.cut"));
    const auto notices = SettingsSetAside::takeAll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].partly);
    // The file itself could be read, so there is no reason to give; `partly` alone tells that some
    // of its content was lost.
    EXPECT_EQ(notices[0].reason, Paths::StoredRead::Reason::none);
    std::string kept;
    ASSERT_TRUE(Paths::readFile(notices[0].keptAs, kept));
    EXPECT_EQ(kept, damaged);
    // What read is in place at once: a kill before any change still finds it.
    UserDefaults again(file, "");
    EXPECT_EQ(again.integer("korvessa.output.fps"), 50);
    // The first load already put a well-formed file in place, so loading it again sets nothing
    // aside.
    EXPECT_TRUE(SettingsSetAside::takeAll().empty());
}

TEST(UserDefaults, ASuiteWrittenHereIsReadByASecondProcess) {
    auto suite = UserDefaults::suite("group.com.quillamer.korvessa.camera");
    // One name gives one shared instance, so users within the process see each other's changes
    // without going through the disk.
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
    // The tool prints values as JSON, so a text comes with its quotes while the number above has
    // none.
    EXPECT_EQ(size->out, "\"1920x1080\"\n");

    // And the other way: a value written by another writer is picked up on reload.
    UserDefaults otherWriter(suite->file(), "group.com.quillamer.korvessa.camera");
    otherWriter.set("korvessa.output.fps", 60);
    ASSERT_TRUE(otherWriter.synchronize());
    // The other instance has its own memory, so its 60 reaches `suite` only through the file. The
    // first reload finds the file changed and returns true; the second finds nothing new.
    EXPECT_TRUE(suite->reloadIfChanged());
    EXPECT_EQ(suite->integer("korvessa.output.fps"), 60);
    EXPECT_FALSE(suite->reloadIfChanged());
}
