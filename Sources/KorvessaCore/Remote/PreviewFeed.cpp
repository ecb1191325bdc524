/*
 * Ties one encoder to the hub's queue. Encoded pictures hop from the stream's queue to the hub's
 * queue, are numbered there and go out through the routes, whose outcome may come back to the
 * encoder as a key picture request. The sink is shared, so deliveries already queued can outlive
 * the feed, and its lock guards the pointer back to the stream.
 */
#include "KorvessaCore/Remote/PreviewFeed.hpp"

#include "Platform/DispatchQueue.hpp"

#include <mutex>

namespace korvessa {

struct PreviewFeed::Sink {
    PreviewFeed::Setup setup;
    std::uint16_t width = 0, height = 0;
    std::uint32_t sequence = 0;  // the hub's queue only
    std::mutex lock;
    PreviewStream* stream = nullptr;  // cleared before the stream goes

    // Reached from the hub's queue through deliver and from the feed's own method, so the pointer
    // is read under the lock. Once the feed has cleared it, a request does nothing.
    void requestKeyframe() {
        std::lock_guard guard(lock);
        if (stream) stream->requestKeyframe();
    }

    void deliver(PreviewStream::Picture picture) {
        RemoteVideo video {picture.keyframe, setup.vertical, sequence++, width, height, std::move(picture.payload)};
        const auto outcome = setup.routes->deliver(video, setup.codec == PreviewStream::Codec::hevc, setup.seal);
        if (outcome == VideoRoutes::Outcome::delivered && setup.onDelivered) setup.onDelivered();
        if (outcome == VideoRoutes::Outcome::keyframeWanted) requestKeyframe();
    }
};

std::unique_ptr<PreviewFeed> PreviewFeed::start(Setup setup) {
    if (!setup.queue || !setup.routes) return nullptr;
    std::unique_ptr<PreviewFeed> feed(new PreviewFeed);
    auto sink = std::make_shared<Sink>();
    const auto format = PreviewStream::format(setup.codec, setup.vertical);
    sink->width = static_cast<std::uint16_t>(format.width);
    sink->height = static_cast<std::uint16_t>(format.height);
    // Taken out before setup is moved into the sink, because the picture callback and the create
    // call still need them.
    DispatchQueue* queue = setup.queue;
    auto source = setup.source;
    sink->setup = std::move(setup);
    std::weak_ptr<Sink> weak = sink;
    feed->stream_ = PreviewStream::create(sink->setup.codec, format.width, format.height, format.bitrate, std::move(source),
                                          [weak, queue](PreviewStream::Picture picture) {
                                              const auto target = weak.lock();
                                              if (!target) return;
                                              queue->async([target, picture = std::move(picture)]() mutable {
                                                  target->deliver(std::move(picture));
                                              });
                                          });
    if (!feed->stream_) return nullptr;
    // Set before the stream starts pulling, so the first delivery can already ask for a key
    // picture.
    sink->stream = feed->stream_.get();
    feed->sink_ = std::move(sink);
    feed->stream_->start();
    return feed;
}

PreviewFeed::~PreviewFeed() {
    stream_->stop();
    {
        // Deliveries may still be running on the hub's queue. The lock lets a request in progress
        // finish before the stream is freed, and later ones find no stream.
        std::lock_guard guard(sink_->lock);
        sink_->stream = nullptr;
    }
}

void PreviewFeed::requestKeyframe() { sink_->requestKeyframe(); }

} // namespace korvessa
