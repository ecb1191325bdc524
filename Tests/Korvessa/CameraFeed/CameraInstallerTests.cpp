// The camera service installer: its automatic decisions against a scripted systemctl (no user
// service manager runs here), the unit file it writes checked by systemd-analyze, and without
// systemd the real service started from the bundle.

#include "KorvessaCore/Localisation/L10n.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "Korvessa/CameraFeed/CameraSink.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SessionPolicy.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;
namespace fs = std::filesystem;
using Installer = CameraExtensionInstaller;

namespace {

// What systemctl and pw-dump answer, and every command asked of them.
struct ScriptedSystem {
    // When false, each command but pw-dump fails the way systemctl does with no user bus to talk
    // to.
    bool systemd = true;
    bool showFails = false;
    bool restartFails = false;
    std::string loadState = "not-found";
    std::string unitFileState = "enabled";
    // Empty means the show answer carries a blank FragmentPath, so there is no unit file to read a
    // build from.
    std::optional<int> installedBuild;
    // The unit file that the show answer points to. It is rewritten on each show while
    // installedBuild is set, so a test changes the installed build by setting the number, not by
    // editing the file.
    fs::path fragment;
    std::string pwDump = "[]";
    // Holds failed commands and pw-dump too. A test that plays a second launch clears it, so that
    // restarts() counts from zero again.
    std::vector<std::vector<std::string>> calls;

    // Takes the verb from argv[2], after the program and one more argument, and needs a non-empty
    // argv. A command that no branch knows succeeds with empty output.
    std::optional<ChildProcess::Result> operator()(const std::vector<std::string>& argv) {
        calls.push_back(argv);
        ChildProcess::Result r;
        r.status = 0;
        if (argv[0] == "pw-dump") {
            r.out = pwDump;
        } else if (!systemd) {
            // This branch comes after the pw-dump one, so the list of PipeWire nodes can still be
            // answered when there is no service manager.
            r.status = 1;
            r.err = "Failed to connect to bus: No medium found";
        } else if (argv.size() > 2 && argv[2] == "show") {
            if (showFails) {
                r.status = 1;
                r.err = "Failed to get properties";
            } else {
                // The temporary stream is closed at the end of this statement, so the file is
                // complete before the caller learns its path. With 41 it holds
                // "X-Korvessa-Build=41" under [Unit].
                if (installedBuild) std::ofstream(fragment) << "[Unit]\nX-Korvessa-Build=" << *installedBuild << "\n";
                r.out = "LoadState=" + loadState + "\nUnitFileState=" + unitFileState + "\nActiveState=active\nFragmentPath=" +
                        (installedBuild ? fragment.string() : std::string()) + "\n";
            }
        } else if (argv.size() > 2 && argv[2] == "restart" && restartFails) {
            // loadState stays as it was, so a show after a failed restart gives the same answer as
            // before it.
            r.status = 1;
            r.err = "Job for korvessa-camera.service failed.";
        } else if (argv.size() > 2 && argv[2] == "restart") {
            // installedBuild is left alone: a show after an update still reports the old build,
            // which OnlyTheFirstAnswerOfARunDecides relies on.
            loadState = "loaded";  // installed from now on
        }
        return r;
    }
    // Counts attempts, failed ones included, so a retry shows up here whether or not it worked.
    int restarts() const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.size() > 2 && c[2] == "restart"; }));
    }
};

