/*
 * Animates a source portrait with camera frames through a separate helper process, reached over a
 * Unix socket. Callers get the latest finished picture without waiting, while launching,
 * connecting and inference run as steps on one work queue. ensureActive queues bootstrap, which
 * brings up the helper, the connection and the source in that order; frames then go from process
 * through drain to processOne, which stores the result in cached_. State shared between callers
 * and queue sits behind lock_, whereas fd_ and helper_ have no lock and belong to the queue. A
 * failed exchange clears sourceReady_, so a later frame bootstraps again.
 */
#include "KorvessaCore/Portrait/LivePortraitBridge.hpp"

#include "KorvessaCore/Graphics/ShowAnimatedImage.hpp"
#include "KorvessaCore/Looks/LookKernels.hpp"
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "KorvessaCore/Portrait/MemoryPressure.hpp"
#include "KorvessaCore/Portrait/PortraitProtocol.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <QImage>
#include <QPainter>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#ifndef KORVESSA_PORTRAIT_HELPER_DIR
#define KORVESSA_PORTRAIT_HELPER_DIR ""
#endif

namespace korvessa {

namespace P = PortraitProtocol;

// The helper process this bridge launched; reaped once it has ended.
struct LivePortraitBridge::Helper {
    pid_t pid = -1;
    std::mutex mutex;
    bool ended = false;

    // Asks without blocking and also reaps: waitpid gives 0 while the child lives and its pid once
    // it has ended. ECHILD means there is no such child left to wait for, which counts as ended
    // too.
    bool running() {
        std::lock_guard hold(mutex);
        if (ended) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) ended = true;
        return !ended;
    }
    void terminate() {
        std::lock_guard hold(mutex);
        // Once the child is reaped its pid may belong to another process, so the signal goes out
        // only while `ended` is false, under the same mutex that running() reaps under.
        if (!ended) ::kill(pid, SIGTERM);
    }
};

namespace {

std::string isoNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Views the buffer's pixels as a QImage without copying, so the buffer must outlive the image and
// painting on the image writes into the buffer. The stride is passed along because rows may be
// padded; ARGB32 lies in memory as B, G, R, A on a little-endian machine.
QImage wrap(PixelBuffer& buffer) {
    auto bytes = buffer.plane(0);
    return QImage(bytes.data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                  QImage::Format_ARGB32);
}

} // namespace

std::shared_ptr<LivePortraitBridge> LivePortraitBridge::make(Options options) {
    std::shared_ptr<LivePortraitBridge> bridge(new LivePortraitBridge(std::move(options)));
    // The callbacks are held by the bridge itself, so a strong pointer in them would form a cycle
    // and the bridge would never be destroyed. They are set up here and not in the constructor
    // because a weak pointer needs the finished shared_ptr.
    std::weak_ptr<LivePortraitBridge> weak = bridge;
    auto& center = NotificationCenter::defaultCenter();
    bridge->observers_.push_back(center.addObserver(LivePortraitPrefs::didChangeNotification, nullptr, nullptr,
                                                    [weak](const Notification&) {
                                                        if (auto live = weak.lock()) live->prefsChanged();
                                                    }));
    // The settings window's pop-ups store these keys directly.
    bridge->observers_.push_back(center.addObserver(
        UserDefaults::didChangeNotification, nullptr, nullptr, [weak](const Notification& note) {
            // The notification also comes for other keys, so only the two that the helper is
            // launched with go on to prefsChanged().
            const auto key = note.userInfo.value("key", std::string());
            if (key != LivePortraitPrefs::maxDriveKey && key != LivePortraitPrefs::profileKey) return;
            if (auto live = weak.lock()) live->prefsChanged();
        }));
    if (bridge->options_.watchMemory)
        bridge->pressure_ = std::make_unique<MemoryPressure>([weak](const std::string& event) {
            if (auto live = weak.lock()) live->memoryPressure(event);
        });
    return bridge;
}

std::shared_ptr<LivePortraitBridge> LivePortraitBridge::shared() {
    static const std::shared_ptr<LivePortraitBridge> bridge = make();
    return bridge;
}

