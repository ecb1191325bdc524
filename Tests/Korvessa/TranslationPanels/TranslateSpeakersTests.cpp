// Where translated speech plays and how other sound is brought to the hardware output's rate.

#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"

#include "Support/ThreadWakeups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace korvessa;

TEST(TranslateSpeakers, TheHardwareOutputIsTheDefaultUnlessItIsTheStudiosOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> sinks;
        std::string defaultSink, expected;
    };
    // An outside default is kept. If the default is ours or empty, the first sink in the list
    // without our name, in any letter case, is taken. With only our own sinks the default comes
    // back unchanged, and with none at all the result is empty.
    const std::vector<Case> cases {
        {"an external default", {"alsa_output.pci.analog", "alsa_output.usb.interface"}, "alsa_output.usb.interface",
         "alsa_output.usb.interface"},
        {"our speaker as default", {"KorvessaVirtualSpeaker", "alsa_output.pci.analog"}, "KorvessaVirtualSpeaker",
         "alsa_output.pci.analog"},
        {"any case of our name", {"my.KORVESSA.sink", "other.virtual.sink"}, "my.KORVESSA.sink", "other.virtual.sink"},
        {"only ours", {"KorvessaVirtualSpeaker"}, "KorvessaVirtualSpeaker", "KorvessaVirtualSpeaker"},
        {"no default", {"korvessa.x", "alsa_output.hdmi"}, "", "alsa_output.hdmi"},
        {"nothing", {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewSoundOutput::hardwareSink(c.sinks, c.defaultSink), c.expected);
    }
}

TEST(TranslateSpeakers, OtherSoundIsBroughtTo48kHzBlockByBlock) {
    struct Case {
        const char* name;
        std::size_t frames;
        double rate;
        std::size_t expected;
    };
    // The expected count is frames x 48000 / rate: 441 x 48000 / 44100 = 480. A single frame gives
    // 1.09 and must still come out as one whole frame.
    const std::vector<Case> cases {{"441 frames at 44.1 kHz", 441, 44100, 480},
                                   {"one frame", 1, 44100, 1},
                                   {"24 kHz doubles", 100, 24000, 200},
                                   {"96 kHz halves", 960, 96000, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> in(c.frames * 2);
        for (std::size_t i = 0; i < c.frames; ++i) {
            // The left channel counts the frames, so an output value tells which input position it
            // came from. The right channel is its negative, which exposes swapped or mixed
            // channels.
            in[2 * i] = static_cast<float>(i);
            in[2 * i + 1] = -static_cast<float>(i);
        }
        const auto out = HardwareSpeakers::resample(in, c.rate, 48000);
        ASSERT_EQ(out.size(), c.expected * 2);
        EXPECT_FLOAT_EQ(out[0], 0);
        // Linear between frames, never past the last one.
        EXPECT_LE(out[out.size() - 2], static_cast<float>(c.frames - 1));
        EXPECT_FLOAT_EQ(out[out.size() - 1], -out[out.size() - 2]);
        // At 24 kHz each output frame advances half an input frame, so the second left sample lies
        // midway between 0 and 1.
        if (c.rate == 24000) {
            EXPECT_FLOAT_EQ(out[2], 0.5f);
        }
    }
}

// The speakers' thread wakes for the blocks played and for the output to open, and sleeps while
// nothing is played.
TEST(TranslateSpeakers, TheSpeakersThreadSleepsWhileNothingPlays) {
    // Called for its effect alone: the speakers' thread has to exist before it can be looked up by
    // name.
    HardwareSpeakers::shared();
    // Lets the wakeups of starting up pass before the first count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto threads = test::threadsNamed(HardwareSpeakers::thread);
    ASSERT_EQ(threads.size(), 1u);
    const long first = test::wakeups(threads);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Two stray wakeups are tolerated; a thread polling every 100 ms would make about twenty in
    // these two seconds.
    EXPECT_LE(test::wakeups(threads) - first, 2) << "woken with nothing to play";
}
