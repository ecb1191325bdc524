/*
 * Checks the text a recording's marks turn into and the two badge images drawn for its state. The
 * marks tests go from a single time stamp, through the chapter list in several languages, to the
 * file written beside a movie and read back from disk. The badge test reads single pixels at
 * chosen distances from the edge, so it pins shape, ring and colour without a reference picture.
 */
#include "KorvessaCore/Recording/RecordBadge.hpp"
#include "KorvessaCore/Recording/RecordMarks.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QColor>

using namespace korvessa;

namespace {

TEST(RecordMarksTest, StampsTimes) {
    // Seconds are cut, not rounded (59.9 stays 00:59), the hour part appears from 3600 on without
    // a leading zero, and a negative time reads as zero.
    const std::pair<double, const char*> cases[] = {
        {59.9, "00:59"}, {61, "01:01"}, {3599.99, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}, {-5, "00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(RecordMarks::stamp(seconds), text) << seconds;
}

TEST(RecordMarksTest, WritesTheChapterListBesideTheMovie) {
    // Out of order on purpose: the list must come out sorted. The mark at 0.4 s falls into the
    // opening 00:00 line but still uses up number 1, so 12 s becomes Marker 2.
    const std::vector<double> marks {0.4, 75, 12};
    EXPECT_EQ(RecordMarks::chapterText(marks, AppLanguage::en), "00:00 Start\n00:12 Marker 2\n01:15 Marker 3\n");
    EXPECT_EQ(RecordMarks::chapterText(std::vector<double> {0.5}, AppLanguage::en), "00:00 Start\n");
    // 3725 s is 1 h, 2 min and 5 s. No mark lies at the start here, so numbering begins at 1.
    EXPECT_EQ(RecordMarks::chapterText(std::vector<double> {3725}, AppLanguage::tr), "00:00 Başlangıç\n1:02:05 İşaret 1\n");
    EXPECT_EQ(RecordMarks::chapterText(std::vector<double> {3725}, AppLanguage::de), "00:00 Anfang\n1:02:05 Markierung 1\n");
    EXPECT_EQ(RecordMarks::chapterText(std::vector<double> {12}, AppLanguage::es), "00:00 Inicio\n00:12 Marcador 1\n");

    const auto folder = test::makeTempDir("marks");
    EXPECT_EQ(RecordMarks::chapterFile(folder / "Show.mov"), folder / "Show.chapters.txt");
    EXPECT_EQ(RecordMarks::chapterFile(folder / "Show"), folder / "Show.chapters.txt");
    EXPECT_EQ(RecordMarks::chapterFile(folder / "Korvessa 2024-05-01 10-00-00.mov"),
              folder / "Korvessa 2024-05-01 10-00-00.chapters.txt");

    // write takes no language, it uses the current one. That setting is shared by the whole
    // process, so English is put back before the checks.
    AppLanguage::setCurrent(AppLanguage::fr);
    RecordMarks::write(marks, folder / "Show.mov");
    RecordMarks::write(std::vector<double> {90}, folder / "Show.mov");  // replaces the first list
    AppLanguage::setCurrent(AppLanguage::en);
    std::string text;
    ASSERT_TRUE(Paths::readFile(folder / "Show.chapters.txt", text));
    EXPECT_EQ(text, "00:00 Début\n01:30 Repère 1\n");

    // A path that cannot be written is ignored without a throw.
    EXPECT_NO_THROW(RecordMarks::write(marks, "/proc/self/Show.mov"));
}

TEST(RecordBadgeTest, DrawsTheTwoBadges) {
    const QImage& recording = RecordBadge::recordingImage();
    const QImage& paused = RecordBadge::pausedImage();
    for (const QImage* image : {&recording, &paused}) {
        ASSERT_EQ(image->size(), QSize(64, 64));
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(qAlpha(image->pixel(0, 0)), 0);   // transparent outside the 60 x 60 shape
        EXPECT_EQ(qAlpha(image->pixel(1, 32)), 0);
        // 0.35 of 255 is about 89.
        EXPECT_NEAR(qAlpha(image->pixel(5, 32)), 89, 3);  // translucent black ring (0.35)
        EXPECT_EQ(qRed(image->pixel(5, 32)), 0);
    }
    const QColor red = QColor::fromRgba(recording.pixel(32, 32));
    EXPECT_EQ(red.alpha(), 255);
    EXPECT_NEAR(red.redF(), 1.0, 0.01);
    EXPECT_NEAR(red.greenF(), 0.18, 0.01);
    const QColor amber = QColor::fromRgba(paused.pixel(32, 32));
    EXPECT_NEAR(amber.greenF(), 0.62, 0.01);
    EXPECT_NEAR(amber.blueF(), 0.04, 0.01);
    // Circles leave the corners of the 60 x 60 square empty; rounded squares fill them nearly.
    EXPECT_EQ(qAlpha(recording.pixel(5, 5)), 0);
    // (5, 5) lies 38 pixels from the centre, outside a circle of radius 30 but inside a square
    // with a small corner radius.
    EXPECT_GT(qAlpha(paused.pixel(5, 5)), 0);
    // The inner shape starts 9 pixels in: amber at (10, 32), not at (8, 32).
    EXPECT_NEAR(QColor::fromRgba(paused.pixel(10, 32)).greenF(), 0.62, 0.02);
    EXPECT_NE(QColor::fromRgba(paused.pixel(8, 32)).alpha(), 255);
    EXPECT_EQ(&RecordBadge::recordingImage(), &recording);  // built once
}

} // namespace
