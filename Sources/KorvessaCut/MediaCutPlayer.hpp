#pragma once
// The editor's player over the studio's one movie player: the host hands in the player its
// recordings window shows, so the editor never opens a decoder of its own.

#include "KorvessaCut/CutPlayer.hpp"

namespace korvessa {

class MediaPlayer;

class MediaCutPlayer : public CutPlayer {
public:
    explicit MediaCutPlayer(MediaPlayer& player) : player_(player) {}

    void load(const std::string& path) override;
    void play() override;
    void pause() override;
    bool isPlaying() const override;
    double currentTime() const override;
    void seek(double seconds, std::function<void(bool finished)> completion) override;
    void scrub(double seconds) override;

    static constexpr double scrubTolerance = 2.0;

private:
    MediaPlayer& player_;
};

} // namespace korvessa