LivePortraitBridge::LivePortraitBridge(Options options) : options_(std::move(options)) {
    // Options left empty get their working defaults here, so later code can call the clock and the
    // checkpoints lookup without testing them.
    if (!options_.clock) options_.clock = [] { return HostClock::nowSeconds(); };
    if (!options_.purgeCaches) options_.purgeCaches = [] { ShowAnimatedImage::purge(); };
    if (!options_.checkpoints) options_.checkpoints = [] { return LivePortraitWeights::checkpointsDirectory(); };
    socketPath_ = options_.socketPath.empty() ? Paths::runtimeFilePath("liveportrait.sock") : options_.socketPath;
    if (options_.logFile.empty()) {
        Paths::ensureDirectory(Paths::dataDir());
        logFile_ = Paths::dataDir() / "liveportrait.log";
    } else {
        logFile_ = options_.logFile;
    }
    // Until a helper has been launched, these hold the current settings, so the comparison in
    // ensureActiveCore has something valid to look at.
    helperMaxDrive_ = LivePortraitPrefs::maxDrive();
    helperProfile_ = LivePortraitPrefs::profile();
    work_ = std::make_unique<DispatchQueue>("korvessa.liveportrait", QoS::userInteractive);
}

LivePortraitBridge::~LivePortraitBridge() {
    // The order matters: the observers and the pressure watch go first so they bring no new work,
    // then the queue, and only then are fd_ and helper_ touched, as no step can be using them any
    // more. Steps still queued find the weak pointer expired and do nothing.
    observers_.clear();
    pressure_.reset();
    work_.reset();  // runs what is queued; the steps hold the bridge weakly
    if (fd_ >= 0) {
        (void)P::send(fd_, P::cmdShutdown, {});
        ::close(fd_);
    }
    if (helper_) helper_->terminate();
}

double LivePortraitBridge::now() const { return options_.clock(); }

void LivePortraitBridge::onWork(std::function<void(LivePortraitBridge&)> step) {
    // A queued step does not keep the bridge alive; if the bridge is gone by the time its turn
    // comes, the step is dropped.
    std::weak_ptr<LivePortraitBridge> weak = weak_from_this();
    work_->async([weak, step = std::move(step)] {
        if (auto live = weak.lock()) step(*live);
    });
}

void LivePortraitBridge::waitForWork() {
    // The empty step takes its place behind everything queued before it, so returning means those
    // steps are done. The delayed calls that stopHelper() places on the global queue are not
    // covered.
    work_->sync([] {});
}

pid_t LivePortraitBridge::helperPid() const {
    pid_t pid = -1;
    // helper_ has no lock, so it is read on the work queue. The caller therefore waits behind
    // steps already queued, which may include a helper start.
    const_cast<LivePortraitBridge*>(this)->work_->sync([&] { pid = helper_ ? helper_->pid : -1; });
    return pid;
}

std::filesystem::path LivePortraitBridge::helperRoot() const {
    // Only the helper this studio ships: the installed one, or the build tree's.
    std::vector<std::filesystem::path> candidates;
    // A folder given in the options replaces the other places and does not fall back to them.
    // Likewise an install prefix rules out the build tree even if the helper is not found under
    // it.
    if (!options_.helperRoot.empty()) candidates.push_back(options_.helperRoot);
    else {
        const auto prefix = InstallPlace::prefix();
        if (!prefix.empty()) candidates.push_back(prefix / "libexec" / "korvessa" / "liveportrait-mlx");
        else if (*KORVESSA_PORTRAIT_HELPER_DIR) candidates.emplace_back(KORVESSA_PORTRAIT_HELPER_DIR);
    }
    std::error_code ec;
    for (const auto& folder : candidates)
        if (std::filesystem::is_regular_file(folder / "korvessa_server.py", ec)) return folder;
    return {};
}

