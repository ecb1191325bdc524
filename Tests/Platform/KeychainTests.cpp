#include "Platform/Keychain.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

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
        busProcess_ = ChildProcess::spawn(bus);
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
        keyringProcess_ = ChildProcess::spawn(keyring);
        if (!keyringProcess_) return false;
        const std::string password = "test-login\n";
        if (::write(keyringProcess_->stdinFd(), password.data(), password.size()) < 0) return false;
        keyringProcess_->closeStdin();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Ready once a write lands in the service: the login keyring is made and unlocked.
        while (std::chrono::steady_clock::now() < deadline) {
            if (Keychain::store() == Keychain::Store::secretService && Keychain::write("korvessa.test.probe", "p") &&
                contents(Keychain::fallbackFile()).find("korvessa.test.probe") == std::string::npos) {
                Keychain::remove("korvessa.test.probe");
                return true;
            }
            Keychain::remove("korvessa.test.probe");
            std::this_thread::sleep_for(100ms);
        }
        return false;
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