// Installers made here call back into the fixture through env.run and the status connections, so
// they must not outlive it. Tests keep them as locals, which are gone before the fixture's
// members.
class InstallerTest : public ::testing::Test {
protected:
    // The session the studio starts for itself when there is none, with the readers' policy in
    // its settings from the start (as scripts/run starts it); none (the failure recorded) when it
    // does not start.
    static std::unique_ptr<test::PrivatePipeWire> sessionWithReadersPolicy(const Installer::Environment& env) {
        test::PrivatePipeWire::Options options;
        // The session and the installer share one config home, so programs in this session read
        // the same rule files that the install writes.
        options.configHome = env.configHome;
        if (!SessionPolicy::install(options.configHome)) {
            ADD_FAILURE() << "the readers' policy was not installed";
            return nullptr;
        }
        // Built after the policy is in place, because the session's programs read their settings
        // when they start.
        auto pipewire = std::make_unique<test::PrivatePipeWire>(options);
        const std::string error = pipewire->start();
        // Whether the session runs is what decides; the text from start() serves as the failure
        // message.
        if (!pipewire->running()) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return pipewire;
    }
    void SetUp() override {
        // The test thread plays the main thread: settle() drains the main queue from it, and the
        // status reports arrive there.
        DispatchQueue::bindMainThread();
        bundle = test::makeTempDir("bundle");
        // A stub is enough for the scripted tests, which start nothing, but it has to exist:
        // without a program in the bundle nothing is installed.
        std::ofstream(bundle / Installer::programName) << "#!/bin/sh\nexit 0\n";
        ::chmod((bundle / Installer::programName).c_str(), 0755);
        // Kept apart from userUnits, so the file the script reports as installed is not the one
        // the installer writes.
        system.fragment = test::makeTempDir("units") / Installer::unitName;
        userUnits = test::makeTempDir("user-units");
        configHome = test::makeTempDir("config");
    }
    // Two calls within a test share the bundle, unit folder and config home, so a second installer
    // acts as the next launch of the studio, or of a newer one when build is higher. The socket
    // path is new each time and nothing exists there.
    Installer::Environment environment(int build) {
        Installer::Environment env;
        env.bundleDir = bundle;
        env.unitTemplates = {test::binaryDir() / "Sources/KorvessaCamera/korvessa-camera.service"};
        env.userUnitDir = userUnits;
        env.configHome = configHome;
        env.build = build;
        env.socket = test::makeTempDir("socket") / "none.sock";
        env.run = [this](const std::vector<std::string>& argv) { return system(argv); };
        return env;
    }
    // The studio's own places and the service just built, where no systemd user manager runs.
    Installer::Environment bundledWithoutSystemd() {
        // Places not replaced below, such as the config home and the socket, stay the standard
        // ones. The service started from the bundle and the test must agree on them.
        Installer::Environment env = Installer::Environment::standard();
        env.bundleDir = test::binaryDir() / "bin";
        env.unitTemplates = {test::binaryDir() / "Sources/KorvessaCamera/korvessa-camera.service"};
        env.build = 42;
        env.run = [this](const std::vector<std::string>& argv) {
            // Set on each command, so the script refuses systemctl here whatever its field held
            // before.
            system.systemd = false;
            return system(argv);
        };
        return env;
    }
    // Asks the system and lets every answer and what follows from it arrive.
    void run(Installer& installer) {
        installer.refresh();
        settle(installer);
    }
    // A void member because ASSERT_* and GTEST_SKIP return from the function they stand in. The
    // two tests that call it do nothing afterwards, so an early return ends them as well.
    void readerThroughARestart(bool readsTheRule);
    void settle(Installer& installer) {
        // One round is not enough: an answer handled on the main queue can start more work, whose
        // result comes back to the main queue in turn. An install goes from the show answer to the
        // activation, its outcome and a fresh look at the service; six rounds leave room for that
        // chain.
        for (int i = 0; i < 6; ++i) {
            installer.settle();
            DispatchQueue::main().drain();
        }
    }
    // The flag is set before the first refresh, since the first answer is what the automatic
    // decision is made on. Reports from all installers of a test land in the same statuses list.
    std::unique_ptr<Installer> make(int build, bool automatic = true) {
        auto installer = std::make_unique<Installer>(environment(build));
        installer->installsAutomatically = automatic;
        links += installer->onStatus.connect([this](const std::string& text) { statuses.push_back(text); });
        return installer;
    }