std::string LivePortraitBridge::describe(const Error& e) {
    if (e.code == "portrait.helperNotFound") return "LivePortrait helper not found (Tools/liveportrait-mlx)";
    if (e.code == "portrait.helperTimedOut") return "LivePortrait helper timed out";
    if (e.code == "portrait.socketError") return "LivePortrait socket error";
    if (e.code == "portrait.connectFailed") return "LivePortrait connect failed";
    if (e.code == "portrait.protocolError") return "LivePortrait protocol error";
    if (e.code == "portrait.pixelCopyFailed") return "LivePortrait pixel copy failed";
    if (e.code == "portrait.helperExited") return "helper exited early — see liveportrait.log";
    if (e.code == "portrait.sourceMissing") return "source missing";
    // Codes without a text of their own, such as portrait.setSourceFailed and
    // portrait.frameFailed, are described by their detail. The log calls in bootstrap() and
    // processOne() leave out the bracketed detail for those two, as it would appear twice.
    return e.detail;
}

void LivePortraitBridge::log(const std::string& line) {
    SystemLog::info("[LivePortrait] " + line);
    // Append mode lets these lines and the helper's own output share one file without overwriting
    // each other. O_NOFOLLOW refuses a symbolic link in the log's place, and a log that cannot be
    // opened is skipped without an error.
    const int fd = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const std::string text = isoNow() + " " + line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// ---- Public operations --------------------------------------------------------------------------

void LivePortraitBridge::ensureActive(const std::string& sourcePath) {
    {
        std::lock_guard hold(lock_);
        // While a test runs, the calls of the live program are ignored here, in process() and in
        // deactivate(), so they cannot switch the test's source.
        if (testing_) return;
    }
    ensureActiveCore(sourcePath);
}

PixelBuffer LivePortraitBridge::process(const PixelBuffer& buffer) {
    {
        std::lock_guard hold(lock_);
        if (testing_) return buffer;
    }
    PixelBuffer animated = processCore(buffer);
    // Until a first result exists the camera frame itself comes back. After that the result
    // belongs to an earlier frame than the one passed in, since inference runs behind the caller.
    return animated ? animated : buffer;
}

void LivePortraitBridge::deactivate() {
    {
        std::lock_guard hold(lock_);
        if (testing_) return;
        // The flags are cleared before the stop is queued, so a drain or bootstrap already waiting
        // on the queue sees enabled_ false and ends early. Setting lastInferAt_ to 0 lets the
        // first frame after a restart through without pacing.
        enabled_ = false;
        sourceReady_ = false;
        cached_ = {};
        latest_ = {};
        lastInferAt_ = 0;
    }
    onWork([](LivePortraitBridge& b) { b.stopHelper(); });
}

void LivePortraitBridge::beginTest(const std::string& sourcePath) {
    {
        std::lock_guard hold(lock_);
        const bool was = testing_;
        testing_ = true;
        // Counters and pictures are reset only on entering the test; a second call during the test
        // changes the source but keeps counting.
        if (!was) {
            framesOK_ = 0;
            framesFail_ = 0;
            failure_.reset();
            enabled_ = false;
            sourceReady_ = false;
            cached_ = {};
            latest_ = {};
        }
    }
    ensureActiveCore(sourcePath);
}

void LivePortraitBridge::endTest() {
    {
        std::lock_guard hold(lock_);
        if (!testing_) return;
        testing_ = false;
        // The source that ran before the test is not restored. With enabled_ false, the next
        // ensureActive() sees a new source and starts from the beginning.
        enabled_ = false;
        sourceReady_ = false;
        cached_ = {};
        latest_ = {};
        lastInferAt_ = 0;
    }
    onWork([](LivePortraitBridge& b) { b.stopHelper(); });
}

LivePortraitBridge::Status LivePortraitBridge::status() const {
    std::lock_guard hold(lock_);
    return {enabled_, testing_, sourceReady_, framesOK_, framesFail_, failure_, lastResultAt_, bootstrapBackoff_};
}

void LivePortraitBridge::prefsChanged() {
    bool enabled;
    std::optional<std::string> path;
    int drive;
    std::string profile;
    {
        // The values are copied out so that the preferences are read and the step is queued
        // without holding lock_.
        std::lock_guard hold(lock_);
        enabled = enabled_;
        path = sourcePath_;
        drive = helperMaxDrive_;
        profile = profile_;
    }
    // Compares against what the helper was launched with, so a notification that leaves both
    // settings as they were does not restart it.
    const bool changed = drive != LivePortraitPrefs::maxDrive() || profile != LivePortraitPrefs::profile();
    if (!enabled || !path || path->empty() || !changed) return;
    onWork([path = *path](LivePortraitBridge& b) {
        // The drive size and profile are fixed when the helper starts, so a change needs a new
        // process. ensureActive() then finds the stored values differ from the settings, clears
        // sourceReady_ and queues the bootstrap.
        b.stopHelper();
        b.ensureActive(path);
    });
}

void LivePortraitBridge::memoryPressure(const std::string& event) {
    onWork([event](LivePortraitBridge& b) {
        b.log("memory pressure " + event + " — pausing LivePortrait helper");
        {
            std::lock_guard hold(b.lock_);
            if (!b.enabled_) return;
        }
        b.stopHelper();
        {
            std::lock_guard hold(b.lock_);
            b.sourceReady_ = false;
            b.cached_ = {};
            // Backdates nothing: the pause is entered as a bootstrap failure at this moment, so
            // bootstrap() refuses for at least 20 seconds. enabled_ stays true, hence a camera
            // frame after that starts the helper again without any further call, and meanwhile
            // process() passes frames through.
            b.bootstrapBackoff_ = std::max(b.bootstrapBackoff_, 20.0);
            b.lastBootstrapFail_ = b.now();
            b.failedOnce_ = true;
        }
        if (b.options_.purgeCaches) b.options_.purgeCaches();
    });
}

// ---- Taking on a source, bootstrap, the helper --------------------------------------------------

void LivePortraitBridge::ensureActiveCore(const std::string& path) {
    const std::string profile = LivePortraitPrefs::profile();
    const int drive = LivePortraitPrefs::maxDrive();
    {
        std::lock_guard hold(lock_);
        // The helper's launch values count as well as the path, so the same picture with another
        // drive size or profile is taken on afresh. If all match but the source is not ready,
        // nothing is reset and only another bootstrap is queued.
        const bool same = enabled_ && sourcePath_ == path && profile_ == profile && helperMaxDrive_ == drive &&
                          helperProfile_ == profile;
        if (same && sourceReady_) return;
        if (!same) {
            enabled_ = true;
            sourcePath_ = path;
            profile_ = profile;
            sourceReady_ = false;
            cached_ = {};
        }
    }
    onWork([](LivePortraitBridge& b) { b.bootstrap(); });
}

void LivePortraitBridge::bootstrap() {
    std::optional<std::string> path;
    std::string profile;
    {
        std::lock_guard hold(lock_);
        if (!enabled_ || !sourcePath_ || sourcePath_->empty()) return;
        // Every camera frame asks while the helper starts: once the source is in, the asks
        // queued meanwhile have nothing left to do.
        if (sourceReady_) return;
        // Within the backoff the ask is dropped, not postponed; a later frame or ensureActive()
        // call has to ask again.
        if (failedOnce_ && now() - lastBootstrapFail_ < bootstrapBackoff_) return;
        path = sourcePath_;
        profile = profile_;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
        log("source missing: " + *path);
        std::lock_guard hold(lock_);
        failure_ = Error {"portrait.sourceMissing", *path};
        return;
    }
    // Each step runs only if the one before succeeded, and the first error is kept for the log and
    // for status().
    Expected<void> result = ensureHelper(profile);
    if (result) result = ensureConnected();
    if (result) result = sendSetSource(*path);
    if (result) {
        {
            std::lock_guard hold(lock_);
            sourceReady_ = true;
            bootstrapBackoff_ = 1;
            failure_.reset();
        }
        log("source ready: " + *path + " profile=" + profile);
        return;
    }
    log("bootstrap failed: " + describe(result.error()) +
        (result.error().code == "portrait.setSourceFailed" ? "" : " (" + result.error().detail + ")"));
    // The next attempt starts on a new connection, as this one may be broken or hold half a reply.
    closeSocket();
    std::lock_guard hold(lock_);
    lastBootstrapFail_ = now();
    failedOnce_ = true;
    // Doubles the wait between 2 and 60 seconds: starting from 1, repeated failures give 2, 4, 8,
    // 16, 32, then 60. A success sets it back to 1.
    bootstrapBackoff_ = std::min(std::max(2 * bootstrapBackoff_, 2.0), 60.0);
    sourceReady_ = false;
    failure_ = result.error();
}

void LivePortraitBridge::closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Expected<void> LivePortraitBridge::ensureConnected() {
    if (fd_ >= 0) return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error {"portrait.socketError", std::strerror(errno)};
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath_.string();
    // sun_path is a fixed array that must also hold the terminating zero, so a longer path is
    // refused and not cut short, which would name another socket.
    if (path.size() + 1 > sizeof address.sun_path) {
        ::close(fd);
        return Error {"portrait.socketError", "socket path too long"};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return Error {"portrait.connectFailed", std::strerror(error)};
    }
    // Only a helper of our own user may hear the portraits and camera frames.
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return Error {"portrait.connectFailed", "socket owned by another user"};
    }
    P::setTimeouts(fd, options_.ioTimeoutMs);
    // Stored only after every check has passed, so fd_ >= 0 means a connected socket whose peer
    // runs under our user.
    fd_ = fd;
    return {};
}

