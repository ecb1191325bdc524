/*
 * Pins the text that the link's participants carry as display names, from building it to reading
 * it back. Builders are compared with literal strings, in which the separator splits sections and
 * commas split the values inside them. Readers get outputs preset to marker values, so that a
 * value left alone can be told from one written as zero. A section is known by its position alone,
 * which is why many expectations hold zeros or empty sections as fillers. The tests share no state
 * and may run in any order.
 */
#include "GuestLink/LinkDisplay.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

// "|" in the expectations stands for the 0x1F separator.
std::string us(std::string text) {
    for (char& c : text)
        if (c == '|')
            c = kDisplaySeparator;
    return text;
}

TEST(LinkDisplay, ProgramDisplaysBuildAndParse) {
    // The 720 in third place is dropped when nothing else is set, and the bare marker comes out.
    EXPECT_EQ(ProgramDisplay(0, 0, 720, 0), "__prog__");
    EXPECT_EQ(ProgramDisplay(1920, 30, 0, 0), us("__prog__|1920,30"));
    EXPECT_EQ(ProgramDisplay(1920, 30, 1080, 0), us("__prog__|1920,30,1080"));
    // The fourth value counts by its place, so the three zeros before it have to be written out.
    EXPECT_EQ(ProgramDisplay(0, 0, 0, 2), us("__prog__|0,0,0,2"));

    struct Case {
        std::string display;
        bool isProgram;
        int expected[4];  // outputs preset to 9, 9, 9, 9
    };
    // Once the first value is read, missing ones become 0: "1280" gives 1280,0,0,0. If the first
    // is no number, all four outputs stay at 9, though the display still counts as a program. The
    // marker must be followed by the separator or the end, so "__prog__x" is refused. A value too
    // large for an int stops at 2147483647.
    const Case cases[] = {
        {"__prog__", true, {9, 9, 9, 9}},
        {us("__prog__|1280"), true, {1280, 0, 0, 0}},
        {us("__prog__|1920,30,1080,3"), true, {1920, 30, 1080, 3}},
        {us("__prog__|x"), true, {9, 9, 9, 9}},
        {"__prog__x", false, {9, 9, 9, 9}},
        {"__ret__5", false, {9, 9, 9, 9}},
        {us("__prog__|99999999999,-4"), true, {2147483647, -4, 0, 0}},
    };
    for (const auto& c : cases) {
        // Preset again for each case, so that a value left from the case before cannot pass for
        // one just read.
        int v[4] = {9, 9, 9, 9};
        EXPECT_EQ(IsProgramDisplay(c.display, v[0], v[1], v[2], v[3]), c.isProgram) << c.display;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v[i], c.expected[i]) << c.display << " #" << i;
    }
}

TEST(LinkDisplay, ReturnDisplaysWriteEachSectionThatALaterOneNeeds) {
    // Default wishes mean nothing is asked. Written as fillers, encoder and quality become zeros
    // but the monitor becomes -1,-1,0,0, because there 0 is a setting of its own.
    const EncoderWish noEncoder;
    const MonitorWish noMonitor;
    const QualityWish noQuality;
    EXPECT_EQ(ReturnDisplay("42", 0, 0, 0, noEncoder, noMonitor, noQuality), "__ret__42");
    EXPECT_EQ(ReturnDisplay("42", 0, 0, 0, noEncoder, MonitorWish{-1, -1, 0, 3}, noQuality),
              us("__ret__42|0,0,0|0,0,0,0,0,0|-1,-1,0,3"));
    EXPECT_EQ(ReturnDisplay("42", 1920, 30, 1080, noEncoder, noMonitor, noQuality), us("__ret__42|1920,30,1080"));
    // The short edge is last and zero, so it is left off instead of being written as 1280,30,0.
    EXPECT_EQ(ReturnDisplay("42", 1280, 30, 0, noEncoder, noMonitor, noQuality), us("__ret__42|1280,30"));
    EXPECT_EQ(ReturnDisplay("42", 0, 0, 0, EncoderWish{0, 0, 0, 0, 0, 2}, noMonitor, noQuality),
              us("__ret__42|0,0,0|0,0,0,0,0,2"));
    EXPECT_EQ(ReturnDisplay("7", 0, 0, 0, noEncoder, noMonitor, QualityWish{0, 0, 800, 5}),
              us("__ret__7|0,0,0|0,0,0,0,0,0|-1,-1,0,0|0,0,800,5"));
    // The waiting flag comes last, so it forces out all four sections before it, even with no wish
    // set.
    EXPECT_EQ(ReturnDisplay("7", 0, 0, 0, noEncoder, noMonitor, noQuality, true),
              us("__ret__7|0,0,0|0,0,0,0,0,0|-1,-1,0,0|0,0,0,0|1"));
}

