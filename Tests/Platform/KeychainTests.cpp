#include "Platform/Keychain.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

std::string contents(const std::filesystem::path& file) {
    std::string text;
    Paths::readFile(file, text);
    return text;
}

TEST(Keychain, WithoutSecretServiceKeepsSecretsInAPrivateFileOnly) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(Keychain::store(), Keychain::Store::file);
    EXPECT_FALSE(Keychain::read("korvessa.stream.key"));

    ASSERT_TRUE(Keychain::write("korvessa.stream.key", "live_1234_secret"));
    ASSERT_TRUE(Keychain::write("korvessa.dual.stream.key", "vertical-key"));
    ASSERT_TRUE(Keychain::write("korvessa.stream.key", "live_5678_secret"));  // replaces
    EXPECT_EQ(Keychain::read("korvessa.stream.key"), "live_5678_secret");
    EXPECT_EQ(Keychain::read("korvessa.dual.stream.key"), "vertical-key");

    struct stat st {};
    ASSERT_EQ(::stat(Keychain::fallbackFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    UserDefaults::standard().synchronize();
    EXPECT_EQ(contents(UserDefaults::standard().file()).find("live_"), std::string::npos);

    EXPECT_TRUE(Keychain::remove("korvessa.stream.key"));
    EXPECT_FALSE(Keychain::read("korvessa.stream.key"));
    EXPECT_EQ(Keychain::read("korvessa.dual.stream.key"), "vertical-key");

    // A damaged file is set aside, not overwritten, and reads as empty.
    ASSERT_TRUE(Paths::writeFileAtomically(Keychain::fallbackFile(), "{not json"));
    EXPECT_FALSE(Keychain::read("korvessa.dual.stream.key"));
    EXPECT_TRUE(Keychain::write("korvessa.stream.key", "again"));
    EXPECT_EQ(Keychain::read("korvessa.stream.key"), "again");
}

TEST(Keychain, ASecretsFileThatDoesNotReadWholeKeepsWhatReadsIsKeptAsideAndTold) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto file = Keychain::fallbackFile();
    SettingsSetAside::takeAll();
    // One bad byte in one secret: the others (the stream key, the phone pairing) stay.
    const std::string damaged = "{\"korvessa.stream.key\": \"live_1\", \"korvessa.streamdeck.token\": \"\xff\xfe\", "
                                "\"korvessa.remote.pairing\": \"pair-1\", \"korvessa.cut\": ";
    ASSERT_TRUE(Paths::writeFileAtomically(file, damaged));
    EXPECT_EQ(Keychain::read("korvessa.stream.key"), "live_1");
    EXPECT_EQ(Keychain::read("korvessa.remote.pairing"), "pair-1");
    auto notices = SettingsSetAside::takeAll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].document, "secrets");
    EXPECT_TRUE(notices[0].partly);
    EXPECT_EQ(contents(notices[0].keptAs), damaged);
    struct stat st {};
    ASSERT_EQ(::stat(notices[0].keptAs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the kept file stays private";
    EXPECT_TRUE(SettingsSetAside::takeAll().empty()) << "told once";

    // A link or a file too large to read: never written over, kept aside, told.
    const auto elsewhere = std::filesystem::path(std::getenv("HOME")) / "my-secrets.json";
    ASSERT_TRUE(Paths::writeFileAtomically(elsewhere, "{\"korvessa.stream.key\": \"mine\"}"));
    std::filesystem::remove(file);
    std::filesystem::create_symlink(elsewhere, file);
    ASSERT_TRUE(Keychain::write("korvessa.stream.key", "new"));
    EXPECT_EQ(contents(elsewhere), "{\"korvessa.stream.key\": \"mine\"}");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    notices = SettingsSetAside::takeAll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].reason, Paths::StoredRead::Reason::link);
    EXPECT_TRUE(std::filesystem::is_symlink(notices[0].keptAs));

    std::filesystem::resize_file(file, 300ull << 20);
    EXPECT_FALSE(Keychain::read("korvessa.stream.key"));
    notices = SettingsSetAside::takeAll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].reason, Paths::StoredRead::Reason::tooLarge);
    EXPECT_EQ(std::filesystem::file_size(notices[0].keptAs), 300ull << 20);
    std::filesystem::remove(notices[0].keptAs);
}

