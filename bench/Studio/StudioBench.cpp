// The whole studio in this process (its composition root on the Qt loop, as the application runs
// it) on a private 1920x1080 X server with a window manager and a private PipeWire, output
// 1920x1080 at 30 fps. One case a run; it prints one line of figures:
//
//   empty    nothing on air, the window minimised, nobody watching: % of a core, RSS, frames
//   onair    a display capture, a deck slide and a stopped movie on air, the window minimised,
//            no reader, no output: % of a core, RSS, frames drawn a second
//   onair-playing  the same with the movie playing in a loop: % of a core, frames drawn a
//            second, seconds the movie played a second
//   shown    the same scene with the window shown: % of a core, frames drawn a second
//   wake     from "onair" resting, the large program window opens: ms to its first new frame
//   idle     launched with nothing on air and the window shown (the comparison's idle): RSS
//   compose  a display capture and a looping 1080p30 movie on air, the large program window
//            open (the program in full): CPU ms per drawn frame, fps, RSS; with --after-transition,
//            measured once a scene transition of the --style has come and gone, as in a show
//   transition  the compose scene with a scene transition of the given style (--style, default
//            crossZoom) at its default length started every 1.5 s: frames drawn a second and the
//            program's frame ticks missed
//   record   the same, recorded (the studio's default quality): CPU ms per drawn frame, RSS; with
//            --minutes the RSS every 30 s and its slope in MB an hour
//   sync     a display capture, a deck slide and the given looping movie (a flash-and-beep one)
//            on air, the window shown, recorded for --seconds at the defaults, with a null sink
//            as the default output as on a desktop: frames captured and dropped; --keep FILE
//            keeps the movie for a reader of sound against picture
//
// usage: korvessa-studio-bench <case> [--seconds N (default 10)] [--minutes M] [--smaps] [--movie FILE]
//        [--keep FILE] [--size WxH (the program's size, default 1920x1080)] [--moving] [--corners] [--style NAME]
//        [--after-transition]
// (--corners, for sync: the movie fills the frame and the capture and the slide sit in two boxes
// along its foot, as the "Media" layout with two boxes added from the board.)
// (--moving: a small animated window crosses the captured screen, so that the display capture
// has new pictures to take as it would of a desktop in use.)
// (--movie: that movie instead of one made for the run, so that runs side by side share it and
// the making does not fall into a profile).
// Figures are of this process (the studio); the X server, the window manager and PipeWire are
// the machine's part, as they are for any other program measured beside it.

#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Shell/StudioTestFace.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Media/MediaLibrary.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/MemoryArenas.hpp"
#include "Platform/MemoryPolicy.hpp"
#include "Platform/ProcessorUse.hpp"
#include "Platform/Qt/MainQueueBridge.hpp"
#include "Platform/UserDefaults.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvessa::test {
void setUpTestRoot();
void tearDownTestRoot();
} // namespace korvessa::test

using namespace korvessa;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int programWidth = 1920, programHeight = 1080;  // --size
bool corners = false;  // --corners
std::string style = "crossZoom";  // --style
bool afterTransition = false;  // --after-transition
constexpr int kFps = 30;

double processCpuSeconds() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident set and its parts, in MB.
std::map<std::string, double> memory() {
    std::map<std::string, double> out;
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        for (const char* key : {"VmRSS", "RssAnon", "RssFile", "RssShmem"})
            if (line.rfind(std::string(key) + ":", 0) == 0) out[key] = std::atof(line.c_str() + std::strlen(key) + 1) / 1024;
    return out;
}

