// The per-series cache of decoded files: decode once, least recently used out, oversized
// files never kept, and frame reads from several threads at once.

#include "DicomReader/DicomFixtures.hpp"
#include "DicomReader/SeriesReader.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using namespace korvessa::test;
using namespace korvessa::test::dicom;
using korvessa::dicomreader::openSeries;

namespace {

class DicomCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "dcmtk or GDCM tools missing";
        root = makeTempDir("cache");
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(DicomFile::grey(16, 8).text("(0020,0013)", "IS", std::to_string(i))
                            .pixels16(ramp(128, uint16_t(i * 300), 1)).write(root / ("IM" + std::to_string(i))));
        study = scan(root);
        ASSERT_TRUE(study);
    }

    std::unique_ptr<kvdicom_series> openWithBudget(uint64_t budget)
    {
        std::string error;
        auto series = openSeries(study.get(), 0, error, budget);
        EXPECT_TRUE(series) << error;
        return series;
    }

    static bool reads(kvdicom_series* series, int32_t frame)
    {
        return readGrey(series, frame) == ramp(128, uint16_t(frame * 300), 1);
    }

    fs::path root;
    StudyPtr study;
    static constexpr uint64_t kFileBytes = 16 * 8 * 2;
};

TEST_F(DicomCache, EachFileDecodesOnceWhileItFits)
{
    auto series = openWithBudget(korvessa::dicomreader::kCacheBudgetBytes);
    ASSERT_TRUE(series);
    // Opening decodes the first file and the one holding the middle frame (frame 2).
    EXPECT_EQ(series->decodes, 2u);
    for (int32_t frame : {0, 2, 2, 1, 3, 1, 0, 3})
        EXPECT_TRUE(reads(series.get(), frame)) << frame;
    EXPECT_EQ(series->decodes, 4u);
    EXPECT_EQ(series->cachedBytes, 4 * kFileBytes);
}

TEST_F(DicomCache, LeastRecentlyUsedFileLeavesFirst)
{
    auto series = openWithBudget(2 * kFileBytes);
    ASSERT_TRUE(series);
    ASSERT_EQ(series->decodes, 2u); // cache now: 2, 0
    EXPECT_TRUE(reads(series.get(), 0)); // hit: 0, 2
    EXPECT_EQ(series->decodes, 2u);
    EXPECT_TRUE(reads(series.get(), 1)); // 1, 0 (2 leaves)
    EXPECT_EQ(series->decodes, 3u);
    EXPECT_TRUE(reads(series.get(), 0)); // hit
    EXPECT_EQ(series->decodes, 3u);
    EXPECT_TRUE(reads(series.get(), 2)); // decoded again: 2, 0 (1 leaves)
    EXPECT_EQ(series->decodes, 4u);
    EXPECT_TRUE(reads(series.get(), 1));
    EXPECT_EQ(series->decodes, 5u);
    EXPECT_LE(series->cachedBytes, 2 * kFileBytes);
}

TEST_F(DicomCache, FileLargerThanTheBudgetIsNeverKept)
{
    auto series = openWithBudget(kFileBytes - 1);
    ASSERT_TRUE(series);
    EXPECT_EQ(series->cachedBytes, 0u);
    const uint64_t before = series->decodes;
    EXPECT_TRUE(reads(series.get(), 3));
    EXPECT_TRUE(reads(series.get(), 3));
    EXPECT_EQ(series->decodes, before + 2);
    EXPECT_EQ(series->cachedBytes, 0u);
    EXPECT_TRUE(series->cache.empty());
}

TEST_F(DicomCache, ConcurrentReadersSeeWholeFrames)
{
    auto series = open(study.get());
    ASSERT_TRUE(series);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int32_t frame = (i + t) % 4;
                if (!reads(series.get(), frame))
                    ++failures;
                if (i % 50 == 0) {
                    std::vector<char> text(65536);
                    if (kvdicom_dump(series.get(), frame, text.data(), text.size()) == 0)
                        ++failures;
                    double location;
                    (void)kvdicom_frame_location(series.get(), frame, &location);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
