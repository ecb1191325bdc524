#pragma once
// The engine behind one media tab: its place in the shared playlist, the current item (a
// picture, a movie, or an item it keeps but does not play), shown on two surfaces; movies on
// the studio's player with resume points, quarter turns and exact seeks; the program's picture
// and sound of the current movie.
//
// Threads: everything on the main thread except `currentFrame`, which render queues call too;
// the state it reads is published under a short lock. Callbacks run on the main thread.

#include "KorvessaCore/Media/MediaItem.hpp"
#include "KorvessaCore/Media/MediaSeries.hpp"
#include "KorvessaCore/Media/MediaSurface.hpp"
#include "Platform/Expected.hpp"
#include "Platform/PixelBuffer.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class PlaybackBridge;

class MediaPlayer;
class PictureSource;
class UserDefaults;

class MediaLibrary {
public:
    // `defaults` and `playlist` default to the studio's own.
    MediaLibrary(UserDefaults* defaults = nullptr, MediaPlaylist* playlist = nullptr);
    ~MediaLibrary();
    MediaLibrary(const MediaLibrary&) = delete;
    MediaLibrary& operator=(const MediaLibrary&) = delete;

    MediaSurface stage, preview;
    // Looping one movie, the player itself starts it over at its end, so that neither its
    // picture nor its sound stops there.
    MediaLoop loop() const { return loop_; }
    void setLoop(MediaLoop loop);
    float rate = 1;  // playback rate of movies, limited to 0.5 ... 2 when applied
    bool fills = false;
    bool scrubbing = false;
    std::optional<MediaItem> adhoc;

    std::function<void()> onChange;
    std::function<void()> onItem;
    std::function<void(const std::optional<MediaItem>&)> onCurrentItem;
    // Called on the player's thread: the current movie's sound for the program at 48 kHz stereo,
    // with its media time and whether it belongs on the media timeline (the shared clock follows
    // this engine's movie at normal speed). Scaled by the tap volume.
    std::function<void(std::span<const float>, double mediaTime, bool timed)> onProgramSound;
    // The same sound for the operator's speakers, scaled by the player volume.
    std::function<void(std::span<const float>, double rate)> onSpeakerSound;
    std::function<void()> onSpeakerFlush;
    // A shown local picture or movie (not while restoring): the album's play history.
    std::function<void(const std::string& path, MediaKind kind)> onPlayed;
    // The DICOM player's frame, window, tool or annotations changed.
    std::function<void()> onDicomState;
    // After every `open`: why the first file it left out cannot be shown, none when it left
    // nothing out (main thread).
    std::function<void(const std::optional<Error>&)> onOpened;

    void restore();
    // Replaces the list, or adds to its end (the first new item becomes the current one).
    void open(const std::vector<std::string>& paths, bool replacing, bool autoplay);
    // Opens only the DICOM series at `paths`, added at the head of the list; `completion` gets
    // how many were found, and whether a file there could not be read at all (main thread, also
    // when the engine is gone).
    void openDicom(const std::vector<std::string>& paths, std::function<void(int found, bool unreadable)> completion);
    // The items one address gives: a folder or a DICOM file its series, else a picture or movie.
    static std::vector<MediaItem> items(const std::string& path);
    // The same, with whether a DICOM file there could not be read at all.
    static MediaSeriesSupport::Found find(const std::string& path);
    // Why a local picture, movie or DICOM series cannot be shown ("media.unreadable": empty,
    // damaged or not what its name says, or a series whose first picture does not decode;
    // "media.tooLarge": more pixels than a picture may decode to); none when it can, and for
    // everything else. Blocking.
    static std::optional<Error> refusal(const MediaItem& item);
    void enqueue(const std::vector<MediaItem>& items);
    void select(int row);
    void playFromStart(int row);
    void remove(int row);
    void removeCurrent();
    void clearList();
    void next();
    void previous();
    void play();
    void pause();
    void clearCurrent();
    // Shows the current item (the ad-hoc album item when one is set), started when asked.
    void showCurrent(bool autoplay);
    void syncIndexToPin();
    std::optional<MediaItem> current() const;
    int index() const { return index_; }
    bool playing() const { return playing_; }
    int rotation() const { return rotation_; }
    const std::vector<MediaItem>& items() const { return playlist_.items; }

    // The series player of the current DICOM item, once loaded.
    std::shared_ptr<MediaSeries> dicom() const { return dicom_; }
    bool dicomLoading() const { return dicomLoading_; }
    const std::optional<std::string>& dicomFailure() const { return dicomFailure_; }
    // The playback rate changed: a DICOM player takes it at once, a playing movie too.
    void applySpeed();
    // The part of the picture the program shows (a unit rectangle), kept for every series
    // loaded later too. Main thread.
    void setShownPart(const Rect& part);
    const Rect& shownPart() const { return shownPart_; }

    double elapsed() const;
    double duration() const;
    double fraction() const;
    void seekTo(double seconds);
    void seekBy(double seconds);
    void endScrub(double fraction);
    void rememberPosition();
    void rotate(int degrees);
    void setRotation(int degrees, const MediaItem& item);
    static QImage rotated(const QImage& image, int degrees);

    // The program's picture of the current movie (any thread); none for pictures and items the
    // engine does not play, and none before the new movie's first picture.
    std::optional<PixelBuffer> currentFrame() const;
    // The same as a picture source for the program's registry.
    std::shared_ptr<PictureSource> pictureSource();
    // Live translation delays the picture by its voice's delay (ignored at 0.05 s or less).
    void setPictureDelay(double seconds);
    void setPlayerVolume(float volume);
    void setTapVolume(float volume);
    float playerVolume() const { return playerVolume_; }
    // Hands the movie's sound to the playback bridge too: taken for translation while playback is
    // translated, and kept on the speakers at the Original level meanwhile. Main thread.
    void setPlaybackBridge(PlaybackBridge* bridge);
    MediaPlayer& player() { return *player_; }

private:
    MediaLoop loop_ = MediaLoop::off;
    struct Shared;
    void reportCurrent();
    void storeIndex();
    void loadVideo(const MediaItem& item, bool autoplay);
    void applyRate();
    void tick();
    void ended();
    void publish();
    enum class Where { replacing, head, end };
    void add(std::vector<MediaItem> items, Where where, bool autoplay);
    void loadDicom(const MediaItem& item, bool autoplay);
    void unloadDicom();
    void finishedDicom();
    double dicomRate() const;

    UserDefaults& defaults_;
    MediaPlaylist& playlist_;
    std::unique_ptr<MediaPlayer> player_;
    int index_ = 0;
    bool playing_ = false;
    std::optional<std::string> loadedKey_;
    double lastResumeSave_ = 0;
    bool restoring_ = false;
    int rotation_ = 0;
    std::string lastReportedItem_;
    bool cleared_ = false;
    std::optional<MediaItem> pinnedItem_;
    float playerVolume_ = 1;
    std::shared_ptr<MediaSeries> dicom_;
    Rect shownPart_ {0, 0, 1, 1};
    std::optional<std::string> dicomFailure_;
    bool dicomLoading_ = false;
    std::uint64_t dicomToken_ = 0;
    bool loadedDicom_ = false;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace korvessa
