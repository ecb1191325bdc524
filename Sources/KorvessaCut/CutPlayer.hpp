#pragma once
// The player the editor drives: the studio's one movie player, handed in by the host. Main
// thread.

#include <functional>
#include <string>

namespace korvessa {

class CutPlayer {
public:
    virtual ~CutPlayer() = default;
    // Replaces the item with the movie at `path`, paused at 0.
    virtual void load(const std::string& path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;
    // A frame-exact seek; `completion` runs on the main thread with true once the picture at
    // `seconds` is shown, with false when a later seek replaced this one.
    virtual void seek(double seconds, std::function<void(bool finished)> completion) = 0;
    // A quick seek for dragging: any picture within two seconds of `seconds` will do.
    virtual void scrub(double seconds) = 0;
};

} // namespace korvessa
