#pragma once
// One media tab's deck: its engine, the area of the picture sent to the camera, and what the
// program takes from it (the movie's buffer, else the stage's still). The panel's widgets are
// not part of this class; they drive `library` and the crop operations.
//
// Threads: main thread, except `programPicture`, `liveSurface`, `crop` and the picture source,
// which render queues call too.

#include "KorvessaCore/Media/MediaLibrary.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QImage>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

class PictureSource;
class PreviewSoundOutput;
class UserDefaults;

class MediaDeck {
public:
    explicit MediaDeck(UserDefaults* defaults = nullptr, MediaPlaylist* playlist = nullptr);
    ~MediaDeck();
    MediaDeck(const MediaDeck&) = delete;
    MediaDeck& operator=(const MediaDeck&) = delete;

    MediaLibrary library;

    // The area sent to the camera ("korvessa.media.crop"), clamped.
    Rect crop() const;
    void setCrop(const Rect& crop);
    void zoomIn();
    void zoomOut();
    void resetCrop();
    // 0: 16:9, 1: 4:3, 2: 9:16; other values are ignored.
    void chooseShape(int segment);

    struct ProgramPicture {
        QImage image;                       // the stage's still when there is no buffer
        std::optional<PixelBuffer> buffer;  // the current movie's picture
    };
    ProgramPicture programPicture() const;
    // The movie's buffer with the full crop; none for stills.
    std::optional<std::pair<PixelBuffer, Rect>> liveSurface() const;
    // The deck keeps no grabbed frame of its own.
    std::optional<std::pair<PixelBuffer, Rect>> grabbedFrame() const { return std::nullopt; }
    void pauseForSceneChange() { library.pause(); }
    // The program picture as a picture source (stills converted once per picture).
    std::shared_ptr<PictureSource> pictureSource();

    // The movie's sound on the operator's speakers (PipeWire); off by default in tests.
    void setSpeakers(bool on);

private:
    struct Picture;
    UserDefaults& defaults_;
    mutable std::mutex cropLock_;
    Rect crop_ {0, 0, 1, 1};
    std::shared_ptr<Picture> picture_;
    std::shared_ptr<PreviewSoundOutput> speakers_;
};

// A media tab: a deck with its identity and current item.
class MediaSession {
public:
    explicit MediaSession(UserDefaults* defaults = nullptr, MediaPlaylist* playlist = nullptr);
    const std::string id;
    std::unique_ptr<MediaDeck> deck;
    std::optional<MediaItem> item;
    // The shown item changed; `item` holds it already (main thread).
    Signal<const std::optional<MediaItem>&> onItem;

private:
    LifetimeGuard lifetime_;
};

} // namespace korvessa
