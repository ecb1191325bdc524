// The speaker echo reference: the deaf-tap votes over one-second windows, and on a private
// PipeWire whose output is no open speaker, the return mix as the canceller's reference.

#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Media/SpeakerReference.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

TEST(GuestSpeakerReference, DeafTapVotes) {
    // Each window: the mean power the client played and what the tap heard of it.
    struct Window {
        double app, heard;
        bool deafAfter;
    };
    struct Case {
        const char* what;
        std::vector<Window> windows;
    };
    const Case cases[] = {
        {"three deaf windows in a row", {{0.1, 0.001, false}, {0.1, 0.0, false}, {0.1, 0.004, true}}},
        {"a window hearing 6 % breaks the run", {{0.1, 0, false}, {0.1, 0, false}, {0.1, 0.006, false}, {0.1, 0, false},
                                                 {0.1, 0, false}, {0.1, 0, true}}},
        {"silent playback votes nothing", {{0.1, 0, false}, {0.1, 0, false}, {0.00001, 0, false}, {0, 0, false},
                                           {0.1, 0, true}}},
        {"two hearing windows bring it back", {{0.1, 0, false}, {0.1, 0, false}, {0.1, 0, true}, {0.1, 0.031, true},
                                               {0.1, 0.031, false}}},
        {"hearing 30 % is not enough", {{0.1, 0, false}, {0.1, 0, false}, {0.1, 0, true}, {0.1, 0.03, true},
                                        {0.1, 0.05, true}, {0.1, 0.05, false}}},
        {"a deaf window between resets the hearing votes", {{0.1, 0, false}, {0.1, 0, false}, {0.1, 0, true},
                                                            {0.1, 0.05, true}, {0.1, 0.01, true}, {0.1, 0.05, true},
                                                            {0.1, 0.05, false}}},
    };
    for (const Case& c : cases) {
        SpeakerReference::Votes votes;
        bool deaf = false;
        for (std::size_t i = 0; i < c.windows.size(); ++i) {
            const bool changed = votes.vote(c.windows[i].app, c.windows[i].heard);
            EXPECT_EQ(votes.deaf, c.windows[i].deafAfter) << c.what << ", window " << i;
            EXPECT_EQ(changed, votes.deaf != deaf) << c.what << ", window " << i;
            deaf = votes.deaf;
        }
    }
}

TEST(GuestSpeakerReference, WithoutAnOpenSpeakerTheReturnMixIsTheReference) {
    test::PrivatePipeWire pipewire;
    ASSERT_EQ(pipewire.start(), "");
    ASSERT_EQ(pipewire.tool({"pw-cli", "create-node", "adapter",
                             "{ factory.name=support.null-audio-sink node.name=guest-test-speakers media.class=Audio/Sink "
                             "object.linger=true audio.position=[FL FR] }"}),
              0);
    auto connected = PipeWireSession::connect();
    ASSERT_TRUE(connected) << connected.error().detail;
    auto session = *connected;
    EchoCanceller canceller(48);
    SpeakerReference reference(canceller, session);
    std::vector<bool> asked;
    reference.onAccessNeeded = [&](bool need) { asked.push_back(need); };

    reference.start(true, true);
    EXPECT_FALSE(reference.hasTap());
    EXPECT_TRUE(reference.appIsReference());
    EXPECT_TRUE(canceller.isOn());
    EXPECT_TRUE(asked.empty()) << "access is never asked without an open speaker";

    // What the client plays reaches the canceller as its reference.
    std::vector<float> left(480), right(480);
    for (int i = 0; i < 480; ++i) left[i] = right[i] = 0.5f * static_cast<float>(std::sin(i * 0.0576));
    canceller.takeLevels();
    for (int b = 0; b < 20; ++b) reference.appPlayed(left.data(), right.data(), 480);
    // It reaches the canceller from the reference's own thread, off the output's data thread.
    float level = -120;
    (void)korvessa::test::eventually([&] { return (level = canceller.takeLevels().reference) != -120; }, 10s);
    EXPECT_GT(level, -20.0f);

    reference.stop();
    EXPECT_FALSE(canceller.isOn());
    for (int b = 0; b < 20; ++b) reference.appPlayed(left.data(), right.data(), 480);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(canceller.takeLevels().reference, -120.0f);

    // Not allowed ("noEchoCanceller"): the canceller stays off and no tap is made.
    reference.start(false, true);
    EXPECT_FALSE(reference.started());
    EXPECT_FALSE(canceller.isOn());
}
