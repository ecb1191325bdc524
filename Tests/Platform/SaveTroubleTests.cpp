// Files the studio writes on its own, on a small disk that fills up or turns read-only: the
// failure is told once with its reason, nothing is lost meanwhile, and the write goes through
// by itself once the disk takes it again.

#include "Platform/Keychain.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SaveTrouble.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivateMounts.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace korvessa;
namespace fs = std::filesystem;

namespace {

// Before main, while the process has one thread.
const std::string privateMounts = test::enterPrivateMounts();

enum class Refusal { readOnly, full };

struct Case {
    Refusal refusal;
    int error;
    const char* name;
};
constexpr Case cases[] = {{Refusal::readOnly, EROFS, "read-only"}, {Refusal::full, ENOSPC, "full"}};

// A small disk at `dir` that refuses writes until `mend`.
class SmallDisk {
public:
    explicit SmallDisk(fs::path dir) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        error_ = test::mountSmallDisk(dir_, 64 * 1024);
    }
    ~SmallDisk() { test::unmount(dir_); }
    const std::string& error() const { return error_; }
    bool refuse(Refusal refusal) {
        refusal_ = refusal;
        if (refusal == Refusal::readOnly) return test::setReadOnly(dir_, true).empty();
        filler_ = test::fillDisk(dir_);
        return !filler_.empty();
    }
    bool mend() {
        if (refusal_ == Refusal::readOnly) return test::setReadOnly(dir_, false).empty();
        return fs::remove(filler_);
    }

private:
    fs::path dir_;
    fs::path filler_;
    Refusal refusal_ = Refusal::full;
    std::string error_;
};

std::string contents(const fs::path& file) {
    std::string text;
    Paths::readFile(file, text);
    return text;
}

// How often the trouble was told (posted synchronously on the reporting thread).
struct Told {
    std::atomic<int> count {0};
    NotificationObserver observer = NotificationCenter::defaultCenter().addObserver(
        SaveTrouble::didChangeNotification, nullptr, nullptr, [this](const Notification&) { ++count; });
};

constexpr auto patience = std::chrono::seconds(30);

} // namespace

TEST(SaveTrouble, SettingsTheDiskRefusesAreToldOnceKeptAndWrittenWhenItTakesThemAgain) {
    ASSERT_EQ(privateMounts, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::makeTempDir("settings-disk");
        SmallDisk disk(dir);
        ASSERT_EQ(disk.error(), "");
        const fs::path file = dir / "defaults.json";
        UserDefaults defaults(file, "");
        defaults.set("korvessa.language", "de");
        ASSERT_TRUE(defaults.synchronize());

        Told told;
        ASSERT_TRUE(disk.refuse(c.refusal));
        defaults.set("korvessa.container.set", "s-new");
        EXPECT_FALSE(defaults.synchronize());
        auto troubles = SaveTrouble::current();
        ASSERT_EQ(troubles.size(), 1u);
        EXPECT_EQ(troubles[0].document, "settings");
        EXPECT_EQ(troubles[0].file, file);
        EXPECT_EQ(troubles[0].error, c.error);
        const auto since = troubles[0].since;

        // Later changes and the retries in between fail the same way: nothing new is told.
        std::this_thread::sleep_for(SaveTrouble::firstRetry * 3);
        defaults.set("korvessa.container.sets", nlohmann::json::array({"s-new"}));
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(told.count, 1);
        troubles = SaveTrouble::current();
        ASSERT_EQ(troubles.size(), 1u);
        EXPECT_EQ(troubles[0].since, since) << "since the first failure";
        EXPECT_EQ(defaults.string("korvessa.container.set"), "s-new") << "kept in memory";
        EXPECT_EQ(contents(file).find("s-new"), std::string::npos);
        EXPECT_NE(contents(file).find("\"de\""), std::string::npos) << "the old file stays whole";

        // Mended: the next retry writes everything, with no further change, and the trouble ends.
        ASSERT_TRUE(disk.mend());
        EXPECT_TRUE(test::eventually([&] { return SaveTrouble::current().empty(); }, patience));
        const auto saved = nlohmann::json::parse(contents(file), nullptr, false);
        EXPECT_EQ(saved.value("korvessa.container.set", ""), "s-new");
        EXPECT_EQ(saved.value("korvessa.container.sets", nlohmann::json()), nlohmann::json::array({"s-new"}));
        EXPECT_EQ(saved.value("korvessa.language", ""), "de");
        EXPECT_EQ(told.count, 2) << "its start and its end";
    }
}

TEST(SaveTrouble, AFileWrittenOnceIsKeptAndTriedAgainTheNewestTextWinning) {
    ASSERT_EQ(privateMounts, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::makeTempDir("side-disk");
        SmallDisk disk(dir);
        ASSERT_EQ(disk.error(), "");
        Told told;
        ASSERT_TRUE(disk.refuse(c.refusal));
        const fs::path file = dir / "session.json";
        EXPECT_FALSE(SaveTrouble::write("recording", file, "{\"take\": 1}"));
        EXPECT_FALSE(SaveTrouble::write("recording", file, "{\"take\": 2}"));
        EXPECT_EQ(SaveTrouble::waiting(file), "{\"take\": 2}");
        ASSERT_EQ(SaveTrouble::current().size(), 1u);
        EXPECT_EQ(SaveTrouble::current()[0].error, c.error);
        EXPECT_EQ(told.count, 1);
        ASSERT_TRUE(disk.mend());
        EXPECT_TRUE(test::eventually([&] { return SaveTrouble::current().empty(); }, patience));
        EXPECT_EQ(contents(file), "{\"take\": 2}");
        EXPECT_FALSE(SaveTrouble::waiting(file));
        EXPECT_EQ(told.count, 2);
    }
}

// Without a Secret Service the secrets live in the config folder: a second secret stored while
// the first still waits must not drop the first.
TEST(SaveTrouble, SecretsStoredOnAFullDiskAreAllWrittenOnceItHasRoom) {
    ASSERT_EQ(privateMounts, "");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const fs::path dir = Keychain::fallbackFile().parent_path();
    SmallDisk disk(dir);
    ASSERT_EQ(disk.error(), "");
    ASSERT_TRUE(disk.refuse(Refusal::full));
    EXPECT_FALSE(Keychain::write("korvessa.stream.key", "first"));
    EXPECT_FALSE(Keychain::write("korvessa.remote.token", "second"));
    EXPECT_EQ(Keychain::read("korvessa.stream.key"), "first");
    ASSERT_TRUE(disk.mend());
    EXPECT_TRUE(test::eventually([&] { return SaveTrouble::current().empty(); }, patience));
    const auto saved = nlohmann::json::parse(contents(Keychain::fallbackFile()), nullptr, false);
    EXPECT_EQ(saved.value("korvessa.stream.key", ""), "first");
    EXPECT_EQ(saved.value("korvessa.remote.token", ""), "second");
}
