// The export's decisions as tables: keyframe snapping, what is kept, how ranges become pieces,
// and the ffmpeg command lines byte for byte.
#include "KorvessaCut/FFmpegService.hpp"

#include <gtest/gtest.h>

using namespace korvessa;
using Ranges = std::vector<std::pair<double, double>>;
using Args = std::vector<std::string>;

// An empty index also answers 0, so a caller must check that there are keyframes before using the
// result as a position. Times outside the list settle on its nearest end: -1 gives 0 and 99 gives
// 3.
TEST(KeyframeIndex, NearestKeyframe) {
    EXPECT_EQ(KeyframeIndex{}.nearestIndex(5), 0u);
    const KeyframeIndex index{{0, 2, 4, 6}};
    // 3.0 lies midway between the keyframes at 2 and 4 and stays at index 1, while 3.0001 is
    // already nearer to 4 and gives index 2.
    const struct { double t; size_t index; } cases[] = {
        {-1, 0}, {0, 0}, {0.9, 0}, {1.0, 0} /* halfway: the earlier */, {1.1, 1}, {3.0, 1}, {3.0001, 2},
        {4.0004, 2}, {5.9, 3}, {6, 3}, {99, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(index.nearestIndex(c.t), c.index) << c.t;
}

TEST(FFmpegService, ReadsRatesAndProgressLines) {
    // The quotient has no exact decimal form, so it is compared within a margin. Rates that cannot
    // be read or would divide by zero come back as 0 and not as an error, and frameTolerance
    // accepts that 0.
    EXPECT_NEAR(FFmpegService::parseFrameRate("30000/1001"), 29.97003, 1e-5);
    EXPECT_EQ(FFmpegService::parseFrameRate("25"), 25);
    EXPECT_EQ(FFmpegService::parseFrameRate("0/0"), 0);
    EXPECT_EQ(FFmpegService::parseFrameRate(""), 0);
    EXPECT_EQ(FFmpegService::parseFrameRate("x/2"), 0);

    // ffmpeg's out_time_ms counts microseconds despite its name, so 2500000 is 2.5 s, on the same
    // scale as out_time_us. The clock form needs all three fields: 01:02:03.5 is 3600 + 120 + 3.5
    // = 3723.5, and 00:03.5 is refused. Lines without a usable time give nullopt, which keeps them
    // distinct from a real position of 0.
    const struct { const char* line; std::optional<double> seconds; } cases[] = {
        {"out_time_us=1500000", 1.5}, {"out_time_ms=2500000", 2.5}, {"out_time=01:02:03.5", 3723.5},
        {"out_time_us=N/A", std::nullopt}, {"out_time=00:03.5", std::nullopt}, {"frame=12", std::nullopt},
        {"progress=end", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FFmpegService::progressSeconds(c.line), c.seconds) << c.line;
}

TEST(LosslessExport, KeptRangesMergeClampAndDropSlivers) {
    // Removed ranges may come unsorted, overlapping or empty; the kept ones come out in ascending
    // order. Removing everything yields an empty list, and a zero-length removal such as 5 to 5
    // must not split the media in two.
    const struct { Ranges removed; Ranges kept; } cases[] = {
        {{{2, 3}}, {{0, 2}, {3, 10}}},
        {{{3, 5}, {1, 2}}, {{0, 1}, {2, 3}, {5, 10}}},
        {{{1, 3}, {2, 4}, {4, 5}}, {{0, 1}, {5, 10}}},          // overlapping and touching merge
        {{{1, 2}, {2.0004, 3}}, {{0, 1}, {3, 10}}},             // a gap of at most 0.0005 s is not kept
        {{{-5, 1}, {9, 50}}, {{1, 9}}},                         // clamped to the media
        {{{12, 15}}, {{0, 10}}},                                // wholly beyond the end: removes nothing
        {{{0, 10}}, {}},
        {{{5, 5}}, {{0, 10}}},
    };
    // The 10 is the media's length in seconds, which closes the last kept range.
    for (const auto& c : cases) EXPECT_EQ(FFmpegService::keptRanges(c.removed, 10), c.kept);
}

TEST(LosslessExport, RangesBecomeEncodedStretchesAndCopiedRuns) {
    using P = FFmpegService::Piece;
    const auto copy = FFmpegService::PieceKind::copy;
    const auto encode = FFmpegService::PieceKind::encode;
    const std::vector<double> keys{0, 2, 4, 6};
    // The tolerance is 0.45 of a frame: 0.45 / 25 = 0.018 s. An unknown rate of 0 counts as one
    // frame per second, and at 1000 fps the result stops at 0.0008 instead of falling to 0.00045.
    const double tol = FFmpegService::frameTolerance(25);
    EXPECT_DOUBLE_EQ(tol, 0.018);
    EXPECT_DOUBLE_EQ(FFmpegService::frameTolerance(0), 0.45);
    EXPECT_DOUBLE_EQ(FFmpegService::frameTolerance(1000), 0.0008);
    // A copy can only begin on a keyframe, so the stretch before the first one in the range is
    // encoded. In 2.5 to 4.01 the keyframe at 4 leaves just 0.01 s to copy, less than the 0.018
    // tolerance, so the whole range is encoded as one piece. With frames stored in display order a
    // copy may end anywhere, as at 5.
    const struct { Ranges ranges; std::vector<P> plan; } cases[] = {
        {{{1, 5}}, {{encode, 1, 2}, {copy, 2, 5}}},
        {{{1.99, 3}}, {{copy, 2, 3}}},                          // within the tolerance before a keyframe
        {{{2.01, 3}}, {{copy, 2, 3}}},                          // and after it
        {{{2.5, 3.5}}, {{encode, 2.5, 3.5}}},                   // no keyframe inside
        {{{2.5, 4.01}}, {{encode, 2.5, 4.01}}},                 // the keyframe is too near the end
        {{{3, 3.01}}, {}},                                      // shorter than the tolerance
        {{{0, 1}, {3, 7}}, {{copy, 0, 1}, {encode, 3, 4}, {copy, 4, 7}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FFmpegService::planPieces(c.ranges, keys, tol), c.plan);
    // Frames stored out of display order: copied runs end on a keyframe and the rest is encoded,
    // except at the media's end.
    const struct { Ranges ranges; std::vector<P> plan; } ordered[] = {
        {{{1, 5}}, {{encode, 1, 2}, {copy, 2, 4}, {encode, 4, 5}}},
        {{{1, 4.01}}, {{encode, 1, 2}, {copy, 2, 4}}},
        {{{2, 3.5}}, {{encode, 2, 3.5}}},
        {{{3, 8}}, {{encode, 3, 4}, {copy, 4, 8}}},
    };
    for (const auto& c : ordered) EXPECT_EQ(FFmpegService::planPieces(c.ranges, keys, tol, 8.0), c.plan);
    // A video whose first frame comes after 0: the stretch before it holds no picture.
    EXPECT_EQ(FFmpegService::planPieces({{0, 0.6}, {0.6, 2.6}}, {0.021, 2.021}, tol),
              (std::vector<P>{{copy, 0.021, 0.6}, {encode, 0.6, 2.021}, {copy, 2.021, 2.6}}));
}

TEST(LosslessExport, StretchesAreEncodedLikeTheSource) {
    // The source's 800000 bit/s is raised to 2000000, while the 9000000 set below passes
    // unchanged. Level 41 is written as 4.1.
    VideoStreamInfo h264{"h264", "yuv420p", 800000, 25, true, 320, 240, "High", 41, true};
    EXPECT_EQ(FFmpegService::encodeArguments(h264),
              (Args{"-c:v", "libx264", "-b:v", "2000000", "-profile:v", "high", "-level", "4.1", "-pix_fmt", "yuv420p"}));
    h264.bitRate = 9000000;
    h264.pixelFormat = "yuv420p10le";
    h264.profile = "High 10";
    // A level of 0 means unknown and leaves out -level. A source without reordered frames adds -bf
    // 0, so its encoded stretches have no B-frames either.
    h264.level = 0;
    h264.reordered = false;
    EXPECT_EQ(FFmpegService::encodeArguments(h264), (Args{"-c:v", "libx264", "-b:v", "9000000", "-profile:v", "high10",
                                                          "-bf", "0", "-pix_fmt", "yuv420p10le"}));

    // HEVC stores its level as thirty times the number, so 93 becomes 3.1. An unknown bit rate of
    // 0 falls back to 4000000.
    const VideoStreamInfo hevc10{"hevc", "yuv420p10le", 0, 25, false, 320, 240, "Main 10", 93, true};
    EXPECT_EQ(FFmpegService::encodeArguments(hevc10),
              (Args{"-c:v", "libx265", "-b:v", "4000000", "-tag:v", "hvc1", "-profile:v", "main10", "-x265-params",
                    "log-level=error:level-idc=3.1", "-pix_fmt", "yuv420p10le"}));
    // The empty profile and zero level are left out. For x265 the ban on B-frames travels inside
    // the single -x265-params value, joined by a colon, and not as -bf.
    const VideoStreamInfo hevc{"hevc", "yuv420p", 6000000, 25, false, 320, 240, "", 0, false};
    EXPECT_EQ(FFmpegService::encodeArguments(hevc), (Args{"-c:v", "libx265", "-b:v", "6000000", "-tag:v", "hvc1",
                                                          "-x265-params", "log-level=error:bframes=0", "-pix_fmt",
                                                          "yuv420p"}));
    VideoStreamInfo prores;
    prores.codec = "prores";
    prores.pixelFormat = "yuv422p10le";
    EXPECT_EQ(FFmpegService::encodeArguments(prores), (Args{"-c:v", "prores_ks", "-profile:v", "3"}));
    // An unsupported codec has to throw and name itself in the message; FAIL is reached only if
    // arguments are returned after all.
    try {
        VideoStreamInfo vp9;
        vp9.codec = "vp9";
        FFmpegService::encodeArguments(vp9);
        FAIL();
    } catch (const FFmpegError& error) {
        EXPECT_EQ(error.message(), "This codec can\u2019t be frame-cut yet (vp9).");
    }
}

TEST(LosslessExport, CommandLinesByteForByte) {
    using P = FFmpegService::Piece;
    // -ss and -to stand before -i, so they limit what is read from the source. With
    // -seek_timestamp 1 the -ss value is a timestamp of the file itself, not an offset from its
    // start time. The bitstream filter depends on the codec: the ProRes case below has none.
    EXPECT_EQ(FFmpegService::copyPieceArguments("/m/src.mp4", P{FFmpegService::PieceKind::copy, 2, 5.5}, "h264", "/w/p.mov"),
              (Args{"-y", "-hide_banner", "-loglevel", "error", "-seek_timestamp", "1", "-ss", "2.000000", "-to", "5.500000", "-i", "/m/src.mp4",
                    "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-an", "-video_track_timescale", "90000",
                    "-avoid_negative_ts", "auto", "/w/p.mov"}));
    // Element 9 is the value after -to. The last argument is taken off the piece's end: 4 - 0.1 =
    // 3.9.
    EXPECT_EQ(FFmpegService::copyPieceArguments("/m/s.mkv", P{FFmpegService::PieceKind::copy, 2, 4}, "hevc", "/w/p.mov", 0.1)[9],
              "3.900000");
    // A start of 0.0004 s counts as the beginning, so both seek options disappear and only -to
    // remains.
    EXPECT_EQ(FFmpegService::copyPieceArguments("/s.mov", P{FFmpegService::PieceKind::copy, 0.0004, 1}, "prores", "/p.mov"),
              (Args{"-y", "-hide_banner", "-loglevel", "error", "-to", "1.000000", "-i", "/s.mov", "-c:v", "copy", "-an",
                    "-video_track_timescale", "90000", "-avoid_negative_ts", "auto", "/p.mov"}));

    VideoStreamInfo prores;
    prores.codec = "prores";
    // Decoding starts at the last keyframe before the piece, here 2, and reads half a second past
    // its end: 4 - 2 + 0.5 = 2.5. -copyts keeps the source's timestamps, which the trim bounds of
    // 3 and 4 rely on; setpts then moves the piece to start at zero.
    EXPECT_EQ(FFmpegService::encodePieceArguments("/s.mov", P{FFmpegService::PieceKind::encode, 3, 4}, prores,
                                                  {0, 2, 4}, 0.018, "/p.mov"),
              (Args{"-y", "-hide_banner", "-loglevel", "error", "-seek_timestamp", "1", "-ss", "2.000000", "-t", "2.500000",
                    "-copyts", "-i", "/s.mov", "-vf", "trim=start=3.000000:end=4.000000,setpts=PTS-3.000000/TB", "-fps_mode:v",
                    "passthrough", "-enc_time_base:v", "1:90000", "-c:v", "prores_ks", "-profile:v", "3", "-an", "-video_track_timescale", "90000",
                    "-avoid_negative_ts", "auto", "/p.mov"}));
    // Before the first keyframe nothing is sought.
    EXPECT_EQ(FFmpegService::encodePieceArguments("/s.mov", P{FFmpegService::PieceKind::encode, 0.5, 0.5005}, prores,
                                                  {1}, 0.018, "/p.mov"),
              (Args{"-y", "-hide_banner", "-loglevel", "error", "-t", "1.000500", "-copyts", "-i", "/s.mov", "-vf",
                    "trim=start=0.500000:end=0.500500,setpts=PTS-0.500000/TB", "-fps_mode:v", "passthrough",
                    "-enc_time_base:v", "1:90000", "-c:v", "prores_ks", "-profile:v", "3", "-an", "-video_track_timescale", "90000",
                    "-avoid_negative_ts", "auto", "/p.mov"}));

    // The extension is matched regardless of case, so .MP4 still gets +faststart; the Matroska
    // output below does not.
    EXPECT_EQ(FFmpegService::finalMuxArguments("/w/video.mov", std::string("/w/audio.m4a"), "/out/x.MP4"),
              (Args{"-y", "-hide_banner", "-loglevel", "error", "-i", "/w/video.mov", "-i", "/w/audio.m4a", "-map",
                    "0:v:0", "-map", "1:a:0", "-c", "copy", "-video_track_timescale", "90000", "-movflags",
                    "+faststart", "/out/x.MP4"}));
    // Without an audio file both the second input and its -map must go, as the map would point at
    // an input that does not exist.
    EXPECT_EQ(FFmpegService::finalMuxArguments("/w/video.mov", std::nullopt, "/out/x.mkv"),
              (Args{"-y", "-hide_banner", "-loglevel", "error", "-i", "/w/video.mov", "-map", "0:v:0", "-c", "copy",
                    "-video_track_timescale", "90000", "/out/x.mkv"}));
}

TEST(LosslessExport, ConcatListQuotesEveryPathAndGivesEachPieceItsRangesLength) {
    // An apostrophe inside the quoted path closes the quote, adds an escaped one and opens the
    // quote again. The explicit duration places the next piece by the length of its range and not
    // by what the piece's file reports. The list ends without a newline.
    EXPECT_EQ(FFmpegService::concatList({{"/t/a b/part_001.mov", 2.5}, {"/t/it's/Ünïcødé ✂/part_002.mov", 1.0 / 3}}),
              "file '/t/a b/part_001.mov'\ninpoint 0\nduration 2.500000\n"
              "file '/t/it'\\''s/Ünïcødé ✂/part_002.mov'\ninpoint 0\nduration 0.333333");
    EXPECT_EQ(FFmpegService::concatList({{"/x", 4}}), "file '/x'\ninpoint 0\nduration 4.000000");
}

TEST(LosslessExport, AudioBedByContainerAndItsGraph) {
    // The destination's extension picks the codec. For AAC the source's rate is held between
    // 192000 and 320000: 128000 rises, 400000 falls and 224000 stays. An unknown rate of 0 gives
    // 256000, not the lower bound.
    const struct { const char* destination; long long rate; Args codec; const char* file; } cases[] = {
        {"/o/a.MOV", 128000, {"-c:a", "alac"}, "audio.m4a"},
        {"/o/a.mkv", 128000, {"-c:a", "flac"}, "audio.mka"},
        {"/o/a.mp4", 128000, {"-c:a", "aac", "-b:a", "192000"}, "audio.m4a"},
        {"/o/a.m4v", 400000, {"-c:a", "aac", "-b:a", "320000"}, "audio.m4a"},
        {"/o/a.mp4", 0, {"-c:a", "aac", "-b:a", "256000"}, "audio.m4a"},
        {"/o/a.mp4", 224000, {"-c:a", "aac", "-b:a", "224000"}, "audio.m4a"},
    };
    for (const auto& c : cases) {
        const auto bed = FFmpegService::audioBedFor(c.destination, c.rate);
        EXPECT_EQ(bed.codecArguments, c.codec) << c.destination;
        EXPECT_EQ(bed.workFile, c.file) << c.destination;
    }
    // Each range becomes its own trimmed branch, reset to start at zero because concat expects
    // that of its segments. The n=2 and the labels a0 and a1 must agree with the number of ranges.
    EXPECT_EQ(FFmpegService::audioBedArguments({{0, 1.5}, {3, 3.01}}, FFmpegService::audioBedFor("/a.mkv", 0), "/w/audio.mka"),
              (Args{"-filter_complex",
                    "[0:a]atrim=start=0.000000:end=1.500000,asetpts=PTS-STARTPTS[a0];"
                    "[0:a]atrim=start=3.000000:end=3.010000,asetpts=PTS-STARTPTS[a1];[a0][a1]concat=n=2:v=0:a=1[out]",
                    "-map", "[out]", "-vn", "-c:a", "flac", "/w/audio.mka"}));
}
