// Camera NV12 reaches the look pipeline as BGRA the way ffmpeg converts it.
#include "KorvessaCore/Looks/LookKernels.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace korvessa;

// Converts the same NV12 bytes with ffmpeg and with the look kernels, then compares colour bytes.
// The two may differ by 2 steps, which leaves room for rounding.
TEST(LookConversion, NV12MatchesFfmpegWithinTwo) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const int w = 64, h = 48;
    const auto folder = test::makeTempDir("nv12");
    for (PixelFormat format : {PixelFormat::nv12Video, PixelFormat::nv12Full}) {
        PixelBuffer nv12 = PixelBuffer::create(w, h, format);
        // The generator is seeded again for each format, so both ranges are tested with identical
        // chroma.
        std::mt19937 random(7);
        std::string raw;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Smooth ramps with a little noise: every chroma value reachable, no overflow games.
                const std::uint8_t v = static_cast<std::uint8_t>(format == PixelFormat::nv12Video ? 16 + (x * 219) / w : (x * 255) / w);
                // Rows in the buffer may be padded, so they are addressed through bytesPerRow,
                // while raw is packed tightly as ffmpeg's rawvideo input expects: 64 x 48 x 3 / 2
                // = 4608 bytes.
                nv12.plane(0)[y * nv12.bytesPerRow(0) + x] = v;
                raw.push_back(static_cast<char>(v));
            }
        // Chroma has half the rows, but its two interleaved components still fill w bytes per row.
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t v = static_cast<std::uint8_t>(64 + (random() % 128));
                nv12.plane(1)[y * nv12.bytesPerRow(1) + x] = v;
                raw.push_back(static_cast<char>(v));
            }
        const auto in = folder / "in.nv12", out = folder / "out.bgra";
        ASSERT_TRUE(Paths::writeFileAtomically(in, raw));
        const bool video = format == PixelFormat::nv12Video;
        // The matrix and range have to be named because raw video carries no such tags. Neighbour
        // scaling keeps ffmpeg from interpolating chroma between samples.
        const std::string filter = std::string("scale=in_color_matrix=bt709:in_range=") + (video ? "tv" : "pc") +
                                   ":flags=neighbor+full_chroma_int+accurate_rnd+bitexact,format=bgra";
        const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 64x48 -i '" + in.string() +
                                    "' -vf " + filter + " -f rawvideo '" + out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string reference;
        ASSERT_TRUE(Paths::readFile(out, reference));
        // One whole BGRA frame, 12288 bytes. A short file would make the comparison below read
        // past its end.
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(w * h * 4));
        PixelBuffer bgra = PixelBuffer::create(w, h, PixelFormat::bgra);
        ASSERT_TRUE(LookKernels::convertToBGRA(nv12, bgra));
        int worst = 0;
        // Only B, G and R are compared; alpha is left out. Both sides become int first, so
        // differences can be negative before abs.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(int(bgra.plane(0)[y * bgra.bytesPerRow(0) + 4 * x + c]) -
                                                     int(static_cast<std::uint8_t>(reference[(y * w + x) * 4 + c]))));
        EXPECT_LE(worst, 2) << (video ? "video range" : "full range");
    }
}