Expected<void> LivePortraitBridge::ping() {
    if (auto sent = P::send(fd_, P::cmdPing, {}); !sent) return sent.error();
    auto reply = P::receive(fd_);
    if (!reply) return reply.error();
    if (reply->type != P::rspOK) return Error {"portrait.notReady", "ping answered " + std::to_string(reply->type)};
    return {};
}

Expected<void> LivePortraitBridge::sendSetSource(const std::string& path) {
    // The path travels as its plain bytes without a terminating zero; the message carries the
    // length.
    const std::vector<std::uint8_t> payload(path.begin(), path.end());
    if (auto sent = P::send(fd_, P::cmdSetSource, payload); !sent) return sent.error();
    auto reply = P::receive(fd_);
    if (!reply) return reply.error();
    if (reply->type == P::rspOK) return {};
    // Keeps the helper's own text as the detail, which then reaches the log and failure_.
    return Error {"portrait.setSourceFailed", P::textOr(reply->payload, "set_source failed")};
}

Expected<void> LivePortraitBridge::ensureHelper(const std::string& profile) {
    const int drive = LivePortraitPrefs::maxDrive();
    // A running helper is reused only if this bridge launched it, it answers a ping, and it was
    // started with the same profile and drive size. Anything else is shut down below and replaced.
    const bool ours = helper_ && helper_->running();
    std::error_code ec;
    if (std::filesystem::exists(socketPath_, ec)) {
        Expected<void> answer = ensureConnected();
        if (answer) answer = ping();
        if (!answer) closeSocket();
        bool same;
        {
            std::lock_guard hold(lock_);
            same = helperProfile_ == profile && helperMaxDrive_ == drive;
        }
        if (answer && ours && same) return {};
    }
    // Retire whatever answers there, ours or not.
    if (fd_ >= 0) {
        (void)P::send(fd_, P::cmdShutdown, {});
        closeSocket();
    }
    if (helper_ && helper_->running()) helper_->terminate();
    helper_.reset();
    // A leftover socket file must go: binding to an existing path fails, and the wait loop below
    // takes the file's presence as the sign that the new helper may be listening.
    std::filesystem::remove(socketPath_, ec);

    const auto root = helperRoot();
    if (root.empty() || !std::filesystem::is_regular_file(root / "run_server.sh", ec))
        return Error {"portrait.helperNotFound", root.empty() ? "no helper folder" : (root / "run_server.sh").string()};
    if (!Paths::ensureDirectory(socketPath_.parent_path()))
        return Error {"portrait.launchFailed", "cannot make " + socketPath_.parent_path().string()};

    // A small, fixed environment: the helper needs nothing else of ours.
    std::vector<std::string> environment = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "MAX_DRIVE=" + std::to_string(drive),
        "KORVESSA_LP_SOCKET=" + socketPath_.string(),
    };
    if (const char* home = std::getenv("HOME")) environment.push_back(std::string("HOME=") + home);
    const auto checkpoints = options_.checkpoints();
    // The variables are set only if the folder holds the expected subfolder; otherwise the helper
    // is started without them.
    if (!checkpoints.empty() && std::filesystem::is_directory(checkpoints / "liveportrait_mlx", ec)) {
        environment.push_back("FLIP_CHECKPOINT_DIR=" + checkpoints.string());
        environment.push_back("KORVESSA_LP_CHECKPOINTS=" + checkpoints.string());
    }
    // The pointers lead into the strings of `environment`, so they are taken after the last
    // push_back; a later one could move the strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string shell = options_.shell, script = (root / "run_server.sh").string(), profileArg = profile;
    char* argv[] = {shell.data(), script.data(), profileArg.data(), nullptr};

    Paths::ensureDirectory(logFile_.parent_path());
    const int logFd = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (logFd < 0) return Error {"portrait.launchFailed", "cannot open " + logFile_.string()};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. The log descriptor must be
    // duplicated onto 1 and 2 before everything from 3 up is closed, and the copies lose its
    // close-on-exec flag, so they survive into the helper.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    // Nothing of the studio's beyond these (a library's socket or memfd) reaches the helper.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    // Ignored signals and the blocked mask are inherited across exec. Resetting both makes sure
    // that SIGTERM, which terminate() relies on, is not ignored or blocked from the start because
    // of the studio's own settings.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    log("starting helper: " + script + " profile=" + profile + " maxDrive=" + std::to_string(drive));
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(logFd);
    // posix_spawn returns the error number itself and does not report through errno.
    if (spawned != 0) return Error {"portrait.launchFailed", std::strerror(spawned)};
    helper_ = std::make_shared<Helper>();
    helper_->pid = pid;
    {
        std::lock_guard hold(lock_);
        // Recorded only after a successful launch, so these values describe the helper that was
        // really started.
        helperMaxDrive_ = drive;
        helperProfile_ = profile;
    }

    // Polls every 250 ms until the helper answers OK, ends, or the time is up. The work queue is
    // held meanwhile, while callers carry on and just replace latest_. After a timeout the process
    // is left running; the next bootstrap uses it if it answers by then and otherwise replaces it.
    const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
    for (;;) {
        if (std::filesystem::exists(socketPath_, ec)) {
            if (fd_ < 0) (void)ensureConnected();
            if (fd_ >= 0) {
                auto sent = P::send(fd_, P::cmdPing, {});
                auto reply = sent ? P::receive(fd_) : Expected<P::Message>(sent.error());
                if (reply && reply->type == P::rspOK) return {};
                // A failed exchange drops the connection and the next round opens a new one. An
                // answer other than OK keeps it and asks again.
                if (!reply) closeSocket();
            }
        }
        if (!helper_->running()) return Error {"portrait.helperExited", "helper exited early — see liveportrait.log"};
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (std::chrono::steady_clock::now() > deadline) return Error {"portrait.helperTimedOut", "no answer"};
    }
}

