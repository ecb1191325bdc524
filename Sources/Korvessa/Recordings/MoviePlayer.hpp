#pragma once
// The Qt face of the studio's media player (KorvessaCore/Media/MediaPlayer) for the recordings
// window's preview: one movie at a time, with a clock that runs at the chosen rate (backwards
// too), exact seeks, the picture at the current time as a QImage, and the movie's sound tracks,
// one of which is heard on the speakers (at normal speed, and at double speed forwards without
// its pitch rising). All calls and signals are on the main thread.

#include "Platform/LifetimeGuard.hpp"

#include <QImage>
#include <QObject>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class MediaPlayer;
class PreviewSoundOutput;

class MoviePlayer : public QObject {
    Q_OBJECT

public:
    enum class Status { none, loading, ready, failed };
    // One sound track of the movie, as the file describes it.
    struct AudioTrack {
        int trackID = 0;
        std::string title;  // the track's name, empty when it has none
        bool enabled = false;
    };

    explicit MoviePlayer(QObject* parent = nullptr);
    ~MoviePlayer() override;

    // A new item starts paused at time zero; none removes the item.
    void setItem(const std::optional<std::filesystem::path>& url);
    const std::optional<std::filesystem::path>& item() const { return item_; }
    Status status() const { return status_; }

    double currentTime() const;
    // Not a number until the item is ready.
    std::optional<double> duration() const;
    float rate() const { return rate_; }
    void setRate(float rate);
    void pause() { setRate(0); }
    void seek(double seconds);

    std::vector<AudioTrack> audioTracks() const { return tracks_; }
    void setTrackEnabled(int trackID, bool enabled);

    const QImage& frame() const { return frame_; }
    // The decoder underneath, for the cut editor, which drives the same player.
    MediaPlayer& mediaPlayer() { return *player_; }
    // Sound plays forwards at normal and double speed; backwards and other speeds are silent.
    static bool heardAt(float rate) { return rate == 1 || rate == 2; }
    // Without sound output (tests, no PipeWire) the clock still runs.
    void setSoundEnabled(bool enabled);
    // The window showing the player closed: its sound output (a PipeWire stream) goes with it,
    // until the next play opens one again. Pause first.
    void releaseSound();

signals:
    void statusChanged();
    void frameChanged();
    void rateChanged();

private:
    struct Sound;
    void chooseHeardTrack();
    void routeSound();
    void takeFrame();
    void ended();

    std::unique_ptr<MediaPlayer> player_;
    std::shared_ptr<Sound> sound_;
    LifetimeGuard lifetime_;
    bool soundWanted_ = true;
    std::optional<std::filesystem::path> item_;
    int generation_ = 0;
    Status status_ = Status::none;
    std::optional<double> duration_;
    std::vector<AudioTrack> tracks_;
    float rate_ = 0;
    QImage frame_;
    std::shared_ptr<std::atomic<bool>> framePosted_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace korvessa
