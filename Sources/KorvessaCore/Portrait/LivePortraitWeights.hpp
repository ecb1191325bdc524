#pragma once
// The portrait helper's model files: fetched from the model endpoint one after another as a
// manifest lists them, each checked by size and SHA-256 before it takes its place in the
// checkpoints folder, with pause and resume. One downloader for the studio; its status is
// announced on the main queue. Hashing and transfers run on the downloader's own thread.

#include "Platform/Expected.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

class LivePortraitWeights {
public:
    static constexpr const char* didChangeNotification = "LivePortraitWeights.didChange";
    static constexpr std::array<const char*, 8> humanFiles = {
        "appearance_feature_extractor.npz", "landmark.npz", "motion_extractor.npz", "spade_generator.npz",
        "stitching.npz", "stitching_eye.npz", "stitching_lip.npz", "warping_module.npz"};

    struct RemoteFile {
        std::string path;
        std::int64_t bytes = 0;
        std::string sha256;
        bool operator==(const RemoteFile&) const = default;
    };
    struct Manifest {
        std::int64_t version = 0;
        std::int64_t totalBytes = 0;
        std::vector<RemoteFile> files;
    };
    struct Status {
        enum class Kind { checking, missing, downloading, paused, ready, failed };
        Kind kind = Kind::checking;
        double progress = 0;  // downloading, paused
        Error failure;        // failed
        bool operator==(const Status&) const = default;
    };
    struct Options {
        std::string baseURL;                    // empty: the built-in endpoint
        std::filesystem::path checkpoints;      // empty: checkpointsDirectory()
        std::string caFile;                     // extra trusted certificates (tests)
        // Told each new status (under the lock: it must not call back); empty: didChange is
        // posted on the main queue.
        std::function<void(const Status&)> notify;
    };

    static LivePortraitWeights& shared();
    LivePortraitWeights() : LivePortraitWeights(Options {}) {}
    explicit LivePortraitWeights(Options options);
    ~LivePortraitWeights();

    Status status() const;
    void startDownload();
    void pauseDownload();
    // Decides the status from the disk again (on the downloader's thread; announced).
    void refresh(bool startIfNeeded = false);
    // Waits until no transfer or disk check runs (tests, termination).
    void waitIdle();

    std::filesystem::path checkpoints() const { return checkpoints_; }
    std::string manifestURL() const { return baseURL_ + "/manifest.json"; }

    // The data folder's "LivePortrait/checkpoints", made on every call.
    static std::filesystem::path checkpointsDirectory();
    // The endpoint this build was made with: a file:// folder of the installed resources
    // unless the build names another.
    static std::string defaultBaseURL();

    static std::optional<Manifest> parseManifest(const std::string& text);
    static std::optional<std::string> sha256File(const std::filesystem::path& file);
    static bool fileValid(const std::filesystem::path& file, const std::string& sha256, std::int64_t bytes);
    static bool allPresent(const std::vector<RemoteFile>& files, const std::filesystem::path& folder);
    static bool humanFilesPresent(const std::filesystem::path& folder);
    static double partialProgress(const std::filesystem::path& folder);

private:
    void setStatusLocked(Status status);
    double currentProgressLocked() const;
    void launch(std::function<void()> job);
    void check(Status remembered);
    void run(bool haveFiles);
    bool fetchManifest();
    void verifyAndDownload();
    std::optional<Error> transfer(const std::string& url, const std::filesystem::path& to, std::size_t index,
                                  bool trackProgress, std::string* body);

    Options options_;
    std::string baseURL_;
    std::filesystem::path checkpoints_;
    mutable std::mutex lock_;
    Status status_;
    std::vector<RemoteFile> files_;
    std::size_t fileIndex_ = 0;
    std::int64_t bytesDone_ = 0, bytesTotal_ = 0, activeBytes_ = 0;
    std::atomic<bool> pauseRequested_ {false};
    std::thread worker_;
};

} // namespace korvessa