void LivePortraitBridge::stopHelper() {
    // Asks over the socket first, then by signal. sourceReady_ is not touched here; the callers
    // see to it under lock_.
    if (fd_ >= 0) {
        (void)P::send(fd_, P::cmdShutdown, {});
        closeSocket();
    }
    if (helper_ && helper_->running()) {
        helper_->terminate();
        std::weak_ptr<Helper> weak = helper_;
        // Asked twice; the second time also reaps it once it has ended.
        DispatchQueue::global(QoS::utility).asyncAfter(std::chrono::seconds(2), [weak] {
            if (auto helper = weak.lock(); helper && helper->running()) helper->terminate();
        });
        // Keeps the Helper object alive past helper_.reset(), so the weak pointer above still
        // works after 2 seconds and the call after 5 seconds can reap the process.
        std::shared_ptr<Helper> keep = helper_;
        DispatchQueue::global(QoS::utility).asyncAfter(std::chrono::seconds(5), [keep] { (void)keep->running(); });
    }
    helper_.reset();
    std::error_code ec;
    std::filesystem::remove(socketPath_, ec);
    log("helper stopped");
}

// ---- The frame loop -----------------------------------------------------------------------------

PixelBuffer LivePortraitBridge::processCore(const PixelBuffer& buffer) {
    PixelBuffer result;
    {
        std::lock_guard hold(lock_);
        if (!enabled_) return {};
        result = cached_;
        // One slot, not a queue: a newer frame replaces one not yet taken, so a slow helper skips
        // frames and does not fall further behind.
        latest_ = buffer;
        // draining_ is set while a drain is queued or running, so at most one is on its way; a
        // running one picks the new frame up from latest_.
        if (draining_) return result;
        draining_ = true;
    }
    onWork([](LivePortraitBridge& b) { b.drain(); });
    return result;
}