    fs::path bundle, userUnits, configHome;
    ScriptedSystem system;
    // In order of arrival. Tests check by index, so they clear it before each part they look at.
    std::vector<std::string> statuses;
    Connections links;  // the installers' status reports
};

TEST_F(InstallerTest, InstallsOrUpdatesOnlyWhenTheBundledBuildIsNewer) {
    // The bundled build is 42 in each row. A masked unit does not count as installed, so its row
    // expects "Installing" even though build 41 can be read; a loaded unit without a readable
    // build is left alone.
    const struct {
        const char* name;
        bool automatic;
        std::string loadState;
        std::optional<int> installed;
        const char* status;  // null: nothing happens
    } cases[] = {
        {"outside the installed place", false, "not-found", std::nullopt, nullptr},
        {"not installed", true, "not-found", std::nullopt, "Installing Korvessa Virtual Camera…"},
        {"older build", true, "loaded", 41, "Updating Korvessa Virtual Camera…"},
        {"same build", true, "loaded", 42, nullptr},
        {"newer build", true, "loaded", 43, nullptr},
        {"no build number", true, "loaded", std::nullopt, nullptr},
        {"only masked", true, "masked", 41, "Installing Korvessa Virtual Camera…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset drops the recorded calls and the fragment path too, so the path has to be set
        // again before the first show.
        system = {};
        system.fragment = bundle / Installer::unitName;
        system.loadState = c.loadState;
        system.installedBuild = c.installed;
        statuses.clear();
        auto installer = make(42, c.automatic);
        run(*installer);
        if (!c.status) {
            EXPECT_TRUE(statuses.empty());
            EXPECT_EQ(system.restarts(), 0);
            // The flag follows the load state even when nothing is started: false for "not-found",
            // true for the loaded rows.
            EXPECT_EQ(installer->installed, c.loadState == "loaded");
            continue;
        }
        // The first two reports are fixed; later ones are allowed.
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses[0], c.status);
        EXPECT_EQ(statuses[1], "Korvessa Virtual Camera is installed. Choose it as the camera in your video app.");
        EXPECT_EQ(system.restarts(), 1) << "one activation";
        EXPECT_TRUE(installer->installed) << "the answer after the activation";
    }
}

TEST_F(InstallerTest, AFailedPropertiesRequestClearsTheFlagsAndInstalls) {
    system.showFails = true;
    auto installer = make(42);
    // Set by hand so that clearing them can be seen; a new installer's own values might pass
    // unnoticed.
    installer->installed = installer->enabled = true;
    installer->installedBuild = 40;
    int changes = 0;
    const Connection changeLink = installer->onChange.connect([&] { ++changes; });
    // One round by hand instead of run(): the checks below look at the state right after the
    // failed answer, before the rounds that finish the activation, and exactly one change is
    // expected by then.
    installer->refresh();
    installer->settle();
    DispatchQueue::main().drain();
    EXPECT_FALSE(installer->installed);
    EXPECT_FALSE(installer->installedBuild);
    EXPECT_EQ(changes, 1);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], "Installing Korvessa Virtual Camera…");
    settle(*installer);
    EXPECT_EQ(system.restarts(), 1);
}

TEST_F(InstallerTest, AFailedActivationIsNotRetriedForTheSameBuild) {
    system.restartFails = true;
    {
        auto installer = make(42);
        run(*installer);
        ASSERT_EQ(statuses.size(), 2u);
        // What systemctl said goes to the log, not to the user.
        EXPECT_EQ(statuses[1], "The camera extension could not be installed. The service manager could not set up the camera service.");
        // Kept in the user defaults, so it outlives this installer, which is destroyed at the end
        // of the block. The next one learns from it that build 42 has failed.
        EXPECT_EQ(UserDefaults::standard().integer(Installer::failedBuildKey), 42);
    }
    system.calls.clear();
    statuses.clear();
    // The script still says "not-found", so an install would be due; the stored 42 is what holds
    // it back. The temporary installer lives until run() has returned.
    run(*make(42));  // the next launch
    EXPECT_EQ(system.restarts(), 0);
    EXPECT_TRUE(statuses.empty());
    system.restartFails = false;
    // 43 differs from the recorded 42, so the failure does not count against it. The restart now
    // succeeds and the record is removed.
    run(*make(43));  // a newer bundle tries again
    EXPECT_EQ(system.restarts(), 1);
    EXPECT_FALSE(UserDefaults::standard().contains(Installer::failedBuildKey)) << "removed once an activation finished";
}

