// The video delay line on a driven clock: what it stores, keeps and hands back.

#include "KorvessaCore/Translation/FrameDelayLine.hpp"
#include "KorvessaCore/Translation/LiveTranslateDesk.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;

namespace {
// Frames are their push times; a negative one cannot be copied.
FrameDelayLine<double> line(double& delay) {
    // The first hook copies a frame and gives nothing for a negative one; the second reports the
    // delay. The delay is held by reference, so a test can change it after the line is built, and
    // the variable must outlive the line.
    return FrameDelayLine<double>([](const double& f) -> std::optional<double> { return f < 0 ? std::nullopt : std::optional(f); },
                                  [&delay] { return delay; });
}
} // namespace

TEST(FrameDelayLine, TheDelaySettingIsReadClamped) {
    struct Case {
        nlohmann::json stored;
        double seconds;
    };
    // No stored value or one that isn't a number gives 2 s; numbers are held between 0 and 10, so
    // 12 becomes 10 and -1 becomes 0.
    const std::vector<Case> cases {{nullptr, 2}, {12, 10}, {-1, 0}, {"soon", 2}, {3.5, 3.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // A null case means an absent key, so the key is removed, which also clears what an
        // earlier run stored.
        if (c.stored.is_null()) UserDefaults::standard().remove(TranslateSync::secondsKey);
        else UserDefaults::standard().set(TranslateSync::secondsKey, c.stored);
        EXPECT_DOUBLE_EQ(TranslateSync::seconds(), c.seconds);
    }
}

TEST(FrameDelayLine, FramesAreSpacedKeptForTheDelayAndHandedBackOnceDue) {
    double delay = 2;
    {
        SCOPED_TRACE("two pushes 0.02 s apart store the first");
        auto l = line(delay);
        l.push(1.0, 1.0);
        l.push(1.02, 1.02);
        EXPECT_EQ(l.times(), std::vector<double> {1.0});
    }
    {
        SCOPED_TRACE("at 9 s of delay, 30 pictures a second store every second one");
        delay = 9;
        auto l = line(delay);
        // The spacing grows with the delay: pictures 1/30 s apart are thinned to 15 here, while at
        // 2 s the eighths of a second below are kept.
        for (int i = 1; i <= 30; ++i) l.push(i / 30.0, i / 30.0);
        EXPECT_EQ(l.size(), 15u);
        delay = 2;
    }
    {
        SCOPED_TRACE("eighths of a second up to 3 s");
        auto l = line(delay);
        for (int i = 0; i <= 24; ++i) l.push(i * 0.125, i * 0.125);
        // At 3 s with a delay of 2 s the due time is 1.0, yet frames back to 0.75 are still held.
        // The pull then returns 1.0 and lets go of the older ones.
        EXPECT_DOUBLE_EQ(l.times().front(), 0.75);
        EXPECT_EQ(l.pull(3.0), 1.0);
        EXPECT_DOUBLE_EQ(l.times().front(), 1.0);
        EXPECT_EQ(l.pull(3.0), 1.0) << "the same frame until a newer one is due";
        EXPECT_EQ(l.pull(2.2), 1.0) << "nothing old enough: the oldest";
        l.reset();
        EXPECT_EQ(l.pull(3.0), std::nullopt);
        l.push(-4.0, 4.0);
        EXPECT_EQ(l.pull(4.0), std::nullopt) << "a frame that cannot be copied is not stored";
        // The failed copy leaves no trace, so this frame is the only one held and is handed back
        // at once as the oldest, although the delay hasn't passed.
        l.push(4.0, 4.1);
        EXPECT_EQ(l.pull(4.1), 4.0);
    }
}
