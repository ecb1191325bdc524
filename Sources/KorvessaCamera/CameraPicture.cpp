#include "KorvessaCamera/CameraPicture.hpp"

namespace korvessa {

CameraPicture::CameraPicture(FrameBus::Channel channel, SinkInbox& inbox, std::filesystem::path busFile)
    : channel_(channel), inbox_(inbox), reader_(std::move(busFile)) {}

void CameraPicture::reset() {
    lastFrame_.reset();
    lastNV12_.reset();
    lastFallback_.reset();
}

PixelBuffer CameraPicture::frame(int width, int height) {
    if (PixelBuffer picture = sinkFrame(width, height)) {
        lastSource_ = Source::sink;
        return picture;
    }
    return fallbackFrame(width, height);
}

PixelBuffer CameraPicture::nv12Frame(int width, int height) {
    if (PixelBuffer picture = sinkNV12(width, height)) {
        lastSource_ = Source::sink;
        return picture;
    }
    // The frame bus and black change rarely: converting their cached pictures is enough.
    PixelBuffer fallback = fallbackFrame(width, height);
    return fallback ? nv12_.convert(fallback) : PixelBuffer();
}

PixelBuffer CameraPicture::sinkNV12(int width, int height) {
    const SinkInbox::Entry entry = inbox_.latest();
    if (!entry.buffer) return {};
    if (lastNV12_ && lastNV12_->sequence == entry.sequence && lastNV12_->width == width && lastNV12_->height == height)
        return lastNV12_->buffer;
    if (PixelBuffer converted = scaler_.renderNV12(entry.buffer, width, height)) {
        lastNV12_ = Cached {entry.sequence, width, height, converted};
        return converted;
    }
    return lastNV12_ ? lastNV12_->buffer : PixelBuffer();
}

PixelBuffer CameraPicture::sinkFrame(int width, int height) {
    const SinkInbox::Entry entry = inbox_.latest();
    if (!entry.buffer) return {};
    if (lastFrame_ && lastFrame_->sequence == entry.sequence && lastFrame_->width == width &&
        lastFrame_->height == height)
        return lastFrame_->buffer;
    if (PixelBuffer scaled = scaler_.render(entry.buffer, width, height)) {
        lastFrame_ = Cached {entry.sequence, width, height, scaled};
        return scaled;
    }
    // A picture that cannot be scaled repeats the last good one.
    return lastFrame_ ? lastFrame_->buffer : PixelBuffer();
}

PixelBuffer CameraPicture::black(int width, int height) {
    lastSource_ = Source::black;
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
    if (!picture) return {};
    lastFallback_ = Cached {key, width, height, picture};
    return picture;
}

} // namespace korvessa
