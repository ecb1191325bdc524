#pragma once
// One running preview stream as the hub keeps it: the encoder for one orientation and codec,
// whose pictures are numbered on the hub's queue (from 0, wrapping after 4294967295), carried as
// `RemoteVideo` and delivered through the codec's routes with the seal the stream started with.
// A delivered picture is reported; a route that started waiting asks this stream for a key
// picture.

#include "KorvessaCore/Remote/PreviewStream.hpp"
#include "KorvessaCore/Remote/VideoRoutes.hpp"

#include <functional>
#include <memory>

namespace korvessa {

class DispatchQueue;

class PreviewFeed {
public:
    struct Setup {
        PreviewStream::Codec codec = PreviewStream::Codec::h264;
        bool vertical = false;
        PreviewStream::Source source;       // the program's (or vertical program's) last picture
        DispatchQueue* queue = nullptr;     // the hub's queue, where pictures are delivered
        std::shared_ptr<VideoRoutes> routes;
        VideoRoutes::Seal seal;
        std::function<void()> onDelivered;  // on the hub's queue
    };
    // Started; none when the encoder cannot be made (for HEVC the hub falls back to H.264).
    static std::unique_ptr<PreviewFeed> start(Setup setup);
    // Stops the encoder; pictures already handed to the hub's queue are still delivered.
    ~PreviewFeed();
    PreviewFeed(const PreviewFeed&) = delete;
    PreviewFeed& operator=(const PreviewFeed&) = delete;

    void requestKeyframe();
    const PreviewStream& stream() const { return *stream_; }

private:
    PreviewFeed() = default;
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::unique_ptr<PreviewStream> stream_;
};

} // namespace korvessa
