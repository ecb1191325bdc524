#include "Korvessa/TranslationPanels/DelayedPicture.hpp"

#include <algorithm>
#include <cstring>

namespace korvessa {

DelayedPicture::DelayedPicture(std::shared_ptr<PictureSource> inner, std::function<bool()> holding, std::function<double()> delay,
                               std::function<double()> now)
    : inner_(std::move(inner)), holding_(std::move(holding)), delay_(delay), now_(std::move(now)), line_(keep, delay) {}

std::optional<SourceFrame> DelayedPicture::keep(const SourceFrame& frame) {
    if (!frame.buffer) return std::nullopt;
    if (frame.style == SourceFrame::Style::frame) return frame;
    const PixelBuffer& from = frame.buffer;
    PixelBuffer copy = PixelBuffer::create(from.width(), from.height(), from.format());
    if (!copy) return std::nullopt;
    for (int p = 0; p < std::min(from.planeCount(), copy.planeCount()); ++p) {
        const auto source = from.plane(p);
        auto target = copy.plane(p);
        const std::size_t row = std::min(from.bytesPerRow(p), copy.bytesPerRow(p));
        for (int y = 0; y < std::min(from.planeHeight(p), copy.planeHeight(p)); ++y)
            std::memcpy(target.data() + y * copy.bytesPerRow(p), source.data() + y * from.bytesPerRow(p), row);
    }
    SourceFrame kept = frame;
    kept.buffer = std::move(copy);
    kept.style = SourceFrame::Style::frame;
    return kept;
}

std::optional<SourceFrame> DelayedPicture::picture() {
    auto live = inner_ ? inner_->picture() : std::nullopt;
    if (!holding_ || !holding_() || delay_() <= 0.05 || !live) return live;
    const double now = now_();
    line_.push(*live, now);
    return line_.pull(now);
}

} // namespace korvessa