void LivePortraitBridge::drain() {
    for (;;) {
        PixelBuffer frame;
        bool enabled;
        double lastInfer;
        {
            std::lock_guard hold(lock_);
            frame = std::move(latest_);
            latest_ = {};
            enabled = enabled_;
            lastInfer = lastInferAt_;
            // Both the check and the clearing of draining_ happen under lock_. A frame stored just
            // afterwards therefore finds the flag false and queues a new drain.
            if (!enabled || !frame) {
                draining_ = false;
                if (enabled_ && latest_) {
                    draining_ = true;
                    continue;
                }
                return;
            }
        }
        const double t = now();
        if (lastInfer > 0) {
            const double interval = 1.0 / LivePortraitPrefs::inferPerSecond();
            // Holds to the inference rate: at 10 per second the interval is 0.1 s, so with 0.03 s
            // gone since the last start this sleeps 0.07 s.
            if (t - lastInfer < interval) {
                std::this_thread::sleep_for(std::chrono::duration<double>(interval - (t - lastInfer)));
                {
                    std::lock_guard hold(lock_);
                    // A newer frame may have arrived during the sleep; it takes the place of the
                    // older one.
                    if (latest_) {
                        frame = std::move(latest_);
                        latest_ = {};
                    }
                    enabled = enabled_;
                }
                if (enabled) processOne(frame);
                continue;
            }
        }
        processOne(frame);
    }
}