TEST_F(InstallerTest, OnlyTheFirstAnswerOfARunDecides) {
    system.loadState = "loaded";
    system.installedBuild = 41;
    auto installer = make(42);
    run(*installer);
    EXPECT_EQ(system.restarts(), 1);
    // The script writes 41 into the unit again, so comparing 41 with 42 alone would start another
    // update. The decision already made in this run prevents it.
    run(*installer);  // still 41 by the script: no second automatic update
    EXPECT_EQ(system.restarts(), 1);
    EXPECT_TRUE(installer->autoChecked);
}

TEST_F(InstallerTest, ReregistersOncePerBuildWhileTheCameraIsUnlisted) {
    system.loadState = "loaded";
    system.installedBuild = 42;
    // Automatic installs are off, so a restart here can come only from registering again.
    auto installer = make(42, false);
    run(*installer);
    ASSERT_TRUE(installer->installed && installer->enabled);
    EXPECT_TRUE(installer->reactivateIfUnlisted());
    EXPECT_EQ(statuses.back(), "The system does not list Korvessa Virtual Camera yet. Registering it again…");
    // Lets the activation finish first, so the refusal below is not due to one still in progress.
    settle(*installer);
    EXPECT_FALSE(installer->reactivateIfUnlisted()) << "an activation was started in this run";

    // A new installer has started nothing itself, so its refusal has to come from the mark stored
    // by the previous one.
    auto next = make(42, false);  // the next launch
    run(*next);
    EXPECT_FALSE(next->reactivateIfUnlisted()) << "one attempt per build";
    // The first match is by the node's description; the second list further down has no
    // description and leaves only the device identifier to go by.
    system.pwDump = R"([{"info": {"props": {"media.class": "Video/Source", "node.description": "Korvessa Virtual Camera"}}}])";
    EXPECT_TRUE(next->listedBySystem());
    EXPECT_FALSE(next->reactivateIfUnlisted());
    EXPECT_FALSE(UserDefaults::standard().contains(Installer::relistKey)) << "seen listed: the mark goes";
    system.pwDump = R"([{"info": {"props": {"media.class": "Video/Source",
                        "korvessa.camera.device": "8f3e2a10-6c4b-4e1a-9d27-0a5b1c8e4f21"}}}])";
    EXPECT_TRUE(next->listedBySystem()) << "found by identifier, whatever its letter case";
    system.pwDump = "[]";
    // The mark went when the camera was seen, and this installer has not started an activation
    // yet, so the same build may try once more.
    EXPECT_TRUE(next->reactivateIfUnlisted());
}

