#pragma once
// What the media engine needs of a DICOM series player, which lives above the core (the DICOM
// viewer): a series of frames shown one at a time, a cine timer, and the newest rendered
// picture. The viewer installs `MediaSeriesSupport` once at launch; without it the engine keeps
// DICOM items in the list but shows nothing for them.
//
// Threads: main thread, except `latest`, which render queues call too.

#include "KorvessaCore/Media/MediaItem.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/PixelBuffer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class MediaSeries {
public:
    virtual ~MediaSeries() = default;
    virtual int frames() const = 0;
    // Frames per second of the file; 0 when it names none.
    virtual double fps() const = 0;
    virtual int wantedFrame() const = 0;
    // Shows `frame` (limited to the series).
    virtual void show(int frame) = 0;
    virtual void setSpeed(double speed) = 0;
    virtual bool timerRunning() const = 0;
    // Starts the cine timer (from the first frame when at the last).
    virtual void play() = 0;
    virtual void restartTimer() = 0;
    // Cancels the cine timer; the callbacks stay.
    virtual void pause() = 0;
    // Cancels the timer and drops the callbacks.
    virtual void stop() = 0;
    // The newest rendered picture (any thread); none before the first.
    virtual std::optional<PixelBuffer> latest() const = 0;
    // The part of the picture the program shows (a unit rectangle), for what the series lays
    // over its picture.
    virtual void setShownPart(const Rect& /*part*/) {}

    // Installed by the engine; called on the main thread.
    std::function<void(const PixelBuffer&)> onFrame;
    std::function<void()> onState;
    std::function<void()> onEnd;
};

struct MediaSeriesSupport {
    // What a scan of `path` found (scanned afresh): the study's series as items, in the study's
    // order, and whether a file there could not be read at all (past the reader's bounds, or
    // bringing the reader down).
    struct Found {
        std::vector<MediaItem> items;
        bool unreadable = false;
    };
    std::function<Found(const std::string& path)> items;
    // The reader's signature test.
    std::function<bool(const std::string& path)> looksLikeDicom;
    // Opens the series of a DICOM item (any thread); a player, or the error text to show.
    struct Opened {
        std::shared_ptr<MediaSeries> series;
        std::string failure;
    };
    std::function<Opened(const MediaItem& item)> open;
    // Whether the picture the series shows first decodes (blocking, any thread): a series whose
    // pixel data is damaged is refused like a damaged movie, before it can go on air.
    std::function<bool(const MediaItem& item)> readable;

    // The process's support; empty members until the viewer installs its own.
    static MediaSeriesSupport& shared();
};

} // namespace korvessa
