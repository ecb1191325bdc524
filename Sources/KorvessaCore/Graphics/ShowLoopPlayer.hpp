#pragma once
// A video player of the graphics playout: plays one file once or looping, with or without its
// sound, and keeps its newest picture for the frame builder and the compositor. Background,
// package, stinger, jingle and video layers each have one.
//
// Threads: play, stop, pause and the settings are called on the main thread; `lastBuffer` may
// be read from any thread (a short lock). `onEnded` is called on the main queue at the end of
// a file that does not loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "Platform/PixelBuffer.hpp"

namespace korvessa {

// What actually decodes: a backend opened for one file. It hands pictures and the end of the
// file to the sink it was given, from any thread.
class ShowPlayerEngine {
public:
    struct Sink {
        std::function<void(PixelBuffer)> picture;
        // 48 kHz interleaved stereo, already at the player's volume.
        std::function<void(std::span<const float>, double mediaTime)> sound;
        std::function<void()> ended;
    };
    struct Request {
        std::filesystem::path file;
        bool withSound = false;
        bool loop = false;
        bool keepsAlpha = false;  // BGRA pictures with their alpha; else NV12
        float volume = 1;
    };
    virtual ~ShowPlayerEngine() = default;
    virtual void pause() = 0;   // freezes; the last picture stays
    virtual void setVolume(float volume) = 0;
};

class ShowLoopPlayer {
public:
    using EngineFactory = std::function<std::unique_ptr<ShowPlayerEngine>(const ShowPlayerEngine::Request&, ShowPlayerEngine::Sink)>;
    // The backend every new player uses (FFmpeg by default; tests put their own).
    static void setEngineFactory(EngineFactory factory);
    static EngineFactory& engineFactory();

    ShowLoopPlayer(bool muted, bool loops);
    ~ShowLoopPlayer();
    ShowLoopPlayer(const ShowLoopPlayer&) = delete;
    ShowLoopPlayer& operator=(const ShowLoopPlayer&) = delete;

    void play(const std::filesystem::path& file, bool muted, bool loop);
    void stop();
    // Freezes where it is: not running, its newest picture stays.
    void freeze();

    bool running() const { return running_; }
    bool hasPlayer() const { return engine_ != nullptr; }
    float volume() const { return volume_; }
    void setVolume(float volume);
    bool isMuted() const { return muted_; }
    bool loops() const { return loops_; }
    void setKeepsAlpha(bool keep) { keepsAlpha_ = keep; }
    const std::filesystem::path& file() const { return file_; }

    std::optional<PixelBuffer> lastBuffer() const;

    std::function<void()> onEnded;
    // Sound of the playing file (not when muted), for the program mix.
    std::function<void(std::span<const float>, double mediaTime)> onSound;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<ShowPlayerEngine> engine_;
    std::filesystem::path file_;
    bool running_ = false;
    bool muted_ = false;
    bool loops_ = false;
    bool keepsAlpha_ = false;
    float volume_ = 1;
};

} // namespace korvessa