// A guest let in while every slot is taken is told so in its return display; a reader that
// does not ask, or a display from before, reads as before.
TEST(LinkDisplay, ReturnDisplaysTellAGuestItWaitsForASlot) {
    // Only a last section of exactly 1 means waiting; 0, 2, junk or no such section all read as
    // false.
    const std::vector<std::pair<std::string, bool>> cases {
        {"__ret__12", false},
        {us("__ret__12|0,0,0|||0,0,800,5"), false},
        {us("__ret__12|0,0,0|||0,0,0,0|1"), true},
        {us("__ret__12|0,0,0|||0,0,0,0|0"), false},
        {us("__ret__12|0,0,0|||0,0,0,0|2"), false},
        {us("__ret__12|0,0,0|||-1,-1,-1,-9|junk"), false},
    };
    for (const auto& [display, waiting] : cases) {
        int edge = 0, fps = 0, shortEdge = 0;
        EncoderWish e;
        MonitorWish m;
        QualityWish q;
        // Starts as the opposite of the expected answer, so the check passes only if the reader
        // writes the flag, even for a display without that section.
        bool read = !waiting;
        ASSERT_TRUE(IsReturnDisplay(display, "12", edge, fps, shortEdge, e, m, q, &read)) << display;
        EXPECT_EQ(read, waiting) << display;
        EXPECT_TRUE(IsReturnDisplay(display, "12", edge, fps, shortEdge, e, m, q)) << display;
    }
    // These values lie within the reader's limits (200 is between 100 and 400, for one); a value
    // outside them would come back changed and fail the comparison.
    const EncoderWish encoder{2500, 2, 3, 200, 1, 2};
    const MonitorWish monitor{1, 0, 6, 2};
    const QualityWish quality{1280, 0, 1800, 11};
    int edge = 0, fps = 0, shortEdge = 0;
    EncoderWish e;
    MonitorWish m;
    QualityWish q;
    bool waiting = false;
    ASSERT_TRUE(IsReturnDisplay(ReturnDisplay("98765", 1920, 30, 1080, encoder, monitor, quality, true), "98765", edge, fps,
                                shortEdge, e, m, q, &waiting));
    EXPECT_TRUE(waiting);
    EXPECT_EQ(std::make_tuple(edge, fps, shortEdge, e, m, q), std::make_tuple(1920, 30, 1080, encoder, monitor, quality));
}

