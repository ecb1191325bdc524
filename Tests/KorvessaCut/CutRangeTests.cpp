/*
 * Checks the time ranges and the file type rules through tables of inputs and expected results.
 * Times are formatted, parsed and sent through both in turn; ranges are compared by their ends and
 * identity; file names are matched to the types that can be opened, proposed and written.
 */
#include "KorvessaCut/CutRange.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvessa;

// The last field holds hundredths of a second, not frames: 61.5 reads 00:01:01:50. Halves round up
// and carry through the fields, so 3599.995 becomes a full hour. Negative and non-finite times
// read as zero, except that large finite ones stop at 1e7 seconds, which is 2777 h 46 min 40 s.
TEST(CutRange, FormatsTimecodes) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct { double seconds; const char* text; } cases[] = {
        {0, "00:00:00:00"},         {-0.0, "00:00:00:00"},       {0.004, "00:00:00:00"},
        {0.005, "00:00:00:01"},     {0.125, "00:00:00:13"},      {-1, "00:00:00:00"},
        {std::nan(""), "00:00:00:00"}, {inf, "00:00:00:00"},    {-inf, "00:00:00:00"},
        {61.5, "00:01:01:50"},      {3599.995, "01:00:00:00"},   {86399.99, "23:59:59:99"},
        {360000, "100:00:00:00"},
        // Beyond the bound the text stops growing instead of overflowing.
        {1e7, "2777:46:40:00"},     {1e300, "2777:46:40:00"},
        {std::numeric_limits<double>::max(), "2777:46:40:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(CutRange::format(c.seconds).toStdString(), c.text) << c.seconds;
}

// The number of fields decides their meaning. Four end in hundredths, so "1:02:03:04" is 3600 +
// 120 + 3 + 0.04; two are minutes and seconds. A field may exceed 59 or have a fraction, so "0:90"
// and "1.5:00" are both 90. The bound of 1e7 seconds is itself accepted, while "3000:00:00", at
// 10,800,000, is refused.
TEST(CutRange, ParsesTimecodesAndSeconds) {
    const struct { const char* text; std::optional<double> seconds; } cases[] = {
        {"1:02:03:04", 3723.04}, {"01:00:00:13", 3600.13}, {"1:30", 90}, {"90", 90}, {"1,5", 1.5},
        {"  2:00\n", 120}, {"0:90", 90}, {"1.5:00", 90}, {"-1:00", -60}, {"+5", 5}, {"2e1", 20},
        {".5", 0.5}, {"10000000", 1e7},
        {"", std::nullopt}, {"   ", std::nullopt}, {"1:2:3:4:5", std::nullopt}, {"1::2", std::nullopt},
        {":5", std::nullopt}, {"5:", std::nullopt}, {"abc", std::nullopt}, {"1:x", std::nullopt},
        {"1 :2", std::nullopt}, {"+-1", std::nullopt}, {"0x10", std::nullopt},
        // Not finite, or beyond any movie: refused rather than handed on.
        {"1e300", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"-inf", std::nullopt},
        {"1e308:0", std::nullopt}, {"10000000.5", std::nullopt}, {"-10000001", std::nullopt},
        {"3000:00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = CutRange::parse(QString::fromUtf8(c.text));
        // Fatal on purpose of the next line: a value parsed where none is expected would otherwise
        // dereference an empty optional.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
        if (parsed) { EXPECT_NEAR(*parsed, *c.seconds, 1e-9) << c.text; }
    }
}

// Formatting loses what lies below a hundredth, so 1.234 has to come back as 1.23. The times stay
// under 1e7 because the text stops growing there.
TEST(CutRange, FormattedTimesReadBackToTheHundredth) {
    for (double t : {0.0, 0.01, 1.234, 59.999, 61.5, 3599.995, 86399.99, 123456.789, 9999999.99}) {
        const auto back = CutRange::parse(CutRange::format(t));
        ASSERT_TRUE(back) << t;
        EXPECT_NEAR(*back, std::round(t * 100) / 100, 1e-6) << t;
    }
}

TEST(CutRange, OrdersItsEndsKeepsAnIdentityAndLabelsItself) {
    // The ends are given in reverse, and the constructor has to put the smaller one first.
    const CutRange range(5, 2);
    EXPECT_EQ(range.start, 2);
    EXPECT_EQ(range.end, 5);
    EXPECT_TRUE(range.label().endsWith(QStringLiteral("(\u221200:00:03:00)")));
    EXPECT_EQ(CutRange(1, 2.5).label(), QStringLiteral("00:00:01:00 \u2192 00:00:02:50  (\u221200:00:01:50)"));

    const CutRange moved(7, 3, range.id);
    EXPECT_EQ(moved.id, range.id);
    // The same id is not enough for equality: 3 to 7 differs from 2 to 5, while the same ends with
    // the same id are equal. Without an id passed in, a range gets a new one.
    EXPECT_NE(moved, range);
    EXPECT_EQ(CutRange(2, 5, range.id), range);
    EXPECT_NE(CutRange(2, 5).id, range.id);
}

TEST(MediaFormats, OpensMoviesAndProposesAWritableType) {
    EXPECT_TRUE(MediaFormats::accepts(QStringLiteral("/a/b.MOV")));
    EXPECT_TRUE(MediaFormats::accepts(QStringLiteral("c.avi")));
    EXPECT_FALSE(MediaFormats::accepts(QStringLiteral("c.webm")));
    // A bare "mkv" is a name without an extension, not an extension.
    EXPECT_FALSE(MediaFormats::accepts(QStringLiteral("mkv")));

    const QString mp4 = QString::fromLatin1(MediaFormats::mpeg4Movie.data());
    const QString mov = QString::fromLatin1(MediaFormats::quickTimeMovie.data());
    // AVI can be opened but is not proposed for saving. It falls back to QuickTime, as do unknown
    // and absent extensions.
    const struct { const char* source; QString type; } cases[] = {
        {"x.AVI", mov}, {"x.avi", mov}, {"x.mp4", mp4}, {"x.M4V", mp4}, {"x.mov", mov},
        {"x.webm", mov}, {"noextension", mov},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaFormats::savePanelContentType(QString::fromLatin1(c.source)), c.type) << c.source;
    const QString mkv = MediaFormats::savePanelContentType(QStringLiteral("x.mkv"));
    // Either type is allowed for Matroska, but both have to lead back to the extension mkv.
    EXPECT_TRUE(mkv == QLatin1String("video/x-matroska") || mkv == QLatin1String("video/*")) << mkv.toStdString();
    EXPECT_EQ(MediaFormats::extensionFor(mkv), QStringLiteral("mkv"));
    EXPECT_EQ(MediaFormats::extensionFor(mp4), QStringLiteral("mp4"));

    const QStringList open = MediaFormats::openPanelContentTypes();
    ASSERT_GE(open.size(), 4);
    // Only the first four entries and their order are fixed; the list may go on after them.
    EXPECT_EQ(open.mid(0, 4), (QStringList{mp4, mov, QStringLiteral("video/*"), QStringLiteral("video/x-msvideo")}));

    // The save dialog offers only names an export can write: QuickTime's ".qt" and ".moov" the
    // muxer takes for no format.
    EXPECT_EQ(MediaFormats::savePanelPatterns(mov, "mov"), QStringList{"*.mov"});
    // The extension in use comes first, followed by the other one of the same type.
    EXPECT_EQ(MediaFormats::savePanelPatterns(mp4, "m4v"), (QStringList{"*.m4v", "*.mp4"}));
    EXPECT_EQ(MediaFormats::savePanelPatterns(mkv, "mkv"), QStringList{"*.mkv"});
    for (const char* name : {"a.mov", "b.MP4", "c.m4v", "d.mkv"}) EXPECT_TRUE(MediaFormats::writable(name)) << name;
    // Only the last extension counts, so "e.mov.txt" is refused, and being able to open AVI does
    // not make it writable.
    for (const char* name : {"a.qt", "b.moov", "c.avi", "d", "e.mov.txt"}) EXPECT_FALSE(MediaFormats::writable(name)) << name;
}
