// The studio as a new user starts it: scripts/run installs the build into ~/.local and starts
// the installed studio on an X server with a PipeWire session; the installed studio brings up
// both virtual cameras and the virtual microphone and speaker by itself (here as its child
// processes: no systemd user manager runs), and they go with it.

#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// node.description of every node pw-dump lists.
std::set<std::string> nodeDescriptions(const test::PrivatePipeWire& session) {
    std::set<std::string> found;
    const auto dump = session.dump();
    if (!dump || !dump->is_array()) return found;
    for (const auto& object : *dump) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto info = object.value("info", nlohmann::json::object());
        if (!info.is_object()) continue;
        const auto props = info.value("props", nlohmann::json::object());
        if (props.is_object()) found.insert(props.value("node.description", ""));
    }
    return found;
}

TEST(InstalledStudio, ScriptsRunInstallsItAndItBringsUpEveryVirtualDevice) {
    for (const char* program : {"Xvfb", "pipewire", "wireplumber", "pw-dump", "cmake"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is missing";
    const fs::path home = test::makeTempDir("home");
    const fs::path prefix = home / ".local";

    test::XvfbServer display;
    ASSERT_TRUE(display.running());
    test::PrivatePipeWire session;
    ASSERT_EQ(session.start(), "");

    const std::vector<std::string> environment {
        "HOME=" + home.string(),
        "KORVESSA_RUN_NO_BUILD=1",
        "KORVESSA_BUILD_DIR=" + test::binaryDir().string(),
        "DISPLAY=" + display.display(),
        "QT_QPA_PLATFORM=xcb",
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_STATE_HOME=" + (home / ".local/state").string(),
    };
    auto run = session.spawn({(test::sourceDir() / "scripts" / "run").string()}, environment);
    ASSERT_TRUE(run);

    const std::set<std::string> wanted {"Korvessa Virtual Camera", "Korvessa Vertical Camera",
                                        VirtualAudioDevices::kMicrophoneName, VirtualAudioDevices::kSpeakerName};
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (std::chrono::steady_clock::now() < deadline && run->isRunning()) {
        seen = nodeDescriptions(session);
        if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end())) break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(run->isRunning()) << "scripts/run ended early";
    for (const std::string& name : wanted) EXPECT_TRUE(seen.count(name)) << name << " is not listed";

    // What the install put in place, with the unit naming the installed module's folder.
    for (const char* file : {"bin/korvessa-studio", "bin/korvessa-camera", "bin/korvessa-dicom-worker", "bin/korvessa-shader-check",
                             "lib/korvessa/pipewire-0.3/libpipewire-module-korvessa-audio.so",
                             "lib/systemd/user/korvessa-camera.service", "share/korvessa/audio/korvessa-audio.conf",
                             "share/korvessa/audio/60-korvessa-audio.conf", "share/applications/korvessa-studio.desktop",
                             "share/icons/hicolor/scalable/apps/korvessa-studio.svg"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    const std::string unit = readText(prefix / "share/korvessa/audio/korvessa-audio.service");
    EXPECT_NE(unit.find("PIPEWIRE_MODULE_DIR=" + (prefix / "lib/korvessa/pipewire-0.3").string()), std::string::npos) << unit;
    EXPECT_NE(unit.find((prefix / "share/korvessa/audio/korvessa-audio.conf").string()), std::string::npos) << unit;

    // The devices run as the studio's children: they go when it quits.
    run->stop(std::chrono::milliseconds(15000));
    std::set<std::string> after;
    const auto gone = std::chrono::steady_clock::now() + 20s;
    do {
        after = nodeDescriptions(session);
        if (!after.count(VirtualAudioDevices::kMicrophoneName) && !after.count("Korvessa Virtual Camera")) break;
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < gone);
    EXPECT_FALSE(after.count(VirtualAudioDevices::kMicrophoneName));
    EXPECT_FALSE(after.count("Korvessa Virtual Camera"));
}

} // namespace
} // namespace korvessa