TEST(LinkDisplay, ReturnDisplaysParseWithLimits) {
    struct Case {
        std::string display;
        bool forUs;
        int camera[3];  // preset 9, 9, 9
        EncoderWish encoder;
        MonitorWish monitor;
        QualityWish quality;
    };
    // The whole id must match, so neither "123" nor "1" is taken for "12". Encoder values are
    // limited one by one: 250000,3,12,50,9,2 reads as 100000,0,10,100,0,2. There 250000 and 12
    // drop to their maximum and 50 rises to 100, while the unknown choices 3 and 9 fall back to 0.
    // A 0 in fourth place stays 0 and is not raised to 100. The last quality value has no limit,
    // so -9 passes through.
    const Case cases[] = {
        {"__ret__12", true, {9, 9, 9}, {}, {}, {}},
        {"__ret__123", false, {9, 9, 9}, {}, {}, {}},
        {us("__ret__123|1,2"), false, {9, 9, 9}, {}, {}, {}},
        {"__ret__1", false, {9, 9, 9}, {}, {}, {}},
        {"__prog__", false, {9, 9, 9}, {}, {}, {}},
        {us("__ret__12|1280"), true, {1280, 0, 0}, {}, {}, {}},
        {us("__ret__12|x|5"), true, {9, 9, 9}, {5, 0, 0, 0, 0, 0}, {}, {}},
        {us("__ret__12|0,0,0|250000,3,12,50,9,2"), true, {0, 0, 0}, {100000, 0, 10, 100, 0, 2}, {}, {}},
        {us("__ret__12|0,0,0|-5,2,-1,0,1,1"), true, {0, 0, 0}, {0, 2, 0, 0, 1, 1}, {}, {}},
        {us("__ret__12|0,0,0|1,1,1,250,2,0"), true, {0, 0, 0}, {1, 1, 1, 250, 2, 0}, {}, {}},
        {us("__ret__12|0,0,0|1,1,1,401"), true, {0, 0, 0}, {1, 1, 1, 400, 0, 0}, {}, {}},
        {us("__ret__12|0,0,0||-7,3"), true, {0, 0, 0}, {}, {-1, 1, 0, 0}, {}},
        {us("__ret__12|0,0,0||q"), true, {0, 0, 0}, {}, {-1, -1, 0, 0}, {}},
        {us("__ret__12|0,0,0||0,5,8,2"), true, {0, 0, 0}, {}, {0, 1, 8, 2}, {}},
        {us("__ret__12|0,0,0|||9000,200,200000,4"), true, {0, 0, 0}, {}, {}, {7680, 120, 100000, 4}},
        {us("__ret__12|0,0,0|||-1,-1,-1,-9|junk"), true, {0, 0, 0}, {}, {}, {0, 0, 0, -9}},
    };
    for (const auto& c : cases) {
        int camera[3] = {9, 9, 9};
        // Preset to ones, not to the defaults: the reader must reset a wish whose section is
        // missing or empty, whereas the camera values keep their 9 in that case.
        EncoderWish encoder{1, 1, 1, 1, 1, 1};
        MonitorWish monitor{1, 1, 1, 1};
        QualityWish quality{1, 1, 1, 1};
        const bool forUs = IsReturnDisplay(c.display, "12", camera[0], camera[1], camera[2], encoder, monitor, quality);
        EXPECT_EQ(forUs, c.forUs) << c.display;
        // For a display meant for another id only the answer is checked, not the outputs.
        if (!forUs)
            continue;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(camera[i], c.camera[i]) << c.display << " camera #" << i;
        EXPECT_EQ(encoder, c.encoder) << c.display;
        EXPECT_EQ(monitor, c.monitor) << c.display;
        EXPECT_EQ(quality, c.quality) << c.display;
    }
}

TEST(LinkDisplay, BuiltDisplaysRoundTrip) {
    const EncoderWish encoder{2500, 2, 3, 200, 1, 2};
    const MonitorWish monitor{1, 0, 6, 2};
    const QualityWish quality{1280, 0, 1800, 11};
    const auto display = ReturnDisplay("98765", 1920, 30, 1080, encoder, monitor, quality);
    int edge = 0, fps = 0, shortEdge = 0;
    EncoderWish e;
    MonitorWish m;
    QualityWish q;
    ASSERT_TRUE(IsReturnDisplay(display, "98765", edge, fps, shortEdge, e, m, q));
    EXPECT_EQ(std::make_tuple(edge, fps, shortEdge), std::make_tuple(1920, 30, 1080));
    EXPECT_EQ(e, encoder);
    EXPECT_EQ(m, monitor);
    EXPECT_EQ(q, quality);
}