TEST_F(InstallerTest, TheInstalledUnitStartsTheBundledProgramAndCarriesTheBuild) {
    auto installer = make(42);
    run(*installer);
    // The readers' policy goes with it, as bundled, where WirePlumber and PipeWire's clients read it.
    for (const auto& [from, to] : {std::pair {SessionPolicy::scriptName, SessionPolicy::scriptTarget(configHome)},
                                   std::pair {SessionPolicy::dropInName, SessionPolicy::dropInTarget(configHome)},
                                   std::pair {SessionPolicy::clientRuleName, SessionPolicy::clientRuleTarget(configHome)}}) {
        // The installed copies must equal the bundled files byte for byte.
        std::string bundled, installed;
        ASSERT_TRUE(Paths::readFile(SessionPolicy::sourceFolder() / from, bundled)) << from;
        ASSERT_TRUE(Paths::readFile(to, installed)) << to;
        EXPECT_EQ(installed, bundled) << to;
    }
    std::string unit;
    const fs::path written = userUnits / Installer::unitName;
    ASSERT_TRUE(Paths::readFile(written, unit));
    // Reads the number back with the parser that the installer offers for unit files, so writing
    // and reading are checked against each other.
    EXPECT_EQ(Installer::buildOf(unit), 42);
    EXPECT_NE(unit.find("ExecStart=\"" + (bundle / Installer::programName).string() + "\""), std::string::npos) << unit;
    // The whole value has to be a number: "4x2" gives no build rather than 4.
    EXPECT_EQ(Installer::buildOf("[Unit]\nX-Korvessa-Build=4x2\n"), std::nullopt);
    // The build line goes straight under [Unit] and the old command is replaced. The quotes keep
    // "/a b" one word, and % is doubled because systemd expands specifiers such as %c in unit
    // files.
    EXPECT_EQ(Installer::unitText("[Service]\nExecStart=/old\n", "/a b/%c", 7),
              "[Unit]\nX-Korvessa-Build=7\n[Service]\nExecStart=\"/a b/%%c\"\n");
    // Placed after the other checks, so they have run even where the tool is missing.
    if (!test::haveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is needed";
    // Run directly and not through env.run, whose script would answer success to any command it
    // does not know.
    const auto result = ChildProcess::run({"systemd-analyze", "verify", written.string()}, {}, std::chrono::seconds(30));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->out << result->err;
}

TEST_F(InstallerTest, WithoutSystemdTheBundledServiceIsStartedAndCountsAsInstalled) {
    Installer::Environment env = bundledWithoutSystemd();
    Installer installer(env);
    installer.installsAutomatically = true;
    links += installer.onStatus.connect([this](const std::string& text) { statuses.push_back(text); });
    run(installer);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Installing Korvessa Virtual Camera…");
    EXPECT_EQ(statuses[1], "Korvessa Virtual Camera is installed. Choose it as the camera in your video app.");
    // env.socket was left at its standard value, so the real service is looked for at the standard
    // path.
    EXPECT_TRUE(fs::exists(SinkProtocol::socketPath())) << "the service runs";
    EXPECT_TRUE(installer.installed);
    EXPECT_TRUE(installer.enabled);
    // The service manager gives no unit to read a build from here; 42 is the build set in the
    // environment.
    EXPECT_EQ(installer.installedBuild, 42);
}

namespace {

// Our child processes that run `program` (their /proc names are cut at 15 characters).
std::vector<pid_t> childrenNamed(const std::string& program) {
    std::vector<pid_t> found;
    // Entries that are not processes fail to open or to parse and are skipped. /proc/self is our
    // own process, whose parent is someone else, so it does not match.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string pid, name;
        char state = 0;
        pid_t parent = 0;
        // The stat line starts with pid, (name), state and parent pid. The name is read as one
        // word, so a process such as "(tmux: server)" breaks the parse of the parent and is passed
        // over; the program looked for must have no space in its name.
        if (!(in >> pid >> name >> state >> parent)) continue;
        // A killed child that has not been waited for still has its entry, so a zombie is counted
        // here too.
        if (parent == ::getpid() && name == "(" + program.substr(0, 15) + ")") found.push_back(std::stoi(pid));
    }
    return found;
}

// The state letter from /proc, such as Z for a zombie, or 0 when the process has no entry any
// more.
char stateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string skip;
    char state = 0;
    if (!(in >> skip >> skip >> state)) return 0;
    return state;
}

} // namespace