void LivePortraitBridge::processOne(const PixelBuffer& frame) {
    bool ready;
    {
        std::lock_guard hold(lock_);
        ready = sourceReady_;
    }
    // The bootstrap may be refused by its backoff or fail; the frame is then dropped and cached_
    // stays as it is.
    if (!ready) {
        bootstrap();
        std::lock_guard hold(lock_);
        if (!sourceReady_) return;
    }
    int w = 0, h = 0;
    Expected<P::Picture> answer = Error {"portrait.socketError", "not connected"};
    bool noFace = false;
    auto connected = ensureConnected();
    if (connected) {
        auto bytes = copyBGRA(frame, LivePortraitPrefs::maxDrive(), w, h);
        if (!bytes) {
            answer = bytes.error();
        } else {
            {
                std::lock_guard hold(lock_);
                // Noted before sending, so the interval runs from start to start and the time
                // spent on inference counts towards it.
                lastInferAt_ = now();
            }
            auto sent = P::send(fd_, P::cmdFrame, P::framePayload(w, h, *bytes));
            auto reply = sent ? P::receive(fd_) : Expected<P::Message>(sent.error());
            if (!reply) answer = reply.error();
            else if (reply->type == P::rspNoFace) noFace = true;
            else if (reply->type == P::rspFrame && reply->payload.size() >= 8) answer = P::parsePicture(reply->payload);
            else answer = Error {"portrait.frameFailed", P::textOr(reply->payload, "frame failed")};
        }
    } else {
        answer = connected.error();
    }
    // No face is a normal answer: the connection and the source stay, and so does the last
    // animated picture. The first three misses are logged, then every sixtieth.
    if (noFace) {
        std::int64_t n;
        {
            std::lock_guard hold(lock_);
            n = ++framesFail_;
        }
        if (n <= 3 || n % 60 == 0) log("no face in driving frame (fail=" + std::to_string(n) + ")");
        return;
    }
    if (!answer) {
        log("frame error: " + describe(answer.error()) +
            (answer.error().code == "portrait.frameFailed" ? "" : " (" + answer.error().detail + ")"));
        // After an error a late or partial reply could be taken for the answer to the next frame,
        // so the connection is dropped. Clearing sourceReady_ makes the next frame bootstrap and
        // send the source again.
        closeSocket();
        std::lock_guard hold(lock_);
        ++framesFail_;
        sourceReady_ = false;
        return;
    }
    const int ow = static_cast<int>(answer->width), oh = static_cast<int>(answer->height);
    // The helper's picture is brought to the size of the camera frame, so callers get the size
    // they passed in whatever size the helper worked at.
    PixelBuffer scaled = scaleFill(answer->bgra, ow, oh, frame.width(), frame.height());
    if (!scaled) {
        log("scale failed " + std::to_string(ow) + "x" + std::to_string(oh) + " → " + std::to_string(frame.width()) + "x" +
            std::to_string(frame.height()));
        return;
    }
    std::int64_t n;
    {
        std::lock_guard hold(lock_);
        cached_ = scaled;
        lastResultAt_ = now();
        n = ++framesOK_;
    }
    if (n == 1 || n % 60 == 0)
        log("frame ok #" + std::to_string(n) + " out=" + std::to_string(ow) + "x" + std::to_string(oh));
}

