#pragma once
// The player behind the recordings window's preview: one movie at a time, decoded off the main
// thread, with a clock that runs at the chosen rate (backwards too), exact seeks, the picture
// at the current time, and the movie's sound tracks, one of which is heard (at normal speed,
// and at double speed forwards without its pitch rising).
// All calls and signals are on the main thread.

#include <QImage>
#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace korvessa {

class DispatchQueue;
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
    // Sound plays forwards at normal and double speed; backwards and other speeds are silent.
    static bool heardAt(float rate) { return rate == 1 || rate == 2; }
    // Without sound output (tests, no PipeWire) the clock still runs.
    void setSoundEnabled(bool enabled);

signals:
    void statusChanged();
    void frameChanged();
    void rateChanged();

private:
    struct Decoder;
    void advance();
    void requestFrame();
    void pumpSound();
    void chooseHeardTrack();

    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<Decoder> decoder_;
    std::shared_ptr<PreviewSoundOutput> sound_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool soundWanted_ = true;
    QTimer* clock_ = nullptr;
    std::optional<std::filesystem::path> item_;
    int generation_ = 0;
    Status status_ = Status::none;
    std::optional<double> duration_;
    std::vector<AudioTrack> tracks_;
    double position_ = 0;
    qint64 lastTickNs_ = 0;
    float rate_ = 0;
    QImage frame_;
    bool framePending_ = false;
    std::optional<double> frameWanted_;
    double soundFrom_ = -1;
};

} // namespace korvessa