// A private session bus with its own Secret Service, as a desktop session has.
class SecretServiceSession {
public:
    static bool available() { return test::haveProgram("dbus-daemon") && test::haveProgram("gnome-keyring-daemon"); }

    bool start() {
        // A bus that starts nothing by itself: with the desktop's service files it would start a
        // second, locked keyring the moment the store is first asked, racing the unlocked one.
        const auto config = std::filesystem::path(std::getenv("HOME")) / "session-bus.conf";
        if (!Paths::writeFileAtomically(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)"))
            return false;
        ChildProcess::Options bus;
        bus.arguments = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"};
        bus.pipeStderr = false;
        if (auto started = ChildProcess::spawn(bus)) busProcess_ = std::move(*started);
        if (!busProcess_) return false;
        std::string address;
        pollfd pfd {busProcess_->stdoutFd(), POLLIN, 0};
        while (address.find('\n') == std::string::npos && ::poll(&pfd, 1, 5000) > 0) {
            char chunk[256];
            const ssize_t n = ::read(busProcess_->stdoutFd(), chunk, sizeof chunk);
            if (n <= 0) break;
            address.append(chunk, static_cast<std::size_t>(n));
        }
        if (address.find('\n') == std::string::npos) return false;
        address.resize(address.find('\n'));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        ChildProcess::Options keyring;
        keyring.arguments = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"};
        keyring.pipeStdin = true;
        keyring.pipeStdout = keyring.pipeStderr = true;  // quiet; it says little
        keyring.environment = {"DBUS_SESSION_BUS_ADDRESS=" + address};
        if (auto started = ChildProcess::spawn(keyring)) keyringProcess_ = std::move(*started);
        if (!keyringProcess_) return false;
        const std::string password = "test-login\n";
        if (::write(keyringProcess_->stdinFd(), password.data(), password.size()) < 0) return false;
        keyringProcess_->closeStdin();
        // Ready once a write lands in the service: the login keyring is made and unlocked.
        return korvessa::test::eventually([&] {
            const bool landed = Keychain::store() == Keychain::Store::secretService && Keychain::write("korvessa.test.probe", "p") &&
                                contents(Keychain::fallbackFile()).find("korvessa.test.probe") == std::string::npos;
            Keychain::remove("korvessa.test.probe");
            return landed;
        }, 10s, korvessa::test::Waiting {100ms});
    }

private:
    std::unique_ptr<ChildProcess> busProcess_, keyringProcess_;
};

TEST(Keychain, UsesTheSecretServiceAndLeavesNoCopyInTheFile) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(Keychain::write("korvessa.stream.extra", "[{\"key\":\"old-file-copy\"}]"));

    if (!SecretServiceSession::available()) GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    SecretServiceSession session;
    ASSERT_TRUE(session.start()) << "the private Secret Service did not take a secret within 10 s";

    ASSERT_TRUE(Keychain::write("korvessa.stream.extra", "[{\"key\":\"in-the-service\"}]"));
    EXPECT_EQ(Keychain::read("korvessa.stream.extra"), "[{\"key\":\"in-the-service\"}]");
    EXPECT_EQ(contents(Keychain::fallbackFile()).find("old-file-copy"), std::string::npos);
    EXPECT_EQ(contents(Keychain::fallbackFile()).find("in-the-service"), std::string::npos);

    EXPECT_TRUE(Keychain::remove("korvessa.stream.extra"));
    EXPECT_FALSE(Keychain::read("korvessa.stream.extra"));
}

} // namespace
