// Installing the virtual audio device for the user: the unit runs what the tests run.

#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "Platform/Paths.hpp"
#include "Support/Sanitizers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace korvessa::test {
namespace {

namespace fs = std::filesystem;

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

TEST(KorvessaAudioInstallTest, TheUserUnitRunsTheModuleInItsOwnProcess) {
    EXPECT_TRUE(fs::is_regular_file(KorvessaAudioInstall::modulePath()));
    EXPECT_TRUE(fs::is_regular_file(KorvessaAudioInstall::configPath()));

    EXPECT_FALSE(KorvessaAudioInstall::isInstalled());
    const auto unit = KorvessaAudioInstall::installUserUnit();
    ASSERT_TRUE(unit);
    EXPECT_TRUE(KorvessaAudioInstall::isInstalled());
    EXPECT_EQ(*unit, fs::path(std::getenv("XDG_CONFIG_HOME")) / "systemd/user/korvessa-audio.service");
    std::string text;
    ASSERT_TRUE(Paths::readFile(*unit, text));
    std::vector<std::string> execStart, environment;
    bool bound = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ExecStart=", 0) == 0) execStart.push_back(line.substr(10));
        if (line.rfind("Environment=", 0) == 0) environment.push_back(line.substr(12));
        bound |= line == "BindsTo=pipewire.service";
    }
    const auto command = KorvessaAudioInstall::standaloneCommand();
    EXPECT_EQ(execStart, std::vector<std::string>{join(command.arguments)});
    EXPECT_EQ(environment, command.environment);
    EXPECT_TRUE(bound) << "the unit follows the user's daemon";
    std::vector<std::string> expected {"PIPEWIRE_MODULE_DIR=" + KorvessaAudioInstall::moduleSearchPath()};
    for (const auto& preload : sanitizerPreload()) expected.push_back(preload);
    EXPECT_EQ(command.environment, expected);
    EXPECT_EQ(KorvessaAudioInstall::moduleSearchPath().rfind(KorvessaAudioInstall::moduleDirectory().string() + ":", 0), 0u);
}

} // namespace
} // namespace korvessa::test
