#pragma once
// The FFmpeg backend of the graphics players: decodes one file on a thread of its own, paces
// its pictures to their presentation times, keeps at most one picture per program frame, loops
// or ends, and hands its sound out at 48 kHz stereo. A stand-in until the studio's one media
// player takes this place.

#include <memory>

#include "KorvessaCore/Media/ShowPlayerEngine.hpp"

namespace korvessa {

class ShowClipDecoder final : public ShowPlayerEngine {
public:
    // Starts decoding at once; a file that does not open yields no pictures and no end.
    ShowClipDecoder(const Request& request, Sink sink);
    ~ShowClipDecoder() override;  // stops and joins the thread; no sink call after it returns

    void pause() override;
    void resume() override;
    void setVolume(float volume) override;

    // The factory every ShowLoopPlayer uses unless told otherwise.
    static std::unique_ptr<ShowPlayerEngine> make(const Request& request, Sink sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
