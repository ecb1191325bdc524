/*
 * Checks how scanned studies are cached per folder, by comparing returned pointers and a running
 * scan count. One long test walks through a hit, an eviction, an explicit forget and a lookup of
 * series. Its steps depend on their order, since each expected count builds on the scans before
 * it.
 */
#include "DicomSeriesMaker.hpp"

#include <gtest/gtest.h>

using namespace korvessa;
using namespace korvessa::test::dicom;
using korvessa::test::haveProgram;

TEST(DicomStudiesTest, CacheOfSixForgetAndSeriesLookup) {
    if (!haveProgram("dump2dcm") || !haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
    const auto root = test::makeTempDir("dicom-studies");
    std::vector<std::filesystem::path> folders;
    for (int i = 0; i < 7; ++i) {
        SeriesSpec spec;
        spec.columns = spec.rows = 8;
        spec.uid = "1.2.826.0.1.3680043.2.1143.3." + std::to_string(i);
        // 200 characters go in and 127 are expected back: long descriptions are cut.
        if (i == 0) spec.modify = {"(0008,103e)=" + std::string(200, 'x')};
        folders.push_back(root / std::to_string(i));
        ASSERT_TRUE(makeSeries(folders.back(), spec));
    }
    // The counter is shared by the whole process, so other tests may have raised it; only
    // differences from here are checked.
    const auto scans = DicomStudies::scanCount();
    auto first = DicomStudies::study(folders[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(DicomStudies::study(folders[0]), first);
    EXPECT_EQ(DicomStudies::scanCount(), scans + 1);
    ASSERT_EQ(first->entries().size(), 1u);
    EXPECT_EQ(first->entries()[0].description, std::string(127, 'x'));
    EXPECT_EQ(first->entries()[0].uid, "1.2.826.0.1.3680043.2.1143.3.0");
    EXPECT_EQ(first->index(std::nullopt), 0);
    EXPECT_EQ(first->index(std::string()), 0);
    // A UID that matches no series falls back to the first entry instead of failing.
    EXPECT_EQ(first->index(std::string("9.9")), 0);

    // Forgetting a folder that was never scanned must leave the cached ones alone.
    DicomStudies::forget(root / "not-cached");
    EXPECT_EQ(DicomStudies::study(folders[0]), first);
    for (int i = 1; i < 7; ++i) ASSERT_TRUE(DicomStudies::study(folders[static_cast<std::size_t>(i)]));
    EXPECT_EQ(DicomStudies::scanCount(), scans + 7);
    // Seven scanned: the first fell out and is scanned again.
    EXPECT_NE(DicomStudies::study(folders[0]), first);
    // `first` is still held, so its address can't be reused and the differing pointer above does
    // prove a new object.
    EXPECT_EQ(DicomStudies::scanCount(), scans + 8);
    DicomStudies::forget(folders[0]);
    DicomStudies::study(folders[0]);
    EXPECT_EQ(DicomStudies::scanCount(), scans + 9);

    // A series outlives its study; the header names the file's elements.
    auto opened = DicomSeries::open(*DicomStudies::study(folders[1]), 0);
    ASSERT_TRUE(opened) << opened.error().detail;
    auto series = std::move(*opened);
    // Drops the cached study while the series is open; dump(0) below must still find the file's
    // Rows element.
    DicomStudies::forget(folders[1]);
    EXPECT_NE(series->dump(0).find("(0028,0010)"), std::string::npos);
    // The series has one file, so frame 5 is out of range and gives empty text.
    EXPECT_TRUE(series->dump(5).empty());
    EXPECT_FALSE(DicomStudies::study(root / "nothing-here"));
}
