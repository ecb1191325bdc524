#pragma once
// Installs the virtual camera service that comes with the studio and keeps it up to date:
// asks what the system knows about the service (its systemd user unit, or without systemd a
// running service), installs or updates it automatically once per run when the bundled build is
// newer, registers it again once per build when the camera is not listed, and reports progress
// as short status texts and three flags for the status lights.
//
// Installing means writing the session's policy for the cameras' readers (SessionPolicy: each
// further reader at a node of its own, readers kept while the service restarts; it holds from the
// session manager's next start, which is never forced) and the service's user unit (pointing at
// the bundled program, carrying the build number), and enabling and restarting it; without
// systemd the bundled program is started and runs as long as the studio, started again with a
// growing pause whenever it ends, and its loss and return go to onStatus. The public operations run on the main thread; the
// tools run on a worker queue and their answers come back on the main thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/ChildProcess.hpp"
#include "Platform/Expected.hpp"
#include "Platform/HelperSupervisor.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class DispatchQueue;

class CameraExtensionInstaller {
public:
    static constexpr const char* unitName = "korvessa-camera.service";
    static constexpr const char* programName = "korvessa-camera";
    static constexpr const char* buildField = "X-Korvessa-Build";
    static constexpr const char* failedBuildKey = "korvessa.camera.autoInstall.failedBuild";
    static constexpr const char* relistKey = "korvessa.camera.relist.attempted";

    struct Environment {
        std::filesystem::path bundleDir;                   // the studio's own folder, holding the service
        std::vector<std::filesystem::path> unitTemplates;  // the bundled unit file; the first found counts
        std::filesystem::path userUnitDir;                 // where user units are installed
        std::filesystem::path configHome;                  // where the session's policy goes ($XDG_CONFIG_HOME)
        std::optional<int> build;                          // the bundled build number
        std::filesystem::path socket;                      // a running service answers here
        // Runs a tool from an argument vector (never a shell); none when it cannot start.
        std::function<std::optional<ChildProcess::Result>(const std::vector<std::string>&)> run;
        // The studio's own places.
        static Environment standard();
    };

    explicit CameraExtensionInstaller(Environment environment = Environment::standard());
    ~CameraExtensionInstaller();
    CameraExtensionInstaller(const CameraExtensionInstaller&) = delete;
    CameraExtensionInstaller& operator=(const CameraExtensionInstaller&) = delete;

    // Main thread: a status text, and a change of the flags below.
    Signal<const std::string&> onStatus;
    Signal<> onChange;

    bool installed = false;
    bool enabled = false;
    bool awaitingApproval = false;  // never asked for here: nothing waits for a user's approval
    bool installsAutomatically = false;
    bool autoChecked = false;
    std::optional<int> installedBuild;
    bool startedInstall = false;

    // Made at the start of a launch that installs the service by itself, and refreshed at once
    // (see refresh), so that the cameras come up while the rest of the studio is still being
    // built. The program's wiring takes it (takeAhead) instead of making its own. Main thread.
    static void startAhead(Environment environment = Environment::standard());
    // The installer startAhead made, once; none otherwise.
    static std::unique_ptr<CameraExtensionInstaller> takeAhead();

    // Asks what the system knows about the service; the answer updates the flags. The first
    // request of an installer that installs automatically starts the bundled service on the
    // worker, without waiting for the main thread, where no systemd user manager runs and none
    // answers; its answer then tells the start as an automatic install would.
    void refresh();
    // Installs (or replaces) the service with the bundled build.
    void activate();
    // Installs again, once per bundled build, when the service is installed and enabled but its
    // camera is not listed. True when it started an installation.
    bool reactivateIfUnlisted();
    // Whether the system lists the main virtual camera (PipeWire's video sources).
    bool listedBySystem() const;
    // The build number of the service that comes with the studio; none when it is missing.
    std::optional<int> bundledBuild() const;
    // The bundled unit file rewritten to start the bundled program and to carry the build.
    static std::string unitText(const std::string& templateText, const std::filesystem::path& program, int build);
    // The build number a unit file carries.
    static std::optional<int> buildOf(const std::string& unitText);

    // Waits until the worker is idle (its answers are then queued on the main thread).
    void settle();

private:
    struct Entry {
        std::optional<int> build;
        bool enabled = false;
        bool awaitingApproval = false;
        bool uninstalling = false;
    };
    using Answer = std::variant<std::vector<Entry>, std::string>;

    void foundProperties(std::uint64_t request, const std::vector<Entry>& entries);
    void didFinish(std::uint64_t request);
    void didFail(std::uint64_t request, const std::string& description);
    void installIfNeeded();
    // Worker side.
    bool systemdRuns() const;
    Answer queryProperties();
    std::optional<std::string> install();
    std::optional<std::string> install(bool systemd);
    std::optional<std::filesystem::path> unitTemplate() const;
    std::filesystem::path bundledProgram() const;

    Environment environment_;
    std::uint64_t requests_ = 0;
    std::uint64_t request_ = 0;          // the last activation
    std::uint64_t propertyRequest_ = 0;  // the last properties request
    std::unique_ptr<DispatchQueue> worker_;
    // The service started without systemd, started again when it ends; its start waits until it
    // answers (worker or supervisor queue), with the text key of a failure in `error`.
    std::unique_ptr<HelperSupervisor> supervisor_;
    Connections supervisorLinks_;  // the service's loss and return
    Expected<std::unique_ptr<ChildProcess>> startService();
    // Worker side: starts the bundled service where no systemd runs and none answers, unless
    // this build failed before; none when nothing was tried, else the failure (none on success).
    std::optional<std::optional<std::string>> startIfNoneRuns(std::int64_t failedBuild);
    bool startChecked_ = false;  // the first automatic refresh looked
    LifetimeGuard lifetime_;
};

} // namespace korvessa