// The largest mappings by resident size, for finding where memory goes.
void printSmaps(int count) {
    std::ifstream in("/proc/self/smaps");
    struct Map {
        std::string name;
        double rss = 0;
    };
    std::map<std::string, double> byName;
    std::string name;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            if (name.empty()) name = "[anon " + perms + "]";
        } else if (line.rfind("Rss:", 0) == 0) {
            byName[name] += std::atof(line.c_str() + 4) / 1024;
        }
    }
    std::vector<Map> maps;
    for (const auto& [n, rss] : byName) maps.push_back({n, rss});
    std::sort(maps.begin(), maps.end(), [](const Map& a, const Map& b) { return a.rss > b.rss; });
    for (int i = 0; i < count && i < static_cast<int>(maps.size()); ++i)
        std::printf("  smaps %8.1f MB  %s\n", maps[i].rss, maps[i].name.c_str());
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout.count()) {
        if (done()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}

// The Qt loop as the application runs it: woken by the studio's own timers and events alone,
// so that the figures are the studio's rather than a polling loop's.
void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(seconds * 1000)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Xvfb at 1920x1080 with openbox on it, so that the window can be minimised as on a desktop.
class BenchDisplay {
public:
    BenchDisplay() {
        ChildProcess::Options options;
        options.arguments = {"setpriv", "--pdeathsig", "TERM", "Xvfb", "-displayfd", "1", "-screen", "0",
                             "1920x1080x24", "-nolisten", "tcp", "-noreset"};
        options.pipeStderr = false;
        if (auto started = ChildProcess::spawn(options)) server_ = std::move(*started);
        if (!server_) return;
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
            pollfd pfd {server_->stdoutFd(), POLLIN, 0};
            if (::poll(&pfd, 1, 200) <= 0) continue;
            char buffer[32];
            const ssize_t got = ::read(server_->stdoutFd(), buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        if (const auto end = text.find('\n'); end != std::string::npos && end > 0) name_ = ":" + text.substr(0, end);
        if (name_.empty()) return;
        ::setenv("DISPLAY", name_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ChildProcess::Options wm;
        wm.arguments = {"setpriv", "--pdeathsig", "TERM", "openbox", "--sm-disable"};
        wm.pipeStderr = false;
        if (auto started = ChildProcess::spawn(wm)) manager_ = std::move(*started);
    }
    ~BenchDisplay() {
        if (mover_) mover_->stop();
        if (manager_) manager_->stop();
        if (server_) server_->stop();
    }
    bool running() const { return !name_.empty(); }
    // A 640x360 animated picture moved across the screen ten times a second.
    void startMovingWindow() {
        ChildProcess::Options mover;
        mover.arguments = {"setpriv", "--pdeathsig", "TERM", "sh", "-c",
                           "ffplay -v quiet -an -window_title bench-mover -f lavfi -i testsrc2=size=640x360:rate=30 & "
                           "trap 'kill $!; exit 0' TERM; x=0; while sleep 0.1; do x=$(( (x + 20) % 1200 )); "
                           "xdotool search --name bench-mover windowmove %@ $x 300 >/dev/null 2>&1; done"};
        mover.pipeStderr = false;
        if (auto started = ChildProcess::spawn(mover)) mover_ = std::move(*started);
    }

private:
    std::unique_ptr<ChildProcess> server_, manager_, mover_;
    std::string name_;
};

fs::path makeMovie(const fs::path& folder) {
    const fs::path file = folder / "movie1080.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                   "-t", "20", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-g", "60",
                                   "-c:a", "aac", "-b:a", "128k", file.string()},
                                  {}, 180s);
    return made && made->status == 0 ? file : fs::path();
}

fs::path makeDeck() {
    using namespace sorrelin::test;
    std::vector<QString> slides;
    for (int i = 0; i < 4; ++i)
        slides.push_back(textShape(2, {}, xfrm(914400, 914400, 7315200, 914400), para(QStringLiteral("Slide %1").arg(i + 1))) +
                         textShape(3, {}, xfrm(914400, 2286000, 7315200, 914400), para("A line of body text on the slide")));
    return PackageBuilder::deck(slides).write("bench-deck.pptx");
}

struct Studio {
    std::unique_ptr<AppDelegate> delegate;
    StudioTestFace face() const { return {*delegate}; }
    ProgramWiring& program() { return *face().program().wiring(); }
    ShowCompositor& compositor() { return *program().compositor(); }
    MediaLibrary& media() { return face().sources().media()->liveMediaSession().deck->library; }
    StudioWindow* window() { return face().window().studioWindow(); }

    void putOnAir(const std::vector<StageFill>& fills) {
        std::vector<ShowContainer> boxes;
        const int n = static_cast<int>(fills.size());
        for (int i = 0; i < n; ++i) {
            ShowContainer box;
            box.id = "B" + std::to_string(i);
            box.setRect({double(i) / n, 0, 1.0 / n, 1});
            box.fills = {fills[static_cast<std::size_t>(i)]};
            boxes.push_back(box);
        }
        putBoxesOnAir(std::move(boxes));
    }
    void putBoxesOnAir(std::vector<ShowContainer> boxes) {
        program().setEditBoxes(boxes);
        program().syncAirFromLayout();
        program().placeOutput();
    }
    // The "Media" layout with two more boxes along its foot, as a user builds it from the board.
    void putCornersOnAir(StageFill left, StageFill right) {
        std::vector<ShowContainer> boxes(3);
        boxes[0].id = "media";
        boxes[0].setRect({0, 0, 1, 1});
        boxes[0].fills = {StageFill::media()};
        boxes[1].id = "right";
        boxes[1].setRect({0.67, 0.66, 0.3, 0.3});
        boxes[1].fills = {std::move(right)};
        boxes[2].id = "left";
        boxes[2].setRect({0.03, 0.66, 0.3, 0.3});
        boxes[2].fills = {std::move(left)};
        putBoxesOnAir(std::move(boxes));
    }
    StageFill display() { return StageFill::screen(face().sources().screens()->order().front()); }
    bool openDeck() {
        DeckDocuments& decks = *face().window().decks();
        face().window().mainWindow()->showSourceTab(1);
        if (!decks.history()) return false;
        const fs::path deck = makeDeck();
        decks.history()->remember(deck);
        if (!decks.history()->onPick) return false;
        decks.history()->onPick(deck);
        // The document opens off the window thread.
        const bool open = waitUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s);
        face().window().mainWindow()->showSourceTab(0);
        return open;
    }
    bool openMovie(const fs::path& movie, bool play, bool loop) {
        media().setLoop(loop ? MediaLoop::one : MediaLoop::off);
        media().open({movie.string()}, true, play);
        return waitUntil([&] { return media().duration() > 1 && media().currentFrame().has_value(); }, 60s);
    }
    void minimise() {
        window()->showMinimized();
        waitUntil([&] { return window()->windowHandle() && !window()->windowHandle()->isExposed(); }, 10s);
    }
    // Records at the defaults until the first frame is in the movie; false when none came.
    bool startRecording() {
        face().outputs().control()->beginRecording();
        if (waitUntil([&] { return face().outputs().recorder().snapshot().frames > 0; }, 60s)) return true;
        std::fprintf(stderr, "nothing was recorded\n");
        return false;
    }
    void openProgramWindow() {
        if (auto* large = window()->findChild<QPushButton*>("previewLargeButton")) large->click();
    }
};

