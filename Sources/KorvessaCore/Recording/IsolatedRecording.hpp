#pragma once
// Records every live source and every sound bus separately while the program records: one
// movie per camera, screen or guest (its own full frame), one 24-bit WAV file per bus that
// carries sound, a cut log of the main on-air source and scene, and at the stop the session
// manifest and the two edit lists. The main and mix threads only hand things over; the file
// work runs on the serial queue "korvessa.iso". One object serves session after session.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Recording/IsolatedEdit.hpp"
#include "Platform/PixelBuffer.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvessa {

class DispatchQueue;

class IsolatedRecording {
public:
    // One source offered at one program job: its latest frame, in its own pixel format.
    struct Source {
        std::string id;     // "cam2", "scr1", a guest slot id
        std::string title;  // "Camera 2", "Screen", "Guest 1 Ada"
        std::string kind;   // "camera", "screen" or "guest"
        PixelBuffer buffer;
    };
    // One mix step's blocks per bus (interleaved stereo float at 48 kHz), as the audio desk's
    // isolated tap hands them over.
    using SoundBlocks = std::map<KorvessaAudioBus, std::vector<float>>;

    IsolatedRecording();
    ~IsolatedRecording();
    IsolatedRecording(const IsolatedRecording&) = delete;
    IsolatedRecording& operator=(const IsolatedRecording&) = delete;

    // Main thread, while no session is open. Throws std::filesystem::filesystem_error when
    // the session folder cannot be made.
    void start(const std::filesystem::path& folder, const std::string& programName, int fps, int width, int height,
               bool hevc);
    // Main thread, every program job while open. `at` is host-clock seconds.
    void noteAir(std::optional<std::string> primary, std::string scene, double at);
    void capture(const std::vector<Source>& sources);
    // The audio mix thread. `at` is the host-clock second of the blocks' first frame, as the
    // mix clock places it.
    void appendSound(const SoundBlocks& blocks, double at);
    void pause();
    void resume();
    // `completion` gets the number of files kept, on the main queue, once per call.
    void stop(std::function<void(int)> completion);

    // A session is running; the wiring feeds it only then.
    bool isOpen() const;

    // The session folder of the current or last session.
    std::optional<std::filesystem::path> folder() const;
    // The x264 / x265 preset of the source movies when no hardware encoder takes them.
    void setSoftwarePreset(std::string preset);

    // Source movie bit rate: 0.16 (H.264) or 0.10 (HEVC) bits per pixel and frame, kept
    // between 4 and 60 Mbit/s.
    static std::int64_t movieBitrate(int width, int height, int fps, bool hevc);
    // The file base name for a title: forbidden characters become spaces, empty becomes
    // "Track", and a name already taken (letter case aside) gets " 2", " 3", ...
    static std::string uniqueName(const std::string& title, const std::string& ext, std::set<std::string>& used);

private:
    struct Impl;
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<Impl> impl_;
};

} // namespace korvessa