TEST(LinkDisplay, GuestDisplaysBuildSplitAndRead) {
    EXPECT_EQ(GuestDisplay("Anna", "7", "", "", "1,0", ""), us("Anna|7|||1,0"));
    // Name, tag and format list are written even when empty, hence two separators; an empty name
    // becomes "Guest".
    EXPECT_EQ(GuestDisplay("", "", "", "", "", ""), us("Guest||"));
    EXPECT_EQ(GuestDisplay("Bo", "t", "f", "", "", "3"), us("Bo|t|f|||3"));
    // A separator inside a name, tag or format list cannot shift the fields after it.
    EXPECT_EQ(GuestDisplay(us("Ev|il"), us("t|1"), us("a|b"), "", "", ""), us("Evil|t1|ab"));
    // Separators are removed before the name is tested for being empty, so a name made of nothing
    // else also becomes "Guest".
    EXPECT_EQ(GuestDisplay(us("|"), "", "", "", "", ""), us("Guest||"));

    // Rates are rounded to whole numbers (800000.6 to 800001) and the frame rate to one decimal
    // (29.96 to 30.0).
    EXPECT_EQ(NetReport(2500000.4, 800000.6, 123456789012ull, 42, 29.96), "2500000,800001,123456789012,42,30.0");
    // A negative rate is reported as 0, and there is no fifth value.
    EXPECT_EQ(SpeedTestReport(5e6, -3), "5000000,0,0,0");

    std::string name, tag, formats, net, monitor, key;
    SplitDisplay("Anna", name, tag, &formats, &net, &monitor, &key);
    EXPECT_EQ(name, "Anna");
    EXPECT_TRUE(tag.empty() && formats.empty() && net.empty() && monitor.empty() && key.empty());

    // The key takes everything after the fifth separator, so "4|9" stays whole and ReadDisplayKey
    // then reads only the leading 4.
    SplitDisplay(us("Anna|7|1280x720@30|") + NetReport(1e6, 2e6, 10, 20, 24.5) + us("|1,0|4|9"), name, tag, &formats,
                 &net, &monitor, &key);
    EXPECT_EQ(name, "Anna");
    EXPECT_EQ(tag, "7");
    EXPECT_EQ(formats, "1280x720@30");
    EXPECT_EQ(monitor, "1,0");
    EXPECT_EQ(key, us("4|9"));
    EXPECT_EQ(ReadDisplayKey(key), 4);
    KVLinkNetwork network;
    int programFps = -1;
    ASSERT_TRUE(ReadDisplayNet(net, network, &programFps));
    EXPECT_EQ(network, (KVLinkNetwork{1e6, 2e6, 10, 20}));
    // The reported 24.5 is cut to 24, not rounded.
    EXPECT_EQ(programFps, 24);

    // Monitor: 0, 1 for one or more, -1 otherwise; nothing read keeps the old values.
    struct MonitorCase {
        const char* text;
        bool read;
        int mic, spk;
    };
    // A missing second value reads as -1, but an unreadable first one ends the reading and leaves
    // both outputs at 7.
    for (const auto& c : {MonitorCase{"1,0", true, 1, 0}, MonitorCase{"5", true, 1, -1},
                          MonitorCase{"-2,3", true, -1, 1}, MonitorCase{"x,1", false, 7, 7}}) {
        int mic = 7, spk = 7;
        EXPECT_EQ(ReadDisplayMonitor(c.text, mic, spk), c.read) << c.text;
        EXPECT_EQ(std::make_pair(mic, spk), std::make_pair(c.mic, c.spk)) << c.text;
    }
    // The first four values are required; only the frame rate after them may be missing.
    EXPECT_FALSE(ReadDisplayNet("1,2,3", network));
    EXPECT_TRUE(ReadDisplayNet("1,2,3,4", network, &programFps));
    EXPECT_EQ(programFps, 24);  // no fifth value: left alone
    EXPECT_EQ(ReadDisplayKey(""), 0);
    EXPECT_EQ(ReadDisplayKey(" 12abc"), 12);
}

} // namespace
} // namespace korvessa
