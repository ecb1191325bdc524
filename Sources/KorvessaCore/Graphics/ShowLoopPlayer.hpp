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

#include "KorvessaCore/Media/ShowPlayerEngine.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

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
    // At most one picture per program frame; takes effect at the next play.
    void setProgramFPS(double fps) { programFPS_ = fps; }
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
    double programFPS_ = 30;
};

} // namespace korvessa
