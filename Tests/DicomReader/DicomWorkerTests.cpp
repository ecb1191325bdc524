// The reader called from a busy multithreaded process, as in the studio: other threads keep
// taking the locks of the C and C++ libraries (locale, standard streams, the heap) while the
// reader decodes, scans and lists headers in a loop. Every call must end promptly and right.

#include "DicomReader/DicomFixtures.hpp"
#include "DicomReader/SeriesReader.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace korvessa::test;
using namespace korvessa::test::dicom;
using namespace std::chrono_literals;

namespace {

// Threads that hold library locks as often as they can until stopped.
class BusyThreads {
public:
    BusyThreads()
    {
        // A global locale other than the classic one makes every stream take libstdc++'s
        // locale lock when it is made.
        saved_ = std::locale::global(std::locale("C.UTF-8"));
        threads_.emplace_back([this] {
            while (!stop_) {
                std::ostringstream text;
                text.imbue(std::locale());
                text << 1234.5 << ' ' << std::hex << 0xBEEF;
            }
        });
        threads_.emplace_back([this] {
            while (!stop_) {
                const std::locale named("C.UTF-8");
                (void)std::use_facet<std::numpunct<char>>(named).decimal_point();
            }
        });
        threads_.emplace_back([this] {
            while (!stop_)
                std::cout << std::flush; // the lock of the C standard output
        });
        for (int seed : {1, 2}) {
            threads_.emplace_back([this, seed] {
                std::minstd_rand random(seed);
                std::vector<void*> blocks(64, nullptr);
                while (!stop_) {
                    void*& block = blocks[random() % blocks.size()];
                    std::free(block);
                    block = std::malloc(1 + random() % (256 * 1024));
                }
                for (void* block : blocks)
                    std::free(block);
            });
        }
    }
    ~BusyThreads()
    {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
        std::locale::global(saved_);
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    std::locale saved_;
};

} // namespace

TEST(DicomWorker, BusyThreadsNeitherBlockNorChangeResults)
{
    if (!haveTools())
        GTEST_SKIP() << "dcmtk or GDCM tools missing";
    const fs::path root = makeTempDir("busy");
    // One file through CharLS, one uncompressed.
    ASSERT_TRUE(DicomFile::grey(16, 8).text("(0020,0013)", "IS", "1").pixels16(ramp(128, 0, 1)).write(root / "IM0", Syntax::JpegLs));
    ASSERT_TRUE(DicomFile::grey(16, 8).text("(0020,0013)", "IS", "2").pixels16(ramp(128, 300, 1)).write(root / "IM1"));

    BusyThreads busy;
    const auto study = scan(root);
    ASSERT_TRUE(study);
    std::string error;
    // A budget of one byte keeps only the last file, so every read below decodes again.
    const auto series = korvessa::dicomreader::openSeries(study.get(), 0, error, 1);
    ASSERT_TRUE(series) << error;
    const uint64_t decodesBefore = series->decodes;

    constexpr int kRounds = 40;
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t frame = i % 2;
        EXPECT_EQ(readGrey(series.get(), frame), ramp(128, uint16_t(frame * 300), 1)) << "round " << i;
        if (i % 8 == 0) {
            EXPECT_GT(kvdicom_dump(series.get(), frame, nullptr, 0), 0u) << "round " << i;
            const auto again = scan(root);
            ASSERT_TRUE(again) << "round " << i;
            EXPECT_EQ(entryOf(again.get(), 0).files, 2);
        }
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_EQ(series->decodes - decodesBefore, uint64_t(kRounds));
    EXPECT_LT(slowest, 5s);
}
