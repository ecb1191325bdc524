#include "Platform/PixelBuffer.hpp"
#include "Platform/MemoryPolicy.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <unistd.h>

using namespace korvessa;

TEST(PixelBuffer, PlaneLayoutMatchesTheFormat) {
    struct Case {
        int width, height;
        PixelFormat format;
        int planes;
        std::size_t rowBytes0, rowBytes1;
        int height1;
    };
    const Case cases[] = {
        {1920, 1080, PixelFormat::bgra, 1, 7680, 0, 0},
        {1279, 721, PixelFormat::bgra, 1, 5120, 0, 0},
        {1920, 1080, PixelFormat::nv12Video, 2, 2048, 2048, 540},
        {1080, 1920, PixelFormat::nv12Full, 2, 1280, 1280, 960},
        {641, 361, PixelFormat::nv12Video, 2, 768, 768, 181},
        {1, 1, PixelFormat::nv12Video, 2, 256, 256, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        PixelBuffer buffer = PixelBuffer::create(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer.format(), c.format);
        EXPECT_EQ(buffer.width(), c.width);
        EXPECT_EQ(buffer.height(), c.height);
        ASSERT_EQ(buffer.planeCount(), c.planes);
        EXPECT_EQ(buffer.bytesPerRow(0), c.rowBytes0);
        EXPECT_EQ(buffer.planeHeight(0), c.height);
        EXPECT_EQ(buffer.bytesPerRow(0) % 256, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.plane(0).data()) % 64, 0u);
        if (c.planes == 2) {
            EXPECT_EQ(buffer.bytesPerRow(1), c.rowBytes1);
            EXPECT_EQ(buffer.planeHeight(1), c.height1);
            // One block: UV right after the Y rows, as the camera service expects.
            EXPECT_EQ(buffer.planeOffset(1), c.rowBytes0 * static_cast<std::size_t>(c.height));
            EXPECT_EQ(buffer.plane(1).size(), c.rowBytes1 * static_cast<std::size_t>(c.height1));
        }
    }
}

TEST(PixelBuffer, TagsColourAndRangeForTheEncoders) {
    PixelBuffer video = PixelBuffer::create(64, 64, PixelFormat::nv12Video);
    PixelBuffer full = PixelBuffer::create(64, 64, PixelFormat::nv12Full);
    EXPECT_EQ(video.avFrame()->color_range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(full.avFrame()->color_range, AVCOL_RANGE_JPEG);
    EXPECT_EQ(video.avFrame()->colorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(video.avFrame()->format, AV_PIX_FMT_NV12);
}

TEST(PixelBuffer, RefusesImpossibleSizes) {
    EXPECT_FALSE(PixelBuffer::create(0, 10, PixelFormat::bgra));
    EXPECT_FALSE(PixelBuffer::create(10, -1, PixelFormat::bgra));
    EXPECT_FALSE(PixelBuffer::create(20000, 10, PixelFormat::bgra));
    EXPECT_FALSE(PixelBuffer::create(10, 10, PixelFormat::unsupported));
    EXPECT_FALSE(PixelBuffer::create(10, 10, PixelFormat::bgra, 100));  // not a power of two
}

TEST(PixelBuffer, CopiesShareThePixelsAndKeepTheirTime) {
    PixelBuffer a = PixelBuffer::create(32, 16, PixelFormat::bgra);
    a.setPresentationTime(MediaTime{1001, 30000});
    EXPECT_TRUE(a.isUnique());
    a.plane(0)[0] = 0x5a;
    PixelBuffer b = a;
    EXPECT_FALSE(a.isUnique());
    EXPECT_EQ(b.plane(0).data(), a.plane(0).data());
    EXPECT_EQ(b.plane(0)[0], 0x5a);
    EXPECT_EQ(b.presentationTime(), (MediaTime{1001, 30000}));
    PixelBuffer c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c.plane(0)[0], 0x5a);
}

TEST(PixelBufferPool, ReusesReleasedPictures) {
    PixelBufferPool pool(1280, 720, PixelFormat::nv12Video);
    ASSERT_TRUE(pool.valid());
    const std::uint8_t* first;
    {
        PixelBuffer a = pool.get();
        ASSERT_TRUE(a);
        first = a.plane(0).data();
        PixelBuffer held = pool.get();
        EXPECT_NE(held.plane(0).data(), first);
    }
    PixelBuffer again = pool.get();
    const std::uint8_t* reused = again.plane(0).data();
    PixelBuffer again2 = pool.get();
    EXPECT_TRUE(reused == first || again2.plane(0).data() == first);
    EXPECT_EQ(again.format(), PixelFormat::nv12Video);
}

// A peak (a reader slow for a moment) leaves free pictures behind: kept while a new peak may
// come, freed once the stream has gone without them for the pool's reach of gets.
TEST(PixelBufferPool, FallsBackToWhatTheStreamHoldsAfterAPeak) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "heap");
        constexpr std::uint64_t reach = 10;
        PixelBufferPool pool(64, 36, PixelFormat::bgra, kPixelRowAlignment, shared, reach);
        std::set<const std::uint8_t*> peak;
        {
            std::vector<PixelBuffer> held;
            for (int i = 0; i < 5; ++i) held.push_back(pool.get());
            for (const PixelBuffer& p : held) peak.insert(p.plane(0).data());
            EXPECT_EQ(pool.size(), 5u);
        }
        EXPECT_EQ(pool.size(), 5u) << "free pictures stay for the next peak";

        // A stream holding two at a time (the newest and the one before) within the reach, then a
        // second peak: every picture comes from the first peak's.
        auto stream = [&](int gets, std::set<const std::uint8_t*>& used) {
            PixelBuffer previous = pool.get();
            used.insert(previous.plane(0).data());
            for (int i = 1; i < gets; ++i) {
                PixelBuffer next = pool.get();
                used.insert(next.plane(0).data());
                previous = std::move(next);
            }
        };
        std::set<const std::uint8_t*> used;
        stream(3, used);
        {
            std::vector<PixelBuffer> held;
            for (int i = 0; i < 5; ++i) held.push_back(pool.get());
            for (const PixelBuffer& p : held) used.insert(p.plane(0).data());
        }
        EXPECT_EQ(used, peak);

        // Long past the reach the pool holds the two the stream uses, and the stream reuses them.
        used.clear();
        stream(3 * static_cast<int>(reach), used);
        EXPECT_EQ(pool.size(), 2u);
        EXPECT_EQ(used.size(), 2u);
    }
}

