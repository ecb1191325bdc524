#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"

#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/RingFiles.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HelperSupervisor.hpp"
#include "Platform/Paths.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace korvessa {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool processExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Only a process that runs the device's own configuration is ever signalled.
bool runsTheDevice(pid_t pid) {
    std::string commandLine;
    if (!Paths::readFile("/proc/" + std::to_string(pid) + "/cmdline", commandLine, 1 << 16)) return false;
    return commandLine.find(KorvessaAudioInstall::configPath().filename().string()) != std::string::npos;
}

} // namespace

VirtualAudioInstaller::VirtualAudioInstaller(Options options) : options_(std::move(options)) {
    // The device this studio runs as its child is started again whenever it ends.
    HelperSupervisor::Options watch;
    watch.name = "audio";
    watch.start = [this] { return startDevice(); };
    supervisor_ = std::make_unique<HelperSupervisor>(std::move(watch));
    supervisorLinks_ += supervisor_->onLost.connect([this](int) { onHelperChange(false); });
    supervisorLinks_ += supervisor_->onBack.connect([this] { onHelperChange(true); });
}

std::shared_ptr<VirtualAudioInstaller> VirtualAudioInstaller::make() { return make(Options()); }

std::shared_ptr<VirtualAudioInstaller> VirtualAudioInstaller::make(Options options) {
    return std::shared_ptr<VirtualAudioInstaller>(new VirtualAudioInstaller(std::move(options)));
}

VirtualAudioInstaller::~VirtualAudioInstaller() {
    stop();
    supervisor_.reset();
}

std::optional<fs::path> VirtualAudioInstaller::bundledModule() {
    std::error_code ec;
    fs::path module = KorvessaAudioInstall::modulePath();
    if (!fs::is_regular_file(module, ec)) return std::nullopt;
    return module;
}