TEST_F(InstallerTest, WithoutSystemdAKilledServiceIsReapedStartedAgainAndTheLossAndReturnAreSaid) {
    Installer::Environment env = bundledWithoutSystemd();
    Installer installer(env);
    installer.installsAutomatically = true;
    links += installer.onStatus.connect([this](const std::string& text) { statuses.push_back(text); });
    run(installer);
    ASSERT_TRUE(installer.installed);
    const auto first = childrenNamed(Installer::programName);
    ASSERT_EQ(first.size(), 1u);

    // Cleared before the kill, so whatever said() finds was reported after it.
    statuses.clear();
    // Taken before the kill, so the measured time includes noticing the loss as well as starting
    // the service again.
    const auto killed = std::chrono::steady_clock::now();
    ::kill(first[0], SIGKILL);
    // Compares with the localised text, so the check holds in whatever language the tests run.
    const auto said = [&](const char* key) { return std::find(statuses.begin(), statuses.end(), L10n::t(key)) != statuses.end(); };
    // Waiting has to drain the main queue, since the reports are delivered there. The twenty
    // seconds only bound the wait; the real limit is the five seconds checked below.
    DispatchQueue::main().drainUntil([&] { return said("helper.camera.back"); }, std::chrono::seconds(20));
    const auto back = std::chrono::steady_clock::now() - killed;
    EXPECT_TRUE(said("helper.camera.lost"));
    ASSERT_TRUE(said("helper.camera.back"));
    EXPECT_LT(back, std::chrono::seconds(5)) << "back within five seconds";
    EXPECT_EQ(stateOf(first[0]), 0) << "the killed service was reaped, not left a zombie";
    const auto again = childrenNamed(Installer::programName);
    // Exactly one, so neither a second copy nor an unreaped child is left beside the new service.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], first[0]);
    settle(installer);
    EXPECT_TRUE(installer.installed) << "it answers again";
}

