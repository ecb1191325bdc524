#pragma once
// The studio's one movie player, on FFmpeg: plays one item (a file or an http(s) address of an
// mp4, mov, m4v or m3u8 movie) on a decode thread of its own, with a clock that runs at the
// chosen rate, frame-exact seeks, and the pictures as pooled BGRA (or NV12) PixelBuffers looked up by
// time. The picture is turned by the movie's display matrix (to the nearest quarter turn) and
// then by the caller's quarter turns. The sound of the first audio track comes out at 48 kHz
// stereo through a callback, stamped with its media time.
//
// Threads: every call is safe from any thread and returns at once (loading and decoding happen
// on the player's thread). `frameAt`, `currentFrame` and the picture source only take a short
// lock, so render queues may call them. Callbacks (`onStatus`, `onFrame`, `onEnded`, the sound
// callbacks) run on the player's thread: hop to your own queue before touching your state. No
// callback runs once `unload` (or the destructor) has returned.
//
// Usage (a loop video):
//     auto player = std::make_shared<MediaPlayer>();
//     player->setLooping(true);
//     player->load("/path/loop.mp4");
//     player->play();
//     registry.add(token, player->pictureSource());

#include "KorvessaCore/Audio/TimedMediaAudio.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/PixelBuffer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

struct MediaError {
    enum class Code : std::uint8_t {
        openFailed,     // no such file, unreachable address, not a movie
        noVideo,        // the movie has no picture track
        decoderMissing, // FFmpeg has no decoder for the picture track
    };
    Code code = Code::openFailed;
    std::string detail;  // for the log only
};

class MediaPlayer : public std::enable_shared_from_this<MediaPlayer> {
public:
    enum class Status : std::uint8_t { none, loading, ready, failed };

    struct AudioTrack {
        int trackID = 0;
        std::string title;  // empty when the file names none
        bool isDefault = false;
    };

    // What the item is, known once it is ready.
    struct Info {
        double duration = 0;       // seconds; 0 when unknown (a live stream)
        int naturalWidth = 0;      // coded picture size
        int naturalHeight = 0;
        int matrixRotation = 0;    // clockwise quarter turns of the display matrix, in degrees
        double frameRate = 0;      // frames per second; 0 when unknown
        std::vector<AudioTrack> audioTracks;
        double creationTime = 0;   // seconds since 1970 from the file's metadata; 0 when none
    };

    struct Options {
        // Largest side of the handed-out pictures (scaled down, aspect kept); 0 = full size.
        int largestSide = 0;
        // How far ahead of the clock pictures are decoded, in seconds of the movie at normal
        // speed (further when it plays faster): time, so a 60 fps movie holds no more time
        // ahead than a 24 fps one, and no more memory than the decoder's hiccups need.
        double secondsAhead = 0.1;
        // The pictures' layout: BGRA, or NV12 in video range where the movie allows it (no
        // alpha; BT.601 or BT.709), tagged with its matrix. BGRA colour of a movie with alpha
        // comes premultiplied, as every BGRA picture does.
        PixelFormat pictureFormat = PixelFormat::bgra;
    };

    MediaPlayer();
    explicit MediaPlayer(Options options);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // Opens `url` (a path, a file:// or http(s):// address), paused at `startAt` seconds.
    // The previous item's pictures are gone at once: `currentFrame` answers none until the new
    // item's first picture is decoded.
    void load(const std::string& url, double startAt = 0);
    void unload();

    Status status() const;
    std::optional<Info> info() const;
    std::optional<MediaError> error() const;
    std::string url() const;

    // The item's own clock, in seconds, limited to 0 ... duration.
    double currentTime() const;
    double rate() const;
    bool isPlaying() const { return rate() != 0; }
    // Any non-zero rate plays (negative rates run backwards, silently); 0 pauses. At the end (or
    // at 0 going backwards) the player pauses there and calls `onEnded`, or with looping on
    // starts again at 0.
    void setRate(double rate);
    void play(double rate = 1) { setRate(rate); }
    void pause() { setRate(0); }
    void setLooping(bool looping);
    // A frame-exact seek; the time is limited to 0 ... duration.
    void seek(double seconds);
    // The same; `completion` runs once the picture at the new time is decoded (true), or when a
    // later seek replaced this one (false). It runs on the player's thread, or on the caller's
    // when there is no item; a new item drops it without a call.
    void seek(double seconds, std::function<void(bool finished)> completion);
    // A quick seek while the user drags: any picture up to `tolerance` seconds before the time
    // will do, so the decoder stops at the first one it reaches.
    void scrub(double seconds, double tolerance);

    // Clockwise quarter turns on top of the display matrix (0, 90, 180, 270; others round).
    void setRotation(int degrees);
    int rotation() const;
    // Size of the handed-out pictures (both turns applied), once ready; 0 x 0 before.
    std::pair<int, int> displaySize() const;

    // The picture shown at media time `seconds`: the newest decoded frame whose time is not
    // after it. None before the item's first picture. Its presentation time is the frame's.
    std::optional<PixelBuffer> frameAt(double seconds) const;
    // The picture at the clock's current time, minus `pictureDelay`.
    std::optional<PixelBuffer> currentFrame() const;
    // The same for the clock's time at host seconds `hostSeconds`, a moment just past (a
    // program frame's time): the pictures of the last 50 ms stay for it.
    std::optional<PixelBuffer> frameFor(double hostSeconds) const;
    // Pictures run this many seconds behind the clock (live translation delays them); the
    // decoder keeps the delayed frames.
    void setPictureDelay(double seconds);
    // The newest picture for the program. Lives as long as anyone holds it; after the player is
    // gone it answers none.
    std::shared_ptr<PictureSource> pictureSource();
    // While nobody takes the pictures (no program, no preview) a playing movie keeps its clock
    // and its sound but decodes no picture: a seek still decodes its own. Wanted again, the
    // player decodes from the key frame before the clock's time up to it, and until that
    // picture is there `settling` is true (from the moment of the call): what it shows now is
    // an old moment. On by default; kept across items.
    void setPicturesWanted(bool wanted);
    bool settling() const;

    // The item on the media clock: attach it with `MediaClock::shared().attach(player.clockItem())`.
    // A new item makes a new clock item. None without an item.
    std::shared_ptr<MediaClockItem> clockItem() const;
    // True while the shared media clock follows this player's item: only then should its
    // sound be placed on the media timeline.
    bool followsSharedClock() const;

    // Sound: interleaved stereo float at 48 kHz, handed over on the player's thread while
    // playing forwards, kept about `lead` seconds of media time ahead of the clock.
    // `mediaTime` is the item time of the first frame. `flush` is called whenever the sound
    // jumps (seek, rate change, pause, new item): drop what is queued.
    struct SoundOutput {
        std::function<void(std::span<const float> interleaved, double mediaTime, double rate)> block;
        std::function<void()> flush;
        double lead = 0.3;
    };
    void setSoundOutput(SoundOutput output);
    // Which audio track is heard (its trackID); none = the first default track, else the first.
    void setAudioTrack(std::optional<int> trackID);

    // Called on the player's thread.
    std::function<void(Status)> onStatus;
    std::function<void()> onFrame;   // a new picture is due at the clock's time
    std::function<void()> onEnded;   // the clock reached the end and the player paused

    struct Session;
    struct Hub;

private:
    std::shared_ptr<Session> session() const;
    void seekWithin(double seconds, double tolerance, std::function<void(bool)> completion);

    Options options_;
    std::shared_ptr<Hub> hub_;  // the current session and the settings kept across items
};

} // namespace korvessa
