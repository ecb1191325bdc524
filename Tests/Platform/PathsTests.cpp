#include "Platform/FileLock.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

using namespace korvessa;
namespace fs = std::filesystem;

namespace {
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}
} // namespace

TEST(Paths, FoldersFollowXdgAndTheRuntimeFolderIsPrivate) {
    EXPECT_EQ(Paths::configDir(), fs::path(std::getenv("XDG_CONFIG_HOME")) / "korvessa");
    EXPECT_EQ(Paths::dataDir(), fs::path(std::getenv("XDG_DATA_HOME")) / "Korvessa");
    EXPECT_EQ(Paths::cacheDir(), fs::path(std::getenv("XDG_CACHE_HOME")) / "korvessa");
    const fs::path runtime = Paths::runtimeDir();
    EXPECT_EQ(runtime, fs::path(std::getenv("XDG_RUNTIME_DIR")) / "korvessa");
    EXPECT_EQ(modeOf(runtime), 0700u);
    for (const auto& dir : {Paths::configDir(), Paths::dataDir(), Paths::cacheDir()}) EXPECT_TRUE(fs::is_directory(dir));
}

TEST(Paths, ALooseRuntimeFolderIsTightenedAndASymlinkedOneRefused) {
    const fs::path base = test::makeTempDir("xdg-runtime");
    ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    ASSERT_EQ(::mkdir((base / "korvessa").c_str(), 0755), 0);
    EXPECT_EQ(Paths::runtimeDir(), base / "korvessa");
    EXPECT_EQ(modeOf(base / "korvessa"), 0700u);

    const fs::path other = test::makeTempDir("xdg-runtime-link");
    const fs::path elsewhere = test::makeTempDir("attacker-folder");
    fs::create_directory_symlink(elsewhere, other / "korvessa");
    ::setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    EXPECT_TRUE(Paths::runtimeDir().empty());
    EXPECT_FALSE(Paths::openRuntimeFile("korvessa-camera.bus", O_RDWR | O_CREAT));

    ::setenv("XDG_RUNTIME_DIR", (test::testRoot() / "runtime").c_str(), 1);
}

TEST(Paths, RuntimeFilesArePrivateAndNeverFollowASymlink) {
    UniqueFd fd = Paths::openRuntimeFile("korvessa-test.bus", O_RDWR | O_CREAT);
    ASSERT_TRUE(fd);
    EXPECT_EQ(modeOf(Paths::runtimeFilePath("korvessa-test.bus")), 0600u);

    const fs::path victim = test::makeTempDir("victim") / "important.txt";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, Paths::runtimeFilePath("korvessa-link.bus"));
    errno = 0;
    UniqueFd refused = Paths::openRuntimeFile("korvessa-link.bus", O_RDWR | O_CREAT | O_TRUNC);
    EXPECT_FALSE(refused);
    EXPECT_EQ(errno, ELOOP);
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST(Paths, OnlyBareFileNamesAreAccepted) {
    struct Case { const char* name; bool bare; };
    const Case cases[] = {{"pads.json", true},  {"a b.mov", true}, {"", false},          {".", false},
                          {"..", false},        {"../x", false},   {"dir/file", false},  {"/etc/passwd", false},
                          {"..hidden", true}};
    for (const auto& c : cases) EXPECT_EQ(Paths::isBareFileName(c.name), c.bare) << c.name;
    EXPECT_FALSE(Paths::isBareFileName(std::string(256, 'a')));
    EXPECT_FALSE(Paths::isBareFileName(std::string("a\0b", 3)));
    EXPECT_FALSE(Paths::openRuntimeFile("../escape", O_RDWR | O_CREAT));
}

TEST(Paths, InstalledMeansUnderUsrOptTheUsersOwnLocalFolderOrAFilledPrefix) {
    const struct {
        const char* program;
        const char* prefix;
    } cases[] = {
        {"/usr/bin/korvessa-studio", "/usr"},
        {"/usr/local/bin/korvessa-studio", "/usr/local"},
        {"/opt/korvessa/bin/korvessa-studio", "/opt/korvessa"},
        {"/home/ann/.local/bin/korvessa-studio", "/home/ann/.local"},
        {"/home/ann/.localised/bin/korvessa-studio", ""},
        {"/home/bob/.local/bin/korvessa-studio", ""},
        {"/home/ann/src/korvessa/build/bin/korvessa-studio", ""},
        {"/usr/lib/korvessa/korvessa-studio", ""},
        {"/tmp/bin/korvessa-studio", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallPlace::prefixOf(c.program, "/home/ann"), std::filesystem::path(c.prefix)) << c.program;
    EXPECT_EQ(InstallPlace::prefixOf("/home/ann/.local/bin/korvessa-studio", ""), std::filesystem::path());
    EXPECT_EQ(InstallPlace::prefix(), std::filesystem::path()) << "a test runs from the build tree";

    // Another prefix counts once an install filled it, not for a bare bin/ folder.
    const std::filesystem::path other = test::makeTempDir("prefix");
    std::filesystem::create_directories(other / "bin");
    EXPECT_EQ(InstallPlace::prefixOf(other / "bin" / "korvessa-studio", "/home/ann"), std::filesystem::path());
    std::filesystem::create_directories(other / "share" / "korvessa");
    EXPECT_EQ(InstallPlace::prefixOf(other / "bin" / "korvessa-studio", "/home/ann"), other);
}

TEST(FileLock, OnlyOneHolderAtATime) {
    const fs::path path = Paths::runtimeFilePath("instance.lock");
    auto first = FileLock::tryLock(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::tryLock(path));
    first.reset();
    EXPECT_TRUE(FileLock::tryLock(path));
}
