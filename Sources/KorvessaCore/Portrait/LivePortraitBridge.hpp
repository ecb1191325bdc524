#pragma once
// The studio's side of the live portrait: finds, starts, checks and stops the portrait helper
// (a process of its own behind a Unix socket in the private runtime folder), hands it the
// source portrait, feeds it the newest camera frame at the chosen rate and keeps the last
// animated frame for the camera path, which never waits for the helper.

#include "KorvessaCore/Looks/LookVision.hpp"
#include "Platform/Expected.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/PixelBuffer.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class DispatchQueue;
class MemoryPressure;

class LivePortraitBridge final : public LookPortrait, public std::enable_shared_from_this<LivePortraitBridge> {
public:
    struct Options {
        std::filesystem::path helperRoot;    // empty: the installed helper folder
        std::filesystem::path socketPath;    // empty: "liveportrait.sock" in the runtime folder
        std::filesystem::path logFile;       // empty: "liveportrait.log" in the data folder
        std::function<std::filesystem::path()> checkpoints;  // empty: the weights' folder
        std::function<double()> clock;       // media clock in seconds
        std::string shell = "/bin/zsh";
        std::chrono::milliseconds startTimeout = std::chrono::seconds(120);
        int ioTimeoutMs = 15000;             // every socket read and write
        bool watchMemory = true;             // pause the helper under memory pressure
        std::function<void()> purgeCaches;   // emptied once more when the helper is paused
    };
    struct Status {
        bool enabled = false;
        bool testing = false;
        bool sourceReady = false;
        std::int64_t framesOK = 0;
        std::int64_t framesFail = 0;
        std::optional<Error> failure;
        double lastResultAt = 0;
        double bootstrapBackoff = 1;
    };

    static std::shared_ptr<LivePortraitBridge> make(Options options);
    static std::shared_ptr<LivePortraitBridge> make() { return make(Options {}); }
    // The studio's bridge, made on first use.
    static std::shared_ptr<LivePortraitBridge> shared();
    ~LivePortraitBridge() override;

    // LookPortrait: the camera path.
    void ensureActive(const std::string& sourcePath) override;
    PixelBuffer process(const PixelBuffer& buffer) override;
    void deactivate() override;

    // The settings page's test.
    void beginTest(const std::string& sourcePath);
    void endTest();
    // The newest frame in, the last animated frame out (none yet: empty); never waits.
    PixelBuffer processCore(const PixelBuffer& buffer);

    Status status() const;
    std::filesystem::path socketPath() const { return socketPath_; }
    std::filesystem::path logFile() const { return logFile_; }
    std::filesystem::path helperRoot() const;

    // A memory-pressure event ("warning" or "critical"), handled on the work queue.
    void memoryPressure(const std::string& event);
    // Restarts the helper when the profile or maximum drive changed.
    void prefsChanged();
    // Runs everything queued so far to its end (tests and termination).
    void waitForWork();
    // The pid of the running helper, or -1 (tests).
    pid_t helperPid() const;

    // Driving size: the longer side at most maxSide, neither side below 2.
    static std::pair<int, int> driveSize(int width, int height, int maxSide);
    // The animated picture scaled to cover W × H, centred, overflow cut evenly.
    static PixelBuffer scaleFill(const std::vector<std::uint8_t>& bgra, int ow, int oh, int width, int height);
    // The picture as tight BGRA rows, its longer side at most maxSide (0: as it is).
    static Expected<std::vector<std::uint8_t>> copyBGRA(const PixelBuffer& buffer, int maxSide, int& width, int& height);
    // The text that a status or log shows for one of the bridge's errors (English, for the log).
    static std::string describe(const Error& error);

private:
    explicit LivePortraitBridge(Options options);
    struct Helper;
    struct Latest;

    void ensureActiveCore(const std::string& sourcePath);
    void bootstrap();
    Expected<void> ensureHelper(const std::string& profile);
    Expected<void> ensureConnected();
    Expected<void> ping();
    Expected<void> sendSetSource(const std::string& path);
    void stopHelper();
    void closeSocket();
    void drain();
    void processOne(const PixelBuffer& frame);
    void log(const std::string& line);
    void onWork(std::function<void(LivePortraitBridge&)> step);
    double now() const;

    Options options_;
    std::filesystem::path socketPath_, logFile_;
    mutable std::mutex lock_;
    // Work queue only.
    int fd_ = -1;
    std::shared_ptr<Helper> helper_;
    // Under lock_.
    std::optional<std::string> sourcePath_;
    std::string profile_ = "speed";
    bool draining_ = false;
    PixelBuffer latest_;
    PixelBuffer cached_;
    bool enabled_ = false;
    bool sourceReady_ = false;
    std::int64_t framesOK_ = 0, framesFail_ = 0;
    double lastInferAt_ = 0;
    int helperMaxDrive_ = 192;
    std::string helperProfile_ = "turbo";
    double lastBootstrapFail_ = 0;
    double bootstrapBackoff_ = 1.0;
    bool testing_ = false;
    std::optional<Error> failure_;
    double lastResultAt_ = 0;
    bool failedOnce_ = false;

    std::vector<NotificationObserver> observers_;
    std::unique_ptr<MemoryPressure> pressure_;
    std::unique_ptr<DispatchQueue> work_;
};

} // namespace korvessa
