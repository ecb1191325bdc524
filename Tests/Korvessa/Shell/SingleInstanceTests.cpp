#include "Korvessa/Shell/ProcessEntry.hpp"
#include "Korvessa/Shell/SingleInstance.hpp"
#include "Platform/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace korvessa {
namespace {

TEST(SingleInstance, HolderTextParsesOnlyA32BitDecimal) {
    const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
        {"1234", 1234},
        {"  1234 \n", 1234},
        {"+77", 77},
        {"-5", -5},
        {"12ab", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"1 2", std::nullopt},
        // Only the first 31 bytes count: the digits after them are cut off.
        {std::string(29, ' ') + "12345", 12},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SingleInstance::parseHolder(text), expected) << '"' << text << '"';
}

TEST(SingleInstance, LockPathIsPrivateAndNamesTheUser) {
    const auto path = SingleInstance::lockPath();
    EXPECT_EQ(path.parent_path(), Paths::runtimeDir());
    EXPECT_EQ(path.filename().string(), "com.quillamer.korvessa.main." + std::to_string(::getuid()) + ".lock");
}

TEST(SingleInstance, ClaimHoldsTheLockAndASecondClaimAsksTheHolderToShow) {
    ::unsetenv(SingleInstance::allowMultipleVariable);
    ASSERT_TRUE(SingleInstance::claim({}));
    EXPECT_TRUE(SingleInstance::holdsLock());
    std::ifstream lock(SingleInstance::lockPath());
    std::string text;
    std::getline(lock, text);
    EXPECT_EQ(text, std::to_string(::getpid()));

    // Someone listening where the running studio would.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = SingleInstance::socketPath().string();
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    // A second open file description cannot take the lock: this is the second launch.
    EXPECT_FALSE(SingleInstance::claim({}));
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char buffer[128] = {};
    const auto got = ::recv(peer, buffer, sizeof buffer - 1, 0);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
              std::string(SingleInstance::showNotification) + "\n");
    ::close(peer);
    ::close(listener);

    // Skipping the lock leaves the holder's file alone.
    EXPECT_TRUE(SingleInstance::claim(std::vector<std::string> {"--allow-multiple"}));
    ::setenv(SingleInstance::allowMultipleVariable, "1", 1);
    EXPECT_TRUE(SingleInstance::claim({}));
    for (const char* value : {"true", "01"}) {
        ::setenv(SingleInstance::allowMultipleVariable, value, 1);
        EXPECT_FALSE(SingleInstance::claim({})) << value;
    }
    ::unsetenv(SingleInstance::allowMultipleVariable);
    SingleInstance::releaseForTesting();
}

TEST(SingleInstance, ASymlinkedLockFileLeavesTheStudioUnprotected) {
    const auto path = SingleInstance::lockPath();
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/etc/hostname", path);
    EXPECT_TRUE(SingleInstance::claim({}));
    EXPECT_FALSE(SingleInstance::holdsLock());
    std::filesystem::remove(path);
}

TEST(ProcessEntry, RoleFromArgumentsAndProgramName) {
    using Role = ProcessEntry::Role;
    const std::vector<std::string> none, standby {"--standby"}, both {"--streamdeck-plugin", "--standby"},
        other {"--allow-multiple"};
    EXPECT_EQ(ProcessEntry::role(none, "korvessa-studio"), Role::studio);
    EXPECT_EQ(ProcessEntry::role(standby, "korvessa-studio"), Role::standby);
    EXPECT_EQ(ProcessEntry::role(both, "korvessa-studio"), Role::controlSurfacePlugin);
    EXPECT_EQ(ProcessEntry::role(other, ProcessEntry::standbyIdentifier), Role::standby);
    EXPECT_EQ(ProcessEntry::role(std::vector<std::string> {"--standbyx"}, "korvessa-studio"), Role::studio);
}

} // namespace
} // namespace korvessa
