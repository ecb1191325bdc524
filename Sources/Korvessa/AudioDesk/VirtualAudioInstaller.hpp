#pragma once
// Installs and starts the virtual audio device for the desk: as the systemd user unit when a
// user service manager runs, else as a process of its own that the studio starts and stops,
// and starts again (with a growing pause) whenever it ends.
// The composition root makes one and gives its hooks to the desk.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Platform/Expected.hpp"
#include "Platform/Signal.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

class ChildProcess;
class HelperSupervisor;

class VirtualAudioInstaller : public std::enable_shared_from_this<VirtualAudioInstaller>, public AudioDesk::DriverInstaller {
public:
    struct Options {
        // Whether systemd runs a manager for this user; checked at each installation.
        std::function<bool()> userManagerRuns = &VirtualAudioInstaller::systemdUserManagerRuns;
        std::string systemctl = "systemctl";
    };

    // "<studio pid> <device pid>" of the device a studio runs as its child, in the runtime
    // folder: a launch after a crash finds the device the crash left through it.
    static constexpr char kOwnerFileName[] = "korvessa-audio.owner";

    static std::shared_ptr<VirtualAudioInstaller> make();
    static std::shared_ptr<VirtualAudioInstaller> make(Options options);
    ~VirtualAudioInstaller();
    VirtualAudioInstaller(const VirtualAudioInstaller&) = delete;
    VirtualAudioInstaller& operator=(const VirtualAudioInstaller&) = delete;

    // What the desk asks (the desk holds the installer weakly): the bundled module, the one
    // running, and an installation on the background queue.
    std::optional<std::filesystem::path> bundledDriver() override { return bundledModule(); }
    std::optional<std::filesystem::path> installedDriver() override { return installedModule(); }
    void install(const std::filesystem::path& source, std::function<void(int status)> done) override;

    // The device module this build ships, when it was built.
    static std::optional<std::filesystem::path> bundledModule();
    // Some process of this user runs the device (it holds the device's lock).
    static bool deviceRuns();
    static bool systemdUserManagerRuns();

    // Runs the installation on the calling thread; 0 when the device was started.
    int install();
    // Stops the device process this installer started, if any.
    void stop();

    // The device this studio runs was lost (false) or is back (true); on a queue of its own.
    Signal<bool /*back*/> onHelperChange;

private:
    explicit VirtualAudioInstaller(Options options);
    std::optional<std::filesystem::path> installedModule();
    int installUserUnit();
    int startChildProcess();
    // Starts the device and waits until it holds its lock; none (with the reason) otherwise.
    Expected<std::unique_ptr<ChildProcess>> startDevice();
    // Ends the device process a killed studio left running (it names no running studio).
    void endLeftDevice();

    Options options_;
    std::mutex lock_;  // installations run off the main thread
    std::unique_ptr<HelperSupervisor> supervisor_;
    Connections supervisorLinks_;  // the device's loss and return
};

} // namespace korvessa
