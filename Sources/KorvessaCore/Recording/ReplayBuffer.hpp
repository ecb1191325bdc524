#pragma once
// Instant replay: while on, the program is kept in short movie segments that rotate every ten
// seconds in a private folder, so that the last N seconds can be saved as one movie at any
// moment without encoding again. Start, stop, save and rotation run on the main thread; the
// program frame and mix paths read the open segment under `lock`.

#include "KorvessaCore/Recording/ShowRecorder.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class DispatchQueue;
class DispatchTimer;

namespace ReplaySettings {
inline constexpr int choices[] = {15, 30, 60, 120};
}

// Why a save gave no movie; `message` is the text shown to the user.
struct ReplayError {
    enum class Kind { off, empty, failed };
    Kind kind = Kind::failed;
    std::string message;
    static ReplayError off();
    static ReplayError empty();
};

class ReplayBuffer {
public:
    struct Format {
        std::int64_t width = 0, height = 0, fps = 30;
        std::int64_t bitrate = 0;
        bool includeAudio = true;
        bool operator==(const Format&) const = default;
    };
    struct SaveResult {
        std::optional<std::filesystem::path> file;
        std::optional<ReplayError> error;
    };
    using SaveCompletion = std::function<void(const SaveResult&)>;

    static constexpr double defaultSeconds = 30;

    ReplayBuffer();
    ~ReplayBuffer();
    ReplayBuffer(const ReplayBuffer&) = delete;
    ReplayBuffer& operator=(const ReplayBuffer&) = delete;

    // Sets the length; (re)starts when the format differs from the running one.
    void start(const Format& format, double seconds);
    // Turns the buffer off and removes its segments.
    void stop();
    // Joins the last `seconds()` into one movie in `into`; `completion` runs on the main
    // queue (at once, with ReplayError::off, while off).
    void save(const std::filesystem::path& into, SaveCompletion completion);

    // The open segment's recorder, read under the lock; frames and blocks go to it after.
    std::shared_ptr<ShowRecorder> current() const;
    void append(const PixelBuffer& frame);
    // `position`: the mix clock's host time of the block's first sample.
    void appendMix(std::span<const float> samples, MediaTime position = MediaTime::invalid());

    std::optional<Format> format() const { return format_; }
    double seconds() const { return seconds_; }
    // A private per-user folder: the segments are the program as it went out.
    const std::filesystem::path& folder() const { return folder_; }
    // Segments kept for a save: the length over the segment length, rounded up, plus one.
    std::int64_t keepCount() const;

    // Tests: shorter segments and a faster software preset.
    void setSegmentSeconds(double seconds);
    void setSoftwarePreset(std::string preset);

    mutable std::mutex lock;

private:
    void rotate();
    void keep(const std::filesystem::path& url);
    void close(std::shared_ptr<ShowRecorder> recorder, std::function<void(const ShowRecordResult&)> then);
    void discard(const std::filesystem::path& url);
    void discardFinished();
    void clearFolder();
    void unpin(const std::vector<std::filesystem::path>& urls);

    std::filesystem::path folder_;
    std::shared_ptr<ShowRecorder> current_;
    std::optional<std::filesystem::path> currentURL_;
    std::vector<std::filesystem::path> finished_;
    // Segments a save is reading are deleted only once it is done with them.
    std::map<std::filesystem::path, int> pins_;
    std::vector<std::filesystem::path> doomed_;

    std::map<const ShowRecorder*, std::shared_ptr<ShowRecorder>> closing_;
    std::vector<std::function<void()>> waiters_;
    std::unique_ptr<DispatchTimer> timer_;
    std::int64_t counter_ = 0;
    std::optional<Format> format_;
    double seconds_ = defaultSeconds;
    double segmentSeconds_ = 10;
    std::string preset_ = "veryfast";
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so it is gone (and no join runs) before anything above.
    std::unique_ptr<DispatchQueue> joinQueue_;
};

} // namespace korvessa
