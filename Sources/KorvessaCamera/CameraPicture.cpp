/*
 * Answers a request for a picture by trying the sink inbox first and, when that yields nothing,
 * the frame bus or black. BGRA and NV12 requests run through one shared routine for sink pictures,
 * with a separate cache for each kind, while bus and black pictures take turns in a single cached
 * slot. A rendering of a sink picture can outlive the inbox's own buffer, so letting go of that
 * buffer also means clearing the cache entries that share its pixels.
 */
#include "KorvessaCamera/CameraPicture.hpp"

#include <algorithm>

namespace korvessa {

CameraPicture::CameraPicture(FrameBus::Channel channel, SinkInbox& inbox, std::filesystem::path busFile)
    : channel_(channel), inbox_(inbox), reader_(std::move(busFile)) {}

void CameraPicture::reset() {
    frames_.clear();
    nv12Frames_.clear();
    lastFallback_.reset();
}

PixelBuffer CameraPicture::frame(int width, int height) {
    // Cleared up front because the fallback path does not touch it: a bus or black picture must
    // not carry the number of an earlier sink picture.
    lastStudiosOwn_ = 0;
    if (PixelBuffer picture = sinkFrame(width, height)) {
        lastSource_ = Source::sink;
        return picture;
    }
    return fallbackFrame(width, height);
}

PixelBuffer CameraPicture::nv12Frame(int width, int height) {
    lastStudiosOwn_ = 0;
    if (PixelBuffer picture = sinkNV12(width, height)) {
        lastSource_ = Source::sink;
        return picture;
    }
    // The frame bus and black change rarely: converting their cached pictures is enough.
    PixelBuffer fallback = fallbackFrame(width, height);
    return fallback ? nv12_.convert(fallback) : PixelBuffer();
}

PixelBuffer CameraPicture::sinkNV12(int width, int height) {
    return fromSink(nv12Frames_, width, height,
                    [this](const PixelBuffer& source, int w, int h) { return scaler_.renderNV12(source, w, h); });
}

PixelBuffer CameraPicture::sinkFrame(int width, int height) {
    return fromSink(frames_, width, height,
                    [this](const PixelBuffer& source, int w, int h) { return scaler_.render(source, w, h); });
}

PixelBuffer CameraPicture::fromSink(Cache& cache, int width, int height,
                                    const std::function<PixelBuffer(const PixelBuffer&, int, int)>& render) {
    const SinkInbox::Entry entry = inbox_.latest();
    const auto atSize = std::find_if(cache.begin(), cache.end(), [&](const Cached& c) { return c.width == width && c.height == height; });
    // The same picture at the same size is never scaled twice (and stays once the picture is let go).
    auto studiosOwn = [&](const PixelBuffer& made) {
        // Equal plane 0 addresses mean that `render` handed the studio's buffer through instead of
        // drawing a new one.
        return entry.buffer && made.plane(0).data() == entry.buffer.plane(0).data() ? entry.sequence : 0;
    };
    // A hit needs the number and the size but not the inbox's buffer, so a scaled copy of picture
    // 7 still serves after 7 was let go. Number 0 stands for no picture yet and never hits.
    if (entry.sequence && atSize != cache.end() && atSize->sequence == entry.sequence) {
        // The hit moves to the front and the others keep their order, so from here on it is read
        // through front(), not `atSize`.
        std::rotate(cache.begin(), atSize, atSize + 1);
        lastStudiosOwn_ = studiosOwn(cache.front().buffer);
        return cache.front().buffer;
    }
    if (!entry.buffer) return {};
    if (PixelBuffer made = render(entry.buffer, width, height)) {
        // An older picture at this size is replaced. A new size pushes out the least recently used
        // one: with A, B, C, D cached, E leaves E, A, B, C.
        if (atSize != cache.end()) cache.erase(atSize);
        else if (cache.size() >= cachedSizes) cache.pop_back();
        cache.insert(cache.begin(), Cached {entry.sequence, width, height, made});
        lastStudiosOwn_ = studiosOwn(made);
        return made;
    }
    // A picture that cannot be scaled repeats the last good one.
    return atSize != cache.end() ? atSize->buffer : PixelBuffer();
}

bool CameraPicture::sinkLetGo() const {
    const SinkInbox::Entry entry = inbox_.latest();
    return entry.sequence && !entry.buffer;
}

void CameraPicture::letGoOfSink(std::uint64_t sequence) {
    const SinkInbox::Entry entry = inbox_.latest();
    // A newer picture may have come in the meantime; a number that is out of date then leaves it
    // alone.
    if (!entry.buffer || entry.sequence != sequence) return;
    // A picture at the studio's own size and format is the studio's picture itself.
    const std::uint8_t* pixels = entry.buffer.plane(0).data();
    for (Cache* cache : {&frames_, &nv12Frames_})
        std::erase_if(*cache, [&](const Cached& c) { return c.buffer.plane(0).data() == pixels; });
    inbox_.letGo(sequence);
}

PixelBuffer CameraPicture::black(int width, int height) {
    lastSource_ = Source::black;
    // blackKey takes the place of a frame number, so black and bus pictures can be told apart in
    // the one slot they share.
    if (lastFallback_ && lastFallback_->sequence == blackKey && lastFallback_->width == width &&
        lastFallback_->height == height)
        return lastFallback_->buffer;
    PixelBuffer picture = blackPicture(width, height);
    if (picture) lastFallback_ = Cached {blackKey, width, height, picture};
    return picture;
}

PixelBuffer CameraPicture::fallbackFrame(int width, int height) {
    if (channel_ == FrameBus::Channel::vertical) return black(width, height);
    const auto frame = reader_.latest();
    const std::uint64_t key = frame ? frame->header.sequence : blackKey;
    if (!frame) return black(width, height);
    lastSource_ = Source::bus;
    if (lastFallback_ && lastFallback_->sequence == key && lastFallback_->width == width &&
        lastFallback_->height == height)
        return lastFallback_->buffer;
    const int frameWidth = static_cast<int>(frame->header.width);
    const int frameHeight = static_cast<int>(frame->header.height);
    PixelBuffer picture = frameWidth == width && frameHeight == height
                              ? pixelBufferFromBytes(width, height, frame->pixels)
                              : stretchBytes(frame->pixels, frameWidth, frameHeight, width, height);
    // A failure leaves the cached slot as it was, so the next request tries this frame again.
    if (!picture) return {};
    lastFallback_ = Cached {key, width, height, picture};
    return picture;
}

} // namespace korvessa