struct Window {
    double cpuPercent = 0;
    double frames = 0;  // drawn a second
    double cpuMsPerFrame = 0;
    double seconds = 0;
};

Window measure(Studio& studio, double seconds) {
    const double cpu = processCpuSeconds(), start = HostClock::nowSeconds();
    const std::uint64_t drawn = studio.compositor().framesRendered();
    runFor(seconds);
    Window w;
    w.seconds = HostClock::nowSeconds() - start;
    const double used = processCpuSeconds() - cpu;
    const double frames = static_cast<double>(studio.compositor().framesRendered() - drawn);
    w.cpuPercent = used / w.seconds * 100;
    w.frames = frames / w.seconds;
    w.cpuMsPerFrame = frames > 0 ? used * 1000 / frames : 0;
    return w;
}

// Proportional set of this process and the processes it started (the browser engine's helpers,
// the camera service, office helpers), in MB, with each one's share; the machine's part (the X
// server, the window manager, PipeWire, the moving window) is left out with what it started.
std::pair<double, std::string> treePss() {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        names[std::stoi(pid)] = text.substr(open + 1, close - open - 1);
        children[parent].push_back(std::stoi(pid));
    }
    static const std::vector<std::string> machine = {"Xvfb", "openbox", "pipewire", "wireplumber", "pipewire-pulse", "sh"};
    double total = 0;
    std::string parts;
    std::vector<pid_t> todo = {::getpid()};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        if (pid != ::getpid() && std::find(machine.begin(), machine.end(), names[pid]) != machine.end()) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        double pss = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Pss:", 0) == 0) pss = std::atof(line.c_str() + 4) / 1024;
        total += pss;
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.0f", parts.empty() ? "" : ", ", names[pid].c_str(), pss);
        parts += part;
        for (const pid_t child : children[pid]) todo.push_back(child);
    }
    return {total, parts};
}

void printMemory(const char* label) {
    const auto m = memory();
    const auto [pss, parts] = treePss();
    std::printf("%s rss %.0f MB (anon %.0f, file %.0f, shmem %.0f); tree pss %.0f MB (%s)\n", label, m.at("VmRSS"), m.at("RssAnon"),
                m.at("RssFile"), m.at("RssShmem"), pss, parts.c_str());
}