bool VirtualAudioInstaller::deviceRuns() {
    // The device holds this lock for as long as it runs, whichever process loaded it.
    UniqueFd fd = Paths::openRuntimeFile(audio::kDeviceLockName, O_RDWR);
    if (!fd) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

bool VirtualAudioInstaller::systemdUserManagerRuns() {
    std::error_code ec;
    if (!fs::is_directory("/run/systemd/system", ec)) return false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && runtime[0] == '/' && fs::exists(fs::path(runtime) / "systemd" / "private", ec);
}

std::optional<fs::path> VirtualAudioInstaller::installedModule() {
    // The unit and the child both run the module where the build put it; "installed" means
    // the unit is in place, or, without a service manager, that the device runs.
    auto module = bundledModule();
    if (!module) return std::nullopt;
    if (options_.userManagerRuns()) return KorvessaAudioInstall::isInstalled() ? module : std::nullopt;
    // A look at the device's lock must not meet the device taking it: while an installation
    // starts one the answer is "not yet", and our own running device needs no look.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    if (supervisor_->running()) return module;
    return deviceRuns() ? module : std::nullopt;
}

void VirtualAudioInstaller::install(const fs::path&, std::function<void(int status)> done) {
    // Installing can take seconds: the background queue, so nothing else waits behind it.
    DispatchQueue::global(QoS::background).async([weak = weak_from_this(), done = std::move(done)] {
        auto self = weak.lock();
        done(self ? self->install() : -1);
    });
}

int VirtualAudioInstaller::install() {
    if (!bundledModule()) return -1;
    return options_.userManagerRuns() ? installUserUnit() : startChildProcess();
}

int VirtualAudioInstaller::installUserUnit() {
    if (!KorvessaAudioInstall::installUserUnit()) {
        ShowTrace::say("virtual audio: the user unit could not be written");
        return -1;
    }
    // A restart also brings a running device up to this build.
    const std::vector<std::vector<std::string>> steps {
        {options_.systemctl, "--user", "daemon-reload"},
        {options_.systemctl, "--user", "enable", VirtualAudioDevices::kUnitName},
        {options_.systemctl, "--user", "restart", VirtualAudioDevices::kUnitName},
    };
    for (const auto& step : steps) {
        auto result = ChildProcess::run(step, {}, 30s);
        int status = result ? result->status : -1;
        if (status != 0) {
            ShowTrace::say("virtual audio: " + step[2] + " failed (" + std::to_string(status) + ")" +
                           (result ? ": " + result->err : std::string()));
            return status;
        }
    }
    return 0;
}

int VirtualAudioInstaller::startChildProcess() {
    std::lock_guard guard(lock_);
    // A reinstallation starts the device afresh.
    supervisor_->stop();
    endLeftDevice();
    if (deviceRuns()) return 0;  // another running studio of this user runs it
    auto child = startDevice();
    if (!child) return -1;
    supervisor_->adopt(std::move(*child));
    return 0;
}

Expected<std::unique_ptr<ChildProcess>> VirtualAudioInstaller::startDevice() {
    const auto command = KorvessaAudioInstall::standaloneCommand();
    ChildProcess::Options options;
    options.arguments = command.arguments;
    options.environment = command.environment;
    options.pipeStdout = options.pipeStderr = false;
    // A studio that is killed takes its device along: the next launch starts one of its own.
    options.endsWithParent = true;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned) {
        ShowTrace::say("virtual audio: the device could not start: " + spawned.error().detail);
        return Error {"virtualAudio.notStarted", spawned.error().detail};
    }
    auto child = std::move(*spawned);
    // Up once it holds the device's lock; a device that cannot connect or finds another
    // already running ends at once. Each look takes the lock for an instant, so the looks
    // wait until the device has had time to take it first.
    const auto started = std::chrono::steady_clock::now();
    auto nextLook = started + 300ms;
    while (std::chrono::steady_clock::now() - started < 5s) {
        if (auto status = child->tryWait()) {
            const std::string ended = "ended at start (" + std::to_string(*status) + ")";
            ShowTrace::say("virtual audio: the device " + ended);
            return Error {"virtualAudio.endedAtStart", ended};
        }
        if (std::chrono::steady_clock::now() >= nextLook) {
            if (deviceRuns()) {
                const std::string owner = std::to_string(::getpid()) + " " + std::to_string(child->pid()) + "\n";
                const fs::path ownerFile = Paths::runtimeFilePath(kOwnerFileName);
                if (!ownerFile.empty() && !Paths::writeFileAtomically(ownerFile, owner))
                    ShowTrace::say("virtual audio: the device's owner file could not be written");
                return child;
            }
            nextLook += 250ms;
        }
        std::this_thread::sleep_for(20ms);
    }
    child->stop(2000ms);
    ShowTrace::say("virtual audio: the device did not come up");
    return Error {"virtualAudio.noDevice", "did not come up"};
}

void VirtualAudioInstaller::stop() {
    std::lock_guard guard(lock_);
    if (!supervisor_->running()) return;
    supervisor_->stop();
    std::error_code ec;
    if (const fs::path ownerFile = Paths::runtimeFilePath(kOwnerFileName); !ownerFile.empty())
        fs::remove(ownerFile, ec);
}

void VirtualAudioInstaller::endLeftDevice() {
    const fs::path ownerFile = Paths::runtimeFilePath(kOwnerFileName);
    std::string text;
    if (ownerFile.empty() || !Paths::readFile(ownerFile, text, 256)) return;
    std::istringstream in(text);
    long studio = 0, device = 0;
    if (!(in >> studio >> device) || studio <= 0 || device <= 0) {
        std::error_code ec;
        fs::remove(ownerFile, ec);
        return;
    }
    // A device whose studio still runs belongs to that studio.
    if (studio != ::getpid() && processExists(static_cast<pid_t>(studio))) return;
    std::error_code ec;
    fs::remove(ownerFile, ec);
    const auto pid = static_cast<pid_t>(device);
    if (!processExists(pid) || !runsTheDevice(pid)) return;
    ShowTrace::say("virtual audio: ending the device process " + std::to_string(device) + " a previous studio left");
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (processExists(pid) && runsTheDevice(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    if (processExists(pid) && runsTheDevice(pid)) ::kill(pid, SIGKILL);
    // The lock goes with the process; the start below looks for it.
    const auto released = std::chrono::steady_clock::now() + 5s;
    while (deviceRuns() && std::chrono::steady_clock::now() < released) std::this_thread::sleep_for(50ms);
}

} // namespace korvessa
