#pragma once
// The vertical 9:16 program beside the landscape one: its own compositor (on the vertical
// virtual camera), recorder and stream session. It renders only while something needs its
// picture, and its file and stream follow the main ones: a vertical failure never touches the
// main program. Every state change happens on the main thread.

#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

// What the vertical program needs of its compositor. The wiring adapts the vertical
// ShowCompositor: main compositor as shelf owner, `gather` answering the vertical job the owner
// keeps in the adapter, the canvas's NV12 copy and preview switch, the demand levels.
class VerticalCompositor {
public:
    enum class Demand { idle, preview, full };
    virtual ~VerticalCompositor() = default;
    virtual void start(int width, int height, int fps) = 0;
    virtual void stop() = 0;
    virtual void setDemand(Demand demand) = 0;
    // The canvas's NV12 copy of each frame, under its record lock.
    virtual void setRecording(bool on, int width, int height) = 0;
    // The canvas's preview output, under its preview lock.
    virtual void setPreviewOutput(bool on) = 0;
    // Once: each finished NV12 frame goes to `recordFrame`, on the compositor's completion path.
    virtual void setRecordFrame(std::function<void(const PixelBuffer&)> recordFrame) = 0;
};

namespace DualSettings {
inline constexpr const char* recordKey = "korvessa.dual.record";
inline constexpr const char* streamKey = "korvessa.dual.stream";
inline constexpr const char* serviceKey = "korvessa.dual.stream.service";
inline constexpr const char* serverKey = "korvessa.dual.stream.server";
inline constexpr const char* streamKeyItem = "korvessa.dual.stream.key";  // a keychain item

const std::vector<StreamServices::Service>& services();
// The vertical stream is on and has a server and a key that are not blank.
bool streamReady();
std::string savedServer();
std::string savedKey();
} // namespace DualSettings

class DualProgram : public std::enable_shared_from_this<DualProgram> {
public:
    struct Size {
        int width = 1080, height = 1920;
        bool operator==(const Size&) const = default;
    };

    static std::shared_ptr<DualProgram> make(std::unique_ptr<VerticalCompositor> compositor);
    ~DualProgram();
    DualProgram(const DualProgram&) = delete;
    DualProgram& operator=(const DualProgram&) = delete;

    // Once at wiring time.
    void attach();
    void configure(int horizontalHeight, int fps);
    void refreshRun();

    // The four demand flags the owner follows; each change runs the run rule.
    void setPreviewing(bool on);
    void setCameraInUse(bool on);
    void setMonitoring(bool on);
    void setGuestsWatching(bool on);
    bool previewing() const { return previewing_; }
    bool cameraInUse() const { return cameraInUse_; }
    bool monitoring() const { return monitoring_; }
    bool guestsWatching() const { return guestsWatching_; }
    // The owner builds a vertical job only while this is true.
    bool drawing() const;

    // The audio mix thread: one program mix block for the vertical file and stream, with the mix
    // clock's host time of its first sample.
    void appendMix(std::span<const float> samples, bool toMovie, bool toStream,
                   MediaTime position = MediaTime::invalid());

    // Throws ShowRecordError; returns the file the movie went to.
    std::filesystem::path startRecording(const std::filesystem::path& url, std::int64_t bitrate, bool hevc, bool includeAudio,
                                         bool includeDub);
    // Calls `completion` (main queue) only when a vertical file was open.
    void stopRecording(std::function<void(const ShowRecordResult&)> completion);
    // Throws ShowStreamError.
    void startStreaming(const std::string& server, const std::string& key, std::int64_t bitrate, bool includeAudio);
    void stopStreaming();

    // The owner's steps around the main recording and stream, with the rules that decide
    // whether the vertical ones run. Each returns the status line to show, if any.
    std::optional<std::string> beginRecording(const std::filesystem::path& mainMovie, int mainWidth, int mainHeight, int fps,
                                              double fileMbps, bool hevc, bool includeAudio, bool includeDub);
    // `commitFields` saves the settings page's text fields, `commitRows` its vertical
    // destination rows (after the stream started).
    std::optional<std::string> beginStream(int mainWidth, int mainHeight, int fps, double streamMbps, bool includeAudio,
                                           const std::function<void()>& commitFields, const std::function<void()>& commitRows);
    // Stops the stream and the compositor at quit.
    void shutdown();

    // "Korvessa <stamp> vertical.mov" beside "Korvessa <stamp>.mov".
    static std::filesystem::path verticalMovie(const std::filesystem::path& mainMovie);
    static std::int64_t recordBitrate(double fileMbps) { return static_cast<std::int64_t>(std::min(fileMbps, 12.0) * 1e6); }
    static std::int64_t streamBitrate(double streamMbps) { return static_cast<std::int64_t>(std::min(streamMbps, 8.0) * 1e6); }

    bool recordingOpen() const { return recordingOpen_.load(); }
    bool streaming() const { return streaming_.load(); }
    bool running() const { return running_; }
    // The vertical program's own size: its file, stream, camera and large window.
    Size size() const { return size_; }
    // The size it is drawn at now: its own, or, while only the docked preview shows it, one no
    // taller than `monitorHeight` (a picture that small view shows the same, for a fraction of
    // the drawing). The job is laid out at this size.
    Size drawnSize() const;
    static constexpr int monitorHeight = 640;
    int fps() const { return fps_; }
    ShowRecorder& recorder() { return recorder_; }
    ShowStreamer& streamer() { return streamer_; }
    VerticalCompositor& compositor() { return *compositor_; }

    // Main thread.
    Signal<> onDemandChange;
    Signal<const std::string&> onStreamEnded;
    Signal<const ShowRecordResult&> onRecordingEnded;
    Signal<const std::optional<std::string>&> onStreamReady;
    // Destination reports of the vertical stream ("multistream.live", "multistream.failed").
    Signal<const std::string&> onStatus;
    // The graphics store's opening hold: while it holds, frames stay out of the file.
    std::function<bool(std::optional<double> frameTime)> filesHeld;

private:
    explicit DualProgram(std::unique_ptr<VerticalCompositor> compositor);

    std::unique_ptr<VerticalCompositor> compositor_;
    ShowRecorder recorder_;
    ShowStreamer streamer_;
    // The vertical stream's reports; the ready and destination ones are made again at each start.
    Connection streamReady_, streamInterrupted_, streamDestination_;
    std::atomic<bool> recordingOpen_ {false};
    std::atomic<bool> streaming_ {false};
    bool running_ = false;
    Size size_;
    Size runSize_;  // the size the compositor was started at
    bool previewing_ = false, cameraInUse_ = false, monitoring_ = false, guestsWatching_ = false;
    int fps_ = 30;
    bool movieOn_ = false;
};

} // namespace korvessa