// Pictures out when their pool goes stay whole, and their memory goes when they do.
TEST(PixelBufferPool, PicturesOutliveTheirPool) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "heap");
        PixelBuffer kept;
        {
            PixelBufferPool pool(320, 180, PixelFormat::nv12Video, kPixelRowAlignment, shared);
            kept = pool.get();
            PixelBuffer returned = pool.get();
        }
        ASSERT_TRUE(kept);
        std::memset(kept.plane(0).data(), 0x33, kept.plane(0).size());
        std::memset(kept.plane(1).data(), 0x44, kept.plane(1).size());
        EXPECT_EQ(kept.plane(1)[kept.plane(1).size() - 1], 0x44);
        EXPECT_EQ(kept.sharedFd() >= 0, shared);
        PixelBuffer copy = kept;
        kept = {};
        EXPECT_EQ(copy.plane(0)[0], 0x33);
    }
}

TEST(PixelBuffer, SharedPicturesAreVisibleThroughTheirMemfd) {
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "single");
        PixelBufferPool pool(320, 180, PixelFormat::nv12Video, kPixelRowAlignment, true);
        PixelBuffer buffer = pooled ? pool.get() : PixelBuffer::create(320, 180, PixelFormat::nv12Video, 256, true);
        ASSERT_TRUE(buffer);
        ASSERT_GE(buffer.sharedFd(), 0);
        ASSERT_GE(buffer.sharedSize(), buffer.planeOffset(1) + buffer.plane(1).size());
        buffer.plane(0)[5] = 77;
        buffer.plane(1)[3] = 99;
        // Another mapping of the same descriptor, as the camera service would make.
        void* view = ::mmap(nullptr, buffer.sharedSize(), PROT_READ, MAP_SHARED, buffer.sharedFd(), 0);
        ASSERT_NE(view, MAP_FAILED);
        const auto* bytes = static_cast<const std::uint8_t*>(view);
        EXPECT_EQ(bytes[5], 77);
        EXPECT_EQ(bytes[buffer.planeOffset(1) + 3], 99);
        ::munmap(view, buffer.sharedSize());
        PixelBuffer copy = buffer;
        EXPECT_EQ(copy.sharedFd(), buffer.sharedFd());
    }
    PixelBuffer plain = PixelBuffer::create(16, 16, PixelFormat::bgra);
    EXPECT_EQ(plain.sharedFd(), -1);
}

// A released picture gives its memory back to the system, the first one and every later one.
TEST(PixelBuffer, ReleasedPicturesGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator ignores the C library's mmap threshold and holds freed blocks back";
#endif
    keepPictureBlocksOffTheHeap();
    auto resident = [] {
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        long size = 0, pages = 0;
        if (statm) {
            if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
            std::fclose(statm);
        }
        return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
    };
    const double before = resident();
    for (int i = 0; i < 4; ++i) {
        PixelBuffer picture = PixelBuffer::create(1920, 1080, PixelFormat::bgra);
        ASSERT_TRUE(picture);
        std::memset(picture.plane(0).data(), i + 1, picture.plane(0).size());
        picture = {};
        EXPECT_LT(resident(), before + 4) << "MB resident after picture " << i << " was released";
    }
}

// Many small blocks freed below one still held (a compiler's working memory) stay resident
// until the free pages are handed back.
TEST(PixelBuffer, FreeHeapPagesGoBackToTheSystemWhenAsked) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in its quarantine and trims nothing when asked";
#endif
    keepPictureBlocksOffTheHeap();
    auto resident = [] {
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        long size = 0, pages = 0;
        if (statm) {
            if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
            std::fclose(statm);
        }
        return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
    };
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 1024; ++i) {
        blocks.emplace_back(new char[64 << 10]);
        std::memset(blocks.back().get(), i & 0xff, 64 << 10);
    }
    auto kept = std::make_unique<char[]>(64);  // holds the top of the heap
    const double full = resident();
    blocks.clear();
    returnFreeMemory();
    EXPECT_LT(resident(), full - 48) << "MB resident after 64 MB were freed and handed back";
}