int run(const std::string& which, double seconds, double minutes, bool smaps, const fs::path& givenMovie,
        const fs::path& keep) {
    const fs::path folder = test::makeTempDir("studio-bench");
    auto& defaults = UserDefaults::standard();
    FrameBus::store(programWidth, programHeight, kFps);
    defaults.set("korvessa.output.preferred", std::to_string(programWidth) + "x" + std::to_string(programHeight));
    defaults.set("korvessa.record.folder", (folder / "recordings").string());
    defaults.set("korvessa.record.countdown", false);
    defaults.set("korvessa.record.iso", false);
    fs::create_directories(folder / "recordings");
    const bool comparison = which == "idle" || which == "compose" || which == "record" || which == "transition";
    const bool sync = which == "sync";
    fs::path movie;
    if (which != "empty") {
        movie = givenMovie.empty() ? makeMovie(folder) : givenMovie;
        if (movie.empty()) {
            std::fprintf(stderr, "ffmpeg could not make the movie\n");
            return 1;
        }
    }

    Studio studio;
    AppLanguage::setCurrent(AppLanguage::en);
    studio.delegate = std::make_unique<AppDelegate>();
    studio.delegate->applicationDidFinishLaunching();
    if (!waitUntil([&] { return studio.face().program().wiring() && studio.program().compositor() && studio.compositor().isLive(); }, 120s)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    runFor(3);
    int status = 0;
    auto finish = [&] {
        if (smaps) printSmaps(25);
        studio.delegate->applicationWillTerminate();
        studio.delegate.reset();
        runFor(0.5);
        std::error_code ec;
        fs::remove_all(folder, ec);
    };

    if (which == "empty") {
        studio.putOnAir({});
        studio.minimise();
        runFor(3);
        const Window w = measure(studio, seconds);
        std::printf("empty minimised: %.1f %% of a core, %.1f frames a second, demand %s, resting %d\n", w.cpuPercent, w.frames,
                    ShowCompositor::name(studio.compositor().demand()), int(studio.compositor().isResting()));
        printMemory("empty minimised:");
        finish();
        return 0;
    }
    if (sync) {
        if (!studio.openDeck() || !studio.openMovie(movie, true, true)) {
            std::fprintf(stderr, "the deck or the movie did not open\n");
            finish();
            return 1;
        }
        if (corners) studio.putCornersOnAir(studio.display(), StageFill::slide());
        else studio.putOnAir({studio.display(), StageFill::slide(), StageFill::media()});
        runFor(3);
        OutputControl& outputs = *studio.face().outputs().control();
        if (!studio.startRecording()) {
            finish();
            return 1;
        }
        const Window w = measure(studio, seconds);
        const ShowRecordSnapshot snapshot = studio.face().outputs().recorder().snapshot();
        outputs.stopRecording();
        waitUntil([&] { return studio.face().outputs().recordPhase() == RecordPhase::idle; }, 60s);
        runFor(2);
        std::printf("sync: %d captured, %d dropped in %.1f s; program %.1f frames a second, %.1f %% of a core\n",
                    snapshot.frames, snapshot.dropped, snapshot.seconds, w.frames, w.cpuPercent);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder / "recordings", ec))
            if (entry.path().extension() == ".mov" && !keep.empty()) {
                fs::copy_file(entry.path(), keep, fs::copy_options::overwrite_existing, ec);
                std::printf("sync: kept %s\n", keep.c_str());
            }
        finish();
        return 0;
    }
    if (!comparison) {
        if (!studio.openDeck()) {
            std::fprintf(stderr, "the deck did not open\n");
            status = 1;
        }
        const bool playing = which == "onair-playing";
        if (!studio.openMovie(movie, playing, playing)) {
            std::fprintf(stderr, "the movie did not load\n");
            status = 1;
        }
        studio.putOnAir({studio.display(), StageFill::slide(), StageFill::media()});
        if (which != "shown") studio.minimise();
        runFor(3);
        if (which == "wake") {
            waitUntil([&] { return studio.compositor().isResting(); }, 10s);
            const bool rested = studio.compositor().isResting();
            const std::uint64_t before = studio.compositor().framesRendered();
            const double start = HostClock::nowSeconds();
            studio.openProgramWindow();
            const bool drew = waitUntil([&] { return studio.compositor().framesRendered() > before; }, 10s);
            std::printf("wake: rested %d, first frame after the program window opened %.1f ms%s\n", int(rested),
                        (HostClock::nowSeconds() - start) * 1000, drew ? "" : " (none within 10 s)");
        } else if (playing) {
            // The movie's time followed through its loops (the window may be longer than it).
            const double duration = studio.media().duration();
            double last = studio.media().elapsed(), movieSeconds = 0;
            auto follow = [&] {
                const double now = studio.media().elapsed();
                movieSeconds += now >= last ? now - last : now - last + duration;
                last = now;
            };
            QTimer sampler;
            QObject::connect(&sampler, &QTimer::timeout, follow);
            sampler.start(1000);
            const Window w = measure(studio, seconds);
            sampler.stop();
            follow();
            std::printf("playing movie on air, minimised: %.1f %% of a core, %.1f frames a second, movie %.2f s a second, demand %s, "
                        "resting %d\n",
                        w.cpuPercent, w.frames, movieSeconds / w.seconds,
                        ShowCompositor::name(studio.compositor().demand()), int(studio.compositor().isResting()));
        } else {
            const Window w = measure(studio, seconds);
            std::printf("%s: %.1f %% of a core, %.1f frames a second, demand %s, resting %d\n",
                        which == "shown" ? "scene on air, shown" : "scene on air, minimised", w.cpuPercent, w.frames,
                        ShowCompositor::name(studio.compositor().demand()), int(studio.compositor().isResting()));
            printMemory(which == "shown" ? "scene on air, shown:" : "scene on air, minimised:");
        }
        finish();
        return status;
    }

    // The comparison's scene: a display capture and a looping movie.
    if (which == "idle") {
        runFor(5);
        const Window w = measure(studio, seconds);
        std::printf("idle: %.1f %% of a core, %.1f frames a second\n", w.cpuPercent, w.frames);
        printMemory("idle:");
        finish();
        return 0;
    }
    if (!studio.openMovie(movie, true, true)) {
        std::fprintf(stderr, "the movie did not load\n");
        finish();
        return 1;
    }
    studio.putOnAir({studio.display(), StageFill::media()});
    studio.openProgramWindow();
    runFor(5);
    ShowTransition transition;
    transition.style = ShowTransitionStyle(style);
    ShowGraphicsStore& store = ShowGraphicsStore::shared();
    if (which == "transition") {
        // The first one builds the style's programs.
        store.startTransition(transition);
        runFor(3);
        int started = 0;
        auto start = [&] {
            store.startTransition(transition);
            ++started;
        };
        QTimer every;
        QObject::connect(&every, &QTimer::timeout, start);
        start();
        every.start(1500);
        const std::uint64_t skipped = studio.compositor().ticksSkipped();
        const Window w = measure(studio, seconds);
        every.stop();
        std::printf("transition %s: %d started, %.2f frames a second, %llu frame ticks missed, %.1f %% of a core\n", style.c_str(),
                    started, w.frames, static_cast<unsigned long long>(studio.compositor().ticksSkipped() - skipped), w.cpuPercent);
        finish();
        return 0;
    }
    if (which == "compose") {
        if (afterTransition) {
            // A style a scene keeps is built when the scene is stored, long before it runs.
            if (store.warmTransition) store.warmTransition(style);
            runFor(3);
            const std::uint64_t drawnBefore = studio.compositor().framesRendered(), skippedBefore = studio.compositor().ticksSkipped();
            store.startTransition(transition);
            runFor(1.2);
            std::printf("first transition: %llu frames drawn, %llu ticks missed\n",
                        static_cast<unsigned long long>(studio.compositor().framesRendered() - drawnBefore),
                        static_cast<unsigned long long>(studio.compositor().ticksSkipped() - skippedBefore));
            runFor(6.8);
        }
        ShowCompositor* vertical = studio.program().verticalCompositor();
        const std::uint64_t verticalBefore = vertical ? vertical->framesRendered() : 0;
        const Window w = measure(studio, seconds);
        const std::uint64_t verticalDrawn = vertical ? vertical->framesRendered() - verticalBefore : 0;
        std::printf("compose: %.2f CPU ms per frame, %.1f frames a second, %.1f %% of a core, demand %s; vertical %.1f frames a "
                    "second, demand %s\n",
                    w.cpuMsPerFrame, w.frames, w.cpuPercent, ShowCompositor::name(studio.compositor().demand()),
                    static_cast<double>(verticalDrawn) / w.seconds, vertical ? ShowCompositor::name(vertical->demand()) : "none");
        printMemory("compose:");
        finish();
        return 0;
    }
    OutputControl& outputs = *studio.face().outputs().control();
    if (!studio.startRecording()) {
        finish();
        return 1;
    }
    runFor(3);
    if (minutes > 0) {
        const double start = HostClock::nowSeconds();
        std::vector<std::pair<double, double>> samples;
        while (HostClock::nowSeconds() - start < minutes * 60) {
            samples.emplace_back((HostClock::nowSeconds() - start) / 60, memory().at("VmRSS"));
            std::printf("record: %5.1f min rss %.0f MB\n", samples.back().first, samples.back().second);
            std::fflush(stdout);
            runFor(30);
        }
        // Least-squares slope over the second half (the first fills pools and caches).
        const std::size_t from = samples.size() / 2;
        double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
        for (std::size_t i = from; i < samples.size(); ++i) {
            const auto [x, y] = samples[i];
            sx += x, sy += y, sxx += x * x, sxy += x * y, n += 1;
        }
        const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
        std::printf("record: rss slope %.1f MB an hour over the second half\n", slope * 60);
    } else {
        const Window w = measure(studio, seconds);
        std::printf("record: %.2f CPU ms per frame, %.1f frames a second, %.1f %% of a core\n", w.cpuMsPerFrame, w.frames, w.cpuPercent);
    }
    printMemory("record:");
    outputs.stopRecording();
    waitUntil([&] { return studio.face().outputs().recordPhase() == RecordPhase::idle; }, 60s);
    runFor(2);
    printMemory("record stopped:");
    finish();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvessa-studio-bench empty|onair|onair-playing|shown|wake|idle|compose|transition|record|sync [--seconds N] [--minutes M] [--smaps] [--movie FILE] [--keep FILE] [--size WxH] [--moving] [--corners] [--style NAME] [--after-transition]\n");
        return 2;
    }
    const std::string which = argv[1];
    double seconds = 10, minutes = 0;
    bool smaps = false, moving = false;
    fs::path movie, keep;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
        else if (a == "--smaps") smaps = true;
        else if (a == "--movie" && i + 1 < argc) movie = fs::absolute(argv[++i]);
        else if (a == "--keep" && i + 1 < argc) keep = fs::absolute(argv[++i]);
        else if (a == "--moving") moving = true;
        else if (a == "--corners") corners = true;
        else if (a == "--style" && i + 1 < argc) style = argv[++i];
        else if (a == "--after-transition") afterTransition = true;
        else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &programWidth, &programHeight) != 2 || programWidth < 320 || programHeight < 240 || programWidth > 3840 ||
                programHeight > 2160) {
                std::fprintf(stderr, "--size takes WxH, from 320x240 to 3840x2160\n");
                return 2;
            }
        }
    }
    // As the studio's process starts.
    limitMemoryArenas();
    keepPictureBlocksOffTheHeap();
    sizeSoftwareRenderer();
    korvessa::test::setUpTestRoot();
    int status = 1;
    {
        BenchDisplay display;
        if (!display.running()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            korvessa::test::tearDownTestRoot();
            return 1;
        }
        if (moving) display.startMovingWindow();
        test::PrivatePipeWire pipewire;
        if (const std::string failure = pipewire.start(); !failure.empty()) std::fprintf(stderr, "no PipeWire: %s\n", failure.c_str());
        // A desktop has an output device (the session manager makes the only sink the default):
        // the media's sound plays there as well as into the mix.
        if (which == "sync") {
            pipewire.tool({"pw-cli", "create-node", "adapter",
                           "{ factory.name=support.null-audio-sink node.name=bench-speakers media.class=Audio/Sink "
                           "object.linger=1 audio.position=[FL FR] }"});
        }
        DispatchQueue::bindMainThread();
        WebRuntime::prepare(WebRuntime::currentSetup());
        static int qtArgc = 1;
        static char name[] = "korvessa-studio";
        static char* qtArgv[] = {name, nullptr};
        QApplication app(qtArgc, qtArgv);
        QApplication::setApplicationName("Korvessa Studio");
        QApplication::setOrganizationName("Korvessa");
        QApplication::setQuitOnLastWindowClosed(false);
        MainQueueBridge mainQueue;
        status = run(which, seconds, minutes, smaps, movie, keep);
        DispatchQueue::finishAll(std::chrono::seconds(3));
    }
    korvessa::test::tearDownTestRoot();
    return status;
}
