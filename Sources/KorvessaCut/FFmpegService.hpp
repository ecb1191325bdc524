#pragma once
// The one driver of the ffprobe and ffmpeg tools: finding them, running one tool with both
// pipes drained, the probes the editor needs (duration, streams, keyframes), the check of a
// finished file, and the lossless export built on them. Every operation blocks its caller
// until the tools have ended; run them off the main thread.

#include "KorvessaCore/Localisation/LocalisedFormat.hpp"
#include "Platform/ChildProcess.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

// What went wrong with a tool or an export: the key of the user's text with what fills it in,
// or the tool's own words where it gave some. The text is looked up when it is shown, in the
// language of that moment; what() is for the log.
class FFmpegError : public std::exception {
public:
    enum class Kind { failed, missingBinary, cancelled };

    // `detail` (a tool's own words) is kept for the log, never shown.
    static FFmpegError failed(std::string key, std::vector<FormatArg> arguments = {}, std::string detail = {});
    // A failure told in the tool's or the system's words, shown as they stand.
    static FFmpegError reported(std::string words);
    static FFmpegError missingBinary();
    static FFmpegError cancelled();

    Kind kind() const { return kind_; }
    // The text's key ("cut.error.…"); empty for a reported failure.
    const std::string& key() const { return key_; }
    // The user's text.
    std::string message() const;
    const char* what() const noexcept override { return logLine_.c_str(); }
    friend bool operator==(const FFmpegError& a, const FFmpegError& b) {
        return a.kind_ == b.kind_ && a.key_ == b.key_ && a.logLine_ == b.logLine_;
    }

private:
    FFmpegError(Kind kind, std::string key, std::vector<FormatArg> arguments, std::string words);
    Kind kind_;
    std::string key_;
    std::vector<FormatArg> arguments_;
    std::string words_;
    std::string logLine_;
};

// Ends the tools of one export or one probe. Once cancelled, no further tool starts.
class FFmpegCancellation {
public:
    void cancel();
    bool isCancelled() const;

private:
    friend class FFmpegService;
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::vector<ChildProcess*> processes_;
};

struct KeyframeIndex {
    std::vector<double> times;  // ascending
    // The index of the keyframe nearest to `t`; a tie goes to the earlier one, none gives 0.
    size_t nearestIndex(double t) const;
    friend bool operator==(const KeyframeIndex&, const KeyframeIndex&) = default;
};

struct VideoStreamInfo {
    std::string codec;
    std::string pixelFormat;
    long long bitRate = 0;
    double frameRate = 0;
    bool hasAudio = false;
    int width = 0;
    int height = 0;
    std::string profile;  // as ffprobe names it ("High", "Main 10"); empty when unknown
    int level = 0;        // the stream's level number (41 for H.264 4.1, 120 for HEVC 4); 0 unknown
    bool reordered = true;  // frames are stored out of display order (B-frames); false when ffprobe says none
    int reorderFrames = 0;  // how many frames decoding runs ahead of display (ffprobe's has_b_frames)
};

struct AudioStreamInfo {
    std::string codec;
    long long bitRate = 0;
    int channels = 2;
};

class FFmpegService {
public:
    using Fraction = std::function<void(double)>;
    using Progress = std::function<void(const std::string& phase, double fraction)>;

    // The tools beside the studio's program, else on PATH; ffmpeg falls back to /usr/bin/false.
    static FFmpegService& shared();
    FFmpegService(std::string ffmpeg, std::optional<std::string> ffprobe);

    const std::string& ffmpegPath() const { return ffmpeg_; }
    const std::optional<std::string>& ffprobePath() const { return ffprobe_; }

    // Probes give up after this long (a stuck tool or a file on a dead mount).
    static constexpr std::chrono::seconds probeLimit{120};

    double duration(const std::string& path, FFmpegCancellation* token = nullptr) const;
    std::vector<double> loadKeyframes(const std::string& path, FFmpegCancellation* token = nullptr) const;
    VideoStreamInfo probeVideo(const std::string& path, FFmpegCancellation* token = nullptr) const;
    std::optional<AudioStreamInfo> probeAudio(const std::string& path, FFmpegCancellation* token = nullptr) const;

