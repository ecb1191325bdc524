// The studio as a new user starts it: scripts/run installs the build into ~/.local and starts
// the installed studio on an X server with a PipeWire session; the installed studio brings up
// both virtual cameras and the virtual microphone and speaker by itself (here as its child
// processes: no systemd user manager runs), and they go with it.

#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Platform/ProcessorUse.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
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

// node.description of every node pw-dump lists, once per node.
std::multiset<std::string> nodeDescriptions(const test::PrivatePipeWire& session) {
    std::multiset<std::string> found;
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

std::string commandLine(pid_t pid) {
    std::string text = readText("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// The child of `parent` whose program file is named `name`.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream stat(readText(entry.path() / "stat"));
        std::string pid, comm, state;
        long ppid = 0;
        // comm is in parentheses and a studio's has no spaces.
        if (!(stat >> pid >> comm >> state >> ppid) || ppid != parent) continue;
        if (fs::read_symlink(entry.path() / "exe", ec).filename() == name) return static_cast<pid_t>(std::stol(id));
    }
    return std::nullopt;
}

// Processes whose environment names `home` as HOME: what the studio under test started.
std::vector<pid_t> processesWithHome(const fs::path& home) {
    std::vector<pid_t> found;
    const std::string wanted = "HOME=" + home.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environ = readText(entry.path() / "environ");
        std::size_t start = 0;
        while (start < environ.size()) {
            const std::size_t end = std::min(environ.find('\0', start), environ.size());
            if (environ.compare(start, end - start, wanted) == 0) {
                // A zombie has no environment left, so one listed here still runs.
                found.push_back(static_cast<pid_t>(std::stol(id)));
                break;
            }
            start = end + 1;
        }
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
    const std::set<std::string> wanted {"Korvessa Virtual Camera", "Korvessa Vertical Camera",
                                        VirtualAudioDevices::kMicrophoneName, VirtualAudioDevices::kSpeakerName};
    // Starts scripts/run and waits for every device; the names it saw. Its terminal, both
    // streams, is kept in files.
    const fs::path terminal = test::makeTempDir("terminal");
    auto launch = [&](std::unique_ptr<ChildProcess>& run) {
        run = session.spawn({"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>\"$2\"", (test::sourceDir() / "scripts" / "run").string(),
                             (terminal / "out").string(), (terminal / "err").string()},
                            environment);
        std::multiset<std::string> seen;
        if (!run) return seen;
        // What was seen is checked by the caller, name by name.
        (void)test::eventually(
            [&] {
                if (!run->isRunning()) return true;
                seen = nodeDescriptions(session);
                return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& name) { return seen.count(name) > 0; });
            },
            150s, test::Waiting(500ms));
        return seen;
    };
    // The studio runs in this test's session, whose level it raises for its life.
    const std::optional<int> sessionLevel = sessionGroupLevel();
    std::unique_ptr<ChildProcess> run;
    std::multiset<std::string> seen = launch(run);
    ASSERT_TRUE(run && run->isRunning()) << "scripts/run ended early";
    for (const std::string& name : wanted) EXPECT_TRUE(seen.count(name)) << name << " is not listed";

    // The terminal holds the script's own lines and, once, that the studio is ready with its
    // devices; what the studio and its page helpers print went to the trace.
    (void)test::eventually([&] { return readText(terminal / "out").find("run: ready: ") != std::string::npos; }, 90s,
                           test::Waiting(250ms));
    const std::string out = readText(terminal / "out"), err = readText(terminal / "err");
    const auto ready = out.find("run: ready: ");
    ASSERT_NE(ready, std::string::npos) << out << err;
    const std::string readyLine = out.substr(ready, out.find('\n', ready) - ready);
    for (const std::string& name : wanted) EXPECT_NE(readyLine.find(name), std::string::npos) << readyLine;
    std::istringstream lines(out + err);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        EXPECT_TRUE(line.starts_with("run: ")) << "not the run script's: " << line;
    }

    // What the install put in place, with the unit naming the installed module's folder.
    for (const char* file : {"bin/korvessa-studio", "bin/korvessa-camera", "bin/korvessa-dicom-worker", "bin/korvessa-shader-check",
                             "lib/korvessa/pipewire-0.3/libpipewire-module-korvessa-audio.so",
                             "lib/korvessa-studio/libkorvessa-web-engine.so",
                             "lib/systemd/user/korvessa-camera.service", "share/korvessa/audio/korvessa-audio.conf",
                             "share/korvessa/audio/60-korvessa-audio.conf", "share/applications/korvessa-studio.desktop",
                             "share/icons/hicolor/scalable/apps/korvessa-studio.svg",
                             "share/korvessa/camera/korvessa-camera-policy.lua", "share/korvessa/camera/60-korvessa-camera.lua",
                             "share/korvessa/camera/60-korvessa-camera.conf"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    // The camera service came with the session's policy for its readers, in the user's settings.
    for (const char* file : {"wireplumber/scripts/korvessa-camera-policy.lua", "wireplumber/policy.lua.d/60-korvessa-camera.lua",
                             "pipewire/client.conf.d/60-korvessa-camera.conf"})
        EXPECT_TRUE(fs::is_regular_file(home / ".config" / file)) << file;
    const std::string unit = readText(prefix / "share/korvessa/audio/korvessa-audio.service");
    EXPECT_NE(unit.find("PIPEWIRE_MODULE_DIR=" + (prefix / "lib/korvessa/pipewire-0.3").string()), std::string::npos) << unit;
    EXPECT_NE(unit.find((prefix / "share/korvessa/audio/korvessa-audio.conf").string()), std::string::npos) << unit;

    // Killed, the studio takes every process it started along (devices, camera service, page
    // helpers), and the next launch brings up one of each device again.
    const auto studio = childNamed(run->pid(), "korvessa-studio");
    ASSERT_TRUE(studio) << "no studio process under scripts/run";
    // Its software renderer draws with two threads a core, so that a thread preempted on a busy
    // machine does not hold the frame.
    const int wantedThreads = softwareRendererThreads(usableCores());
    int threads = 0;
    (void)test::eventually(
        [&] {
            threads = test::softwareRendererThreads(*studio);
            return threads == wantedThreads;
        },
        20s, test::Waiting(250ms));
    EXPECT_EQ(threads, wantedThreads);
    // One renderer, the program's: the window system's OpenGL brings up none of its own.
    EXPECT_EQ(test::softwareRenderers(*studio), 1);
    // They draw the program at the window thread's level: painting the window never goes ahead.
    const int windowLevel = test::threadLevel(*studio);
    for (const auto& [tid, level] : test::softwareRendererLevels(*studio)) EXPECT_EQ(level, windowLevel) << "drawing thread " << tid;
    // With no page to show, the browser engine's libraries are not in its memory: they open with
    // the first page.
    const std::string maps = readText("/proc/" + std::to_string(*studio) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libQt6WebEngine"), std::string::npos) << "the idle studio holds the browser engine";
    // And where the machine first shares its time between sessions, the studio's session has
    // that level too, or the whole studio gets no more than a busy program in another terminal.
    if (windowLevel < 0 && sessionGroupsShareTime()) {
        EXPECT_EQ(sessionGroupLevel(*studio), windowLevel);
    }
    ASSERT_EQ(::kill(*studio, SIGKILL), 0);
    ASSERT_TRUE(run->waitFor(30s));
    std::vector<pid_t> left;
    (void)test::eventually(
        [&] {
            left = processesWithHome(home);
            return left.empty();
        },
        30s, test::Waiting(250ms));
    for (pid_t pid : left) ADD_FAILURE() << "the killed studio left " << commandLine(pid) << " running";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    EXPECT_TRUE(test::eventually([&] { return sessionGroupLevel() == sessionLevel; }, 10s, test::Waiting(100ms)))
        << "the killed studio left its session raised";
    seen = launch(run);
    ASSERT_TRUE(run && run->isRunning()) << "scripts/run ended early after the kill";
    // A device's node appears in steps: wait a little for a double that may follow.
    std::this_thread::sleep_for(2s);
    seen = nodeDescriptions(session);
    for (const std::string& name : wanted) EXPECT_EQ(seen.count(name), 1u) << name << " after a relaunch";

    // The devices run as the studio's children: they go when it quits.
    run->stop(std::chrono::milliseconds(15000));
    std::multiset<std::string> after;
    (void)test::eventually(
        [&] {
            after = nodeDescriptions(session);
            return !after.count(VirtualAudioDevices::kMicrophoneName) && !after.count("Korvessa Virtual Camera");
        },
        20s, test::Waiting(250ms));
    EXPECT_FALSE(after.count(VirtualAudioDevices::kMicrophoneName));
    EXPECT_FALSE(after.count("Korvessa Virtual Camera"));
    EXPECT_TRUE(test::eventually([&] { return sessionGroupLevel() == sessionLevel; }, 10s, test::Waiting(100ms)))
        << "the studio that quit left its session raised";
}

} // namespace
} // namespace korvessa
