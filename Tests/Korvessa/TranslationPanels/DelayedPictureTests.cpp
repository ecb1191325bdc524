// The web picture held back while translation takes its sound, on a driven clock.

#include "Korvessa/TranslationPanels/DelayedPicture.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvessa;

namespace {
SourceFrame painted(std::uint8_t value, SourceFrame::Style style) {
    SourceFrame f;
    f.buffer = PixelBuffer::create(8, 4, PixelFormat::bgra);
    std::memset(f.buffer.plane(0).data(), value, f.buffer.plane(0).size());
    f.style = style;
    return f;
}
std::uint8_t firstByte(const std::optional<SourceFrame>& f) { return f ? f->buffer.plane(0)[0] : 0; }
} // namespace

TEST(DelayedPicture, ThePictureWaitsTheDelayOnlyWhileTranslationHoldsItsSound) {
    auto live = std::make_shared<LatestPicture>();
    bool holding = false;
    double delay = 2, now = 100;
    DelayedPicture delayed(live, [&] { return holding; }, [&] { return delay; }, [&] { return now; });

    // A picture drawn in place is copied as it was; the source then draws the next one into it.
    SourceFrame surface = painted(10, SourceFrame::Style::surface);
    live->publish(surface);
    EXPECT_EQ(firstByte(delayed.picture()), 10) << "not holding: the live picture";
    EXPECT_EQ(delayed.held(), 0u);

    holding = true;
    EXPECT_EQ(firstByte(delayed.picture()), 10);
    std::memset(surface.buffer.plane(0).data(), 20, surface.buffer.plane(0).size());
    now += 1;
    EXPECT_EQ(firstByte(delayed.picture()), 10) << "a second in: still the first picture";
    now += 1.5;
    EXPECT_EQ(firstByte(delayed.picture()), 20) << "the delay passed: the picture of a second later";

    delay = 0.04;
    live->publish(painted(30, SourceFrame::Style::frame));
    EXPECT_EQ(firstByte(delayed.picture()), 30) << "a delay under 0.05 s is off";
    delayed.reset();
    EXPECT_EQ(delayed.held(), 0u);
}