    struct RunOptions {
        bool combineStderr = false;
        std::optional<double> progressDuration;  // adds "-progress pipe:1 -nostats" before the output
        FFmpegCancellation* cancellation = nullptr;
        Fraction onFraction;
        std::function<void(const std::string&)> onLine;  // each non-empty output line, trimmed
        std::optional<std::chrono::milliseconds> limit;  // ended and failed when it runs longer
        std::string* stderrText = nullptr;               // receives the error text, whatever the status
    };
    // Runs `tool` with `arguments`; answers its standard output. In separate mode a non-zero
    // exit fails with the tool's error text; in combined mode the text is the answer.
    std::string run(const std::string& tool, std::vector<std::string> arguments, const RunOptions& options) const;

    // Fails (and removes the file) unless it has a video stream and decodes without an error:
    // the whole file, or with `joins` (seconds into the file where joined pieces meet) the few
    // seconds around each join, since between them the pieces are the source's own packets.
    void validate(const std::string& path, FFmpegCancellation* token = nullptr, const Fraction& onFraction = {},
                  const std::vector<double>& joins = {}) const;
    static bool supportsFastStart(const std::string& path);

    // The file in an export's work folder whose lock the export holds while it runs.
    static constexpr const char* busyMark = ".busy";

    // Writes the source without `removeRanges` to `destination`.
    void exportLossless(const std::string& source, const std::vector<std::pair<double, double>>& removeRanges,
                        std::vector<double> keyframes, const std::string& destination,
                        FFmpegCancellation* token = nullptr, const Progress& progress = {}) const;
    // Writes the given ranges of the source, joined in their order, to `destination`.
    void exportParts(const std::string& source, const std::vector<std::pair<double, double>>& ranges,
                     std::vector<double> keyframes, const std::string& destination,
                     FFmpegCancellation* token = nullptr, const Progress& progress = {}) const;

    // The pieces of the lossless export, exposed for their tables.
    enum class PieceKind { copy, encode };
    struct Piece {
        PieceKind kind;
        double start;
        double end;
        friend bool operator==(const Piece&, const Piece&) = default;
    };
    static double frameTolerance(double frameRate);
    // With `keyframeEndsBefore` (the media's end, for sources stored out of display order) a
    // copied run ends on a keyframe and the rest of its range is encoded: a copy cut between
    // keyframes would carry the frames decoded ahead of the cut.
    static std::vector<Piece> planPieces(const std::vector<std::pair<double, double>>& ranges,
                                         const std::vector<double>& keyframes, double tolerance,
                                         std::optional<double> keyframeEndsBefore = std::nullopt);
    static std::vector<std::pair<double, double>> keptRanges(std::vector<std::pair<double, double>> removed,
                                                             double duration);
    static std::vector<std::string> encodeArguments(const VideoStreamInfo& info);
    // `endLead` stops the copy that much before the piece's end (decoding order runs ahead).
    static std::vector<std::string> copyPieceArguments(const std::string& source, const Piece& piece,
                                                       const std::string& codec, const std::string& destination,
                                                       double endLead = 0);
    static std::vector<std::string> encodePieceArguments(const std::string& source, const Piece& piece,
                                                         const VideoStreamInfo& info,
                                                         const std::vector<double>& keyframes, double tolerance,
                                                         const std::string& destination);
    // The join list: each written piece read from its own 0 (a piece whose first frame comes a
    // little after its start keeps that gap) for the length of its range, so that each piece
    // starts where its range starts in the rebuilt sound, whatever its last frame lasts.
    struct ListedPiece {
        std::string file;
        double seconds;
    };
    static std::string concatList(const std::vector<ListedPiece>& pieces);
    struct AudioBed {
        std::vector<std::string> codecArguments;
        std::string workFile;  // "audio.m4a" or "audio.mka"
    };
    static AudioBed audioBedFor(const std::string& destination, long long sourceBitRate);
    static std::vector<std::string> audioBedArguments(const std::vector<std::pair<double, double>>& ranges,
                                                      const AudioBed& bed, const std::string& workFile);
    static std::vector<std::string> finalMuxArguments(const std::string& video, const std::optional<std::string>& audio,
                                                      const std::string& destination);
    static std::optional<double> progressSeconds(const std::string& line);
    static double parseFrameRate(const std::string& text);

private:
    void exportRanges(const std::string& source, const std::vector<std::pair<double, double>>& ranges,
                      const std::vector<double>& keyframes, double duration, const std::string& destination,
                      FFmpegCancellation* token, const Progress& progress) const;
    std::string probe(std::vector<std::string> arguments, FFmpegCancellation* token) const;
    void requireFFmpeg() const;

    std::string ffmpeg_;
    std::optional<std::string> ffprobe_;
};

} // namespace korvessa