// ---- Pixels -------------------------------------------------------------------------------------

std::pair<int, int> LivePortraitBridge::driveSize(int w, int h, int m) {
    // Only shrinks, and a limit of 0 or less means no limit. With m = 512, 1920x1080 becomes
    // 512x288; a 4000x4 strip would round to a height of 1 and is kept at 2.
    if (m <= 0 || std::max(w, h) <= m) return {w, h};
    const double s = static_cast<double>(m) / std::max(w, h);
    return {std::max(2, static_cast<int>(std::round(s * w))), std::max(2, static_cast<int>(std::round(s * h)))};
}

Expected<std::vector<std::uint8_t>> LivePortraitBridge::copyBGRA(const PixelBuffer& buffer, int maxSide, int& w, int& h) {
    if (!buffer) return Error {"portrait.pixelCopyFailed", "no picture"};
    PixelBuffer bgra = buffer;
    // Other pixel formats are converted first, since the scaling and the row copy below count on
    // four bytes per pixel.
    if (buffer.format() != PixelFormat::bgra) {
        bgra = PixelBuffer::create(buffer.width(), buffer.height(), PixelFormat::bgra);
        if (!bgra || !LookKernels::convertToBGRA(buffer, bgra)) return Error {"portrait.pixelCopyFailed", "conversion"};
    }
    const auto [dw, dh] = driveSize(bgra.width(), bgra.height(), maxSide);
    QImage source = wrap(bgra);
    QImage sized = (dw == bgra.width() && dh == bgra.height())
                       ? source
                       : source.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (sized.isNull()) return Error {"portrait.pixelCopyFailed", "resize"};
    w = dw;
    h = dh;
    // The output is packed at w * 4 bytes a row, while the image's rows may be wider, so the copy
    // goes row by row.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y) * w * 4, sized.constScanLine(y), static_cast<std::size_t>(w) * 4);
    return out;
}

PixelBuffer LivePortraitBridge::scaleFill(const std::vector<std::uint8_t>& bytes, int ow, int oh, int W, int H) {
    // QImage reads from the bare pointer without knowing its length, so the byte count has to
    // match the stated size exactly.
    if (ow <= 0 || oh <= 0 || bytes.size() != static_cast<std::size_t>(ow) * oh * 4) return {};
    PixelBuffer out = PixelBuffer::create(W, H, PixelFormat::bgra);
    if (!out) return {};
    const QImage small(bytes.data(), ow, oh, ow * 4, QImage::Format_ARGB32);
    QImage target = wrap(out);
    // The larger factor fills the whole target and cuts off the overhang evenly. A 512x512 answer
    // for 1920x1080 gets 3.75, is drawn at 1920x1920 from y = -420, and loses 420 rows at top and
    // bottom.
    const double s = std::max(static_cast<double>(W) / ow, static_cast<double>(H) / oh);
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(QRect(0, 0, W, H), Qt::black);
    painter.drawImage(QRectF((W - s * ow) / 2, (H - s * oh) / 2, s * ow, s * oh), small);
    painter.end();
    return out;
}

} // namespace korvessa
