// A guest link's camera and microphone through a private Janus room to a host link: marks made
// at one moment of the guest's capture (a white picture and the tone) reach the studio together.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Link/KVHostLink.hpp"
#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// Sends a guest's camera and microphone through a gateway to a host link and measures how far
// apart their marks arrive. Both senders ask marked() about their own media time, so a white
// picture and a tone burst share each start. At the host, Marks turns each start back into a time
// on the steady clock. The test then pairs every sound with its nearest picture and bounds the
// median difference.
double steadySeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr double kMarkEvery = 2.0, kMarkLength = 0.2;
// Takes media time, not wall time: 4.1 s is 0.1 s into a mark, while 4.25 s is past it. At 30
// pictures a second a mark covers six pictures.
bool marked(double taken) { return std::fmod(taken, kMarkEvery) < kMarkLength; }

struct Marks : KVHostLinkDelegate {
    test::Watch watch;
    std::vector<double> pictures, sounds;
    bool white = false, loud = false;
    // A 440 Hz tone passes through zero about every 1.1 ms, so one quiet sample doesn't end it.
    // Only 480 quiet frames in a row, 10 ms, do; otherwise one burst would count as many.
    int quietFrames = 0;
    void onGuestPicture(const std::string&, const PixelBuffer& picture) override {
        const std::uint8_t* row = picture.plane(0).data() + (picture.height() / 2) * picture.bytesPerRow(0);
        const bool now = row[picture.width() / 2] > 128;
        watch.update([&] {
            // Only the change from dark to white is timed, so the white pictures of one mark give
            // one entry.
            if (now && !white)
                pictures.push_back(steadySeconds());
            white = now;
        });
    }
    void onGuestAudio(const std::string&, const float* samples, std::int32_t frames) override {
        const double at = steadySeconds();
        for (std::int32_t i = 0; i < frames; ++i) {
            if (std::fabs(samples[2 * i]) > 0.05f) {
                // Frames of a block arrive together, so the frame's offset is added: frame 240
                // counts as 5 ms after the callback.
                if (!loud)
                    watch.update([&] { sounds.push_back(at + i / 48000.0); });
                loud = true;
                quietFrames = 0;
            } else if (loud && ++quietFrames >= 480) {
                loud = false;
            }
        }
    }
};

PixelBuffer plain(std::uint8_t luma) {
    PixelBuffer frame = PixelBuffer::create(test::kCameraWidth, test::kCameraHeight, PixelFormat::nv12Video);
    std::fill(frame.plane(0).begin(), frame.plane(0).end(), luma);
    std::fill(frame.plane(1).begin(), frame.plane(1).end(), std::uint8_t{128});
    return frame;
}

TEST(GuestLinkLipSync, TheGuestsMarksReachTheStudioTogether) {
    test::PrivateJanus gateway({.privateNetwork = true, .stringIds = true});
    KORVESSA_START_JANUS(gateway);
    KVLinkRoom room;
    room.ws = gateway.wsURL();
    room.room = "1234";
    auto marks = std::make_shared<Marks>();
    auto host = KVHostLink::create(room);
    host->setDelegate(marks);
    host->start();
    auto guest = KVGuestLink::create(room, "Ada", "t1");
    guest->setCameraFormats("320x240@30");
    guest->start();
    const PixelBuffer white = plain(235), dark = plain(16);
    // Sends every picture due by now, each with its own timestamp, so a late wake-up delays
    // pictures but doesn't shift their marks.
    test::Paced camera([&, picture = 0](double elapsed) mutable {
        for (; picture < elapsed * 30; ++picture)
            guest->submitVideo(marked(picture / 30.0) ? white : dark, MediaTime{picture, 30});
    });
    test::Paced microphone([&, sample = std::int64_t{0}, block = std::vector<float>()](double elapsed) mutable {
        for (; sample < elapsed * 48000; sample += 480) {
            test::toneBlock(block, 440, sample);
            for (int i = 0; i < 480; ++i)
                if (!marked(double(sample + i) / 48000))
                    block[2 * i] = block[2 * i + 1] = 0;
            guest->submitAudio(block.data(), 480);
        }
    });
    ASSERT_TRUE(marks->watch.waitFor([&] { return marks->pictures.size() >= 12 && marks->sounds.size() >= 12; }, 90s))
        << gateway.log();
    std::vector<double> skews;
    {
        // The links are still running and may add marks while these lists are read.
        std::lock_guard lock(marks->watch.mutex);
        for (const double sound : marks->sounds) {
            const auto nearest = std::min_element(marks->pictures.begin(), marks->pictures.end(),
                                                  [&](double a, double b) { return std::fabs(a - sound) < std::fabs(b - sound); });
            // Marks are 2 s apart, so a picture within 1 s belongs to the same mark. A sound whose
            // picture is missing is left out instead of being paired with a neighbour.
            if (nearest != marks->pictures.end() && std::fabs(*nearest - sound) < 1)
                skews.push_back(sound - *nearest);
        }
    }
    ASSERT_GE(skews.size(), 8u);
    std::vector<double> sorted = skews;
    std::sort(sorted.begin(), sorted.end());
    std::string all;
    for (const double skew : skews)
        all += std::to_string(int(std::lround(skew * 1000))) + " ";
    std::printf("the sound against its picture (ms, later positive): %s\n", all.c_str());
    // The median lets a few stray pairs pass, and the bound holds for sound that is early as well
    // as late.
    EXPECT_LT(std::fabs(sorted[sorted.size() / 2]), 0.1) << all;
    guest->stop();
    host->stop();
}

} // namespace
} // namespace korvessa