// A video app reads the main camera of the installed studio (no systemd) while the program goes
// to it; the camera service is killed and the studio's supervisor brings it back. An app that
// reads the client rule the install wrote, never reopened, gets pictures again soon after; one
// that does not (another home, a sandbox) stops when its stream pauses, and is told so with an
// error it can act on rather than left waiting.
void InstallerTest::readerThroughARestart(bool readsTheRule) {
    for (const char* program : {"pipewire", "wireplumber", "gst-launch-1.0"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is needed";
    Installer::Environment env = bundledWithoutSystemd();
    // The session comes before the installer, so the service finds it running when it starts, and
    // as the earlier local it is destroyed after the installer and the sink.
    const auto session = sessionWithReadersPolicy(env);
    ASSERT_TRUE(session);
    test::PrivatePipeWire& pipewire = *session;
    Installer installer(env);
    installer.installsAutomatically = true;
    links += installer.onStatus.connect([this](const std::string& text) { statuses.push_back(text); });
    run(installer);
    ASSERT_TRUE(installer.installed);

    // The studio on air.
    CameraSink sink(FrameBus::Channel::main, env.socket);
    sink.open();
    PixelBuffer program = PixelBuffer::create(640, 360, PixelFormat::bgra, kPixelRowAlignment, true);
    // About 30 frames a second, sent straight through the restart without a pause. Declared after
    // the sink: if an ASSERT returns early, the jthread is stopped and joined before the sink it
    // uses is destroyed.
    std::jthread studio([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            sink.send(program);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    const fs::path log = test::makeTempDir("reader") / "reader.log";
    std::vector<std::string> readerEnvironment;
    // With an empty config home of its own, the reader does not find the client rule that the
    // install wrote.
    if (!readsTheRule) readerEnvironment.push_back("XDG_CONFIG_HOME=" + test::makeTempDir("elsewhere").string());
    // The camera's name and the log path go in as $0 and $1, so spaces in them need no extra
    // quoting. exec puts gst-launch in the shell's place, so isRunning() and stop() act on the
    // reader itself. With -v and silent=false, fakesink reports each buffer it gets.
    auto reader = pipewire.spawn({"sh", "-c", "exec gst-launch-1.0 -v pipewiresrc target-object=\"$0\" ! videoconvert ! fakesink silent=false >\"$1\" 2>&1",
                                  std::string(FrameBus::deviceName(FrameBus::Channel::main)), log.string()},
                                 readerEnvironment);
    ASSERT_TRUE(reader);
    // fakesink's line for a buffer contains "chain", so the number of times it occurs in the log
    // is the number of pictures so far. A log that cannot be read yet counts as none.
    const auto pictures = [&] {
        std::string text;
        Paths::readFile(log, text);
        std::size_t count = 0;
        for (auto at = text.find("chain"); at != std::string::npos; at = text.find("chain", at + 1)) ++count;
        return count;
    };
    // Drains the main queue between checks, because the reports that some conditions wait for
    // arrive there. The condition is checked once more at the end, so one that comes true right at
    // the deadline still counts.
    const auto waitFor = [](const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!condition() && std::chrono::steady_clock::now() < until) {
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    };
    // Ten pictures show that the stream really flows before the service is killed.
    ASSERT_TRUE(waitFor([&] { return pictures() >= 10; }, std::chrono::seconds(20))) << "the reader got no pictures";

    const auto first = childrenNamed(Installer::programName);
    ASSERT_EQ(first.size(), 1u);
    statuses.clear();
    ::kill(first[0], SIGKILL);
    const auto said = [&](const char* key) { return std::find(statuses.begin(), statuses.end(), L10n::t(key)) != statuses.end(); };
    ASSERT_TRUE(waitFor([&] { return said("helper.camera.back"); }, std::chrono::seconds(20)));
    const auto back = std::chrono::steady_clock::now();
    // The count at the return is the baseline, so pictures from before the loss cannot pass for
    // new ones.
    const std::size_t before = pictures();
    if (!readsTheRule) {
        // Pictures again, or the reader's stream ends in an error naming the camera.
        const auto told = [&] {
            std::string text;
            Paths::readFile(log, text);
            return text.find("ERROR") != std::string::npos && text.find("Korvessa Virtual Camera") != std::string::npos;
        };
        // Either outcome will do. Thirty pictures are about one second at the studio's pace: from
        // a baseline of 100, the count has to reach 130.
        ASSERT_TRUE(waitFor([&] { return pictures() >= before + 30 || told(); }, std::chrono::seconds(15)))
            << "the reader got " << pictures() - before << " pictures and no error after the service came back";
        if (told()) {
            EXPECT_TRUE(waitFor([&] { return !reader->isRunning(); }, std::chrono::seconds(10))) << "it ended";
            std::string text;
            Paths::readFile(log, text);
            std::printf("%s\n", text.substr(text.find("ERROR")).substr(0, 300).c_str());
        }
        // Assigning an empty jthread asks the old one to stop and joins it. This must come before
        // sink.stop(), or the thread could still be sending through the sink while it shuts down.
        studio = std::jthread();
        sink.stop();
        sink.settle();
        reader->stop();
        return;
    }
    // Pictures again within two seconds of the return, and then at the camera's rate.
    const bool again = waitFor([&] { return pictures() > before; }, std::chrono::seconds(2));
    std::printf("first picture %.2f s after the service came back\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
    EXPECT_TRUE(again) << "no picture in the two seconds after the service came back";
    // One picture could be a lone frame; thirty more show a stream that keeps going.
    EXPECT_TRUE(waitFor([&] { return pictures() >= before + 30; }, std::chrono::seconds(10)))
        << pictures() - before << " pictures after the service came back";
    // The same process is still there, so the pictures came back without the reader being opened
    // again.
    EXPECT_TRUE(reader->isRunning());
    studio = std::jthread();
    sink.stop();
    sink.settle();
    reader->stop();
}

// A launch's first look at the service starts it on the installer's worker: the cameras are up,
// and a reader gets a whole first picture (black, before the studio sends any), while the main
// thread is still busy with the rest of the launch. What the user is told comes once it turns.
TEST_F(InstallerTest, WithoutSystemdTheFirstLookStartsTheServiceBeforeTheMainThreadTurns) {
    for (const char* program : {"pipewire", "wireplumber", "gst-launch-1.0"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is needed";
    Installer::Environment env = bundledWithoutSystemd();
    const auto session = sessionWithReadersPolicy(env);
    ASSERT_TRUE(session);
    test::PrivatePipeWire& pipewire = *session;
    Installer installer(env);
    installer.installsAutomatically = true;
    links += installer.onStatus.connect([this](const std::string& text) { statuses.push_back(text); });
    installer.refresh();
    // The installer's own settle() and not the fixture's, which would also drain the main queue
    // and spoil the point of the test.
    installer.settle();  // the main thread has run nothing
    ASSERT_EQ(childrenNamed(Installer::programName).size(), 1u) << "the service was not started before the main thread turned";

    const fs::path picture = test::makeTempDir("reader") / "first.bgra";
    // num-buffers=1 makes the reader end by itself after one picture, so its exit is the sign that
    // a picture came. No sink is opened in this test, so the picture cannot be the studio's.
    auto reader = pipewire.spawn({"gst-launch-1.0", "-q", "pipewiresrc",
                                  "target-object=" + std::string(FrameBus::deviceName(FrameBus::Channel::main)), "num-buffers=1",
                                  "!", "video/x-raw,format=BGRA", "!", "filesink", "location=" + picture.string()});
    ASSERT_TRUE(reader);
    // The wait sleeps without draining the main queue, so the reports stay undelivered until the
    // check for empty statuses below.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reader->isRunning() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(reader->isRunning()) << "the reader got no picture";
    reader->stop();
    std::string bytes;
    Paths::readFile(picture, bytes, 64 << 20);
    const auto size = FrameBus::savedSize();
    // BGRA takes four bytes a pixel: 1280 by 720 would be 3,686,400 bytes. The loop below reads in
    // fours and relies on this length.
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(size.width) * size.height * 4) << "a whole picture at the camera's size";
    // Opaque black is 0, 0, 0, 255 in BGRA order. The alpha byte is cast because a signed char
    // would hold 255 as -1 and not compare equal.
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4)
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || static_cast<unsigned char>(bytes[i + 3]) != 255) ++unlike;
    EXPECT_EQ(unlike, 0u) << "pixels that are not opaque black";

    // The reports are still waiting on the main queue; the drain in settle() delivers them.
    EXPECT_TRUE(statuses.empty());
    settle(installer);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Installing Korvessa Virtual Camera…");
    EXPECT_EQ(statuses[1], "Korvessa Virtual Camera is installed. Choose it as the camera in your video app.");
    EXPECT_TRUE(installer.installed);
    EXPECT_EQ(installer.installedBuild, 42);
    // The rounds on the main thread must not start a second copy beside the one the worker
    // started.
    EXPECT_EQ(childrenNamed(Installer::programName).size(), 1u) << "started once";
}

TEST_F(InstallerTest, AReaderAttachedBeforeTheServiceIsKilledGetsPicturesAgainWhenItIsBack) { readerThroughARestart(true); }

TEST_F(InstallerTest, AReaderWithoutTheClientRuleIsToldItsStreamStoppedWhenTheServiceIsBack) { readerThroughARestart(false); }

TEST_F(InstallerTest, ABundleWithoutTheServiceInstallsNothing) {
    // The unit is "not-found" and automatic installs are on, so the missing program is all that
    // stands in the way of an install.
    fs::remove(bundle / Installer::programName);
    auto installer = make(42);
    // Empty even though the environment says build 42: a build counts as bundled only when its
    // program is there.
    EXPECT_FALSE(installer->bundledBuild());
    run(*installer);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(system.restarts(), 0);
}

} // namespace
