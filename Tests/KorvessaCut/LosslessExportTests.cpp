// The lossless export with the real ffmpeg on small movies: cuts fall on the chosen frames,
// copied stretches stay bit for bit the source's, the joined file decodes cleanly, and sound
// and container follow the destination.
#include "CutMovies.hpp"
#include "KorvessaCut/FFmpegService.hpp"
#include "Support/FfProbe.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

using namespace korvessa;
using namespace korvessa::cuttest;
namespace fs = std::filesystem;

namespace {

class LosslessExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The work folder goes into TMPDIR; a private one shows whatever is left behind.
        tmp = folder.path / "tmp";
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    // True when something is left in the private TMPDIR, naming what.
    ::testing::AssertionResult workFoldersLeft() const {
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator(tmp)) left += " '" + entry.path().lexically_relative(tmp).string() + "'";
        if (left.empty()) return ::testing::AssertionFailure() << "nothing left";
        return ::testing::AssertionSuccess() << "left:" << left;
    }

    MovieFolder folder;
    fs::path tmp;
    const FFmpegService& service = FFmpegService::shared();
};

struct Report {
    std::mutex lock;
    std::vector<std::pair<std::string, double>> steps;
    FFmpegService::Progress callback() {
        return [this](const std::string& phase, double f) {
            std::lock_guard guard(lock);
            steps.emplace_back(phase, f);
        };
    }
};

FFmpegError exportFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const FFmpegError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return FFmpegError::failed("");
}

} // namespace

TEST_F(LosslessExportRun, H264Mp4WithSoundKeepsTheChosenFramesAndCopiesTheRest) {
    const std::string source = folder.file("source it's ✂.mp4");
    makeMovie(source, 8, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "600k", "-bf", "0"}, "aac");
    const std::string destination = folder.file("out put.mp4");
    Report report;
    // Kept: 0-1 s (copy), 3-4 s (encoded), 4-5.32 s (copied), 6.2-8 s (encoded 6.2-8, no keyframe after 6).
    service.exportLossless(source, {{1, 3}, {5.32, 6.2}}, {}, destination, nullptr, report.callback());

    EXPECT_NEAR(probeDuration(destination), 1 + 2.32 + 1.8, 0.1);
    EXPECT_NEAR(countFrames(destination), 25 + 58 + 45, 2);
    EXPECT_TRUE(firstPacketIsKey(destination));
    EXPECT_EQ(decodeErrors(destination), "");
    EXPECT_EQ(probeEntry(destination, "a:0", "stream=codec_name"), "aac");
    const auto boxes = topLevelBoxes(destination);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
    EXPECT_LT(moov, mdat) << "no fast start";

    // Each kept range starts on the source's frame at the cut.
    const std::vector<std::pair<int, int>> starts {{0, 0}, {25, 75}, {50, 100}, {83, 155}, {25, 76}};
    const std::vector<double> psnr = framePsnrs(destination, source, starts);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) EXPECT_GE(psnr[i], 40) << starts[i].first;
    EXPECT_LT(psnr.back(), 40) << "the neighbouring frame matches as well: the test shows nothing";
    EXPECT_GE(psnr.back(), 0) << "no measure";
    // The copied run decodes to the source's very pictures.
    EXPECT_EQ(frameMd5s(destination, 50, 30), frameMd5s(source, 100, 30));

    // Progress: pieces below 0.9, then joining, sound, saving; 1 only at the end.
    ASSERT_FALSE(report.steps.empty());
    double last = 0;
    for (const auto& [phase, f] : report.steps) {
        EXPECT_GE(f, 0);
        EXPECT_LE(f, 1);
        if (phase == "Encoding\u2026" || phase.rfind("Copying part", 0) == 0) {
            EXPECT_LE(f, 0.9);
        }
        if (phase == "Joining\u2026") {
            EXPECT_EQ(f, 0.9);
        }
        if (phase == "Rebuilding audio\u2026") {
            EXPECT_TRUE(f >= 0.9 && f <= 0.98) << f;
        }
        last = f;
    }
    EXPECT_EQ(report.steps.back().first, "Saving\u2026");
    EXPECT_EQ(last, 1.0);
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(LosslessExportRun, SourcesWithBFramesAreCutOnTheirFramesAtBothEnds) {
    // libx264's defaults: B-frames stored ahead of their display, as most cameras and phones do.
    const std::string source = folder.file("bframes.mp4");
    makeMovie(source, 8, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "600k"}, "aac");
    ASSERT_NE(probeEntry(source, "v:0", "stream=has_b_frames"), "0");
    for (const char* name : {"bframes cut.mp4", "bframes cut.mkv"}) {
        SCOPED_TRACE(name);
        const std::string destination = folder.file(name);
        // Kept: 0-0.6 s (encoded), 1.6-4.6 s (encoded to 2, copied 2-4, encoded 4-4.6), 6.2-8 s.
        service.exportLossless(source, {{0.6, 1.6}, {4.6, 6.2}}, {}, destination);
        EXPECT_EQ(countFrames(destination), 15 + 75 + 45);
        // No gap or overlap where pieces meet: the pictures' times run on at 25 per second.
        std::vector<double> times = test::ffprobeValues(destination, "v:0", "packet=pts_time");
        std::erase_if(times, [](double t) { return std::isnan(t); });  // a packet without a time fails the count
        std::sort(times.begin(), times.end());
        ASSERT_EQ(times.size(), 135u);
        for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.04, 0.0015) << i;
        EXPECT_EQ(decodeErrors(destination), "");
        const std::vector<std::pair<int, int>> cuts {{0, 0}, {14, 14}, {15, 40}, {89, 114}, {90, 155}, {134, 199}};
        const std::vector<double> psnr = framePsnrs(destination, source, cuts);
        for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_GE(psnr[i], 40) << cuts[i].first;
        EXPECT_EQ(frameMd5s(destination, 25, 50), frameMd5s(source, 50, 50));
    }
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(LosslessExportRun, TenBitHevcInMatroskaKeepsItsDepthAndGetsFlac) {
    const std::string source = folder.file("hevc10.mkv");
    makeMovie(source, 6, {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-b:v", "600k", "-x265-params",
                          "log-level=error:scenecut=0:bframes=0"}, "aac");
    const std::string destination = folder.file("hevc10 cut.mkv");
    service.exportLossless(source, {{0.6, 2.6}}, {}, destination);

    EXPECT_NEAR(probeDuration(destination), 4, 0.1);
    EXPECT_NEAR(countFrames(destination), 100, 2);
    EXPECT_EQ(probeEntry(destination, "v:0", "stream=pix_fmt"), "yuv420p10le");
    EXPECT_EQ(probeEntry(destination, "a:0", "stream=codec_name"), "flac");
    EXPECT_EQ(probeEntry(destination, "", "format=format_name"), "matroska,webm");
    EXPECT_EQ(decodeErrors(destination), "");
    EXPECT_GE(framePsnr(destination, 15, source, 65), 40);
    EXPECT_EQ(frameMd5s(destination, 50, 25), frameMd5s(source, 100, 25));
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(LosslessExportRun, OpenGopHevcIsCutOnItsFramesWithNothingUndecodable) {
    // x265's open GOPs: the pictures shown just before each CRA key frame are stored after it and
    // refer to the GOP before, so a copy that starts at a key frame may lose them.
    const std::string source = folder.file("open gop.mp4");
    makeMovie(source, 8, {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-b:v", "600k", "-tag:v", "hvc1", "-x265-params",
                          "log-level=error:scenecut=0:bframes=3:open-gop=1"}, "aac");
    ASSERT_NE(probeEntry(source, "v:0", "stream=has_b_frames"), "0");
    const std::string destination = folder.file("open gop cut.mp4");
    // Kept: 0-0.6 s, 1.6-4.6 s (key frames at 2 and 4 inside it), 6.2-8 s.
    service.exportLossless(source, {{0.6, 1.6}, {4.6, 6.2}}, {}, destination);

    EXPECT_EQ(countFrames(destination), 15 + 75 + 45);
    EXPECT_EQ(decodeErrors(destination), "");
    EXPECT_NEAR(probeDuration(destination), 5.4, 0.1);
    const std::vector<std::pair<int, int>> cuts {{0, 0}, {14, 14}, {15, 40}, {50, 75}, {89, 114}, {90, 155}, {134, 199}};
    const std::vector<double> psnr = framePsnrs(destination, source, cuts);
    for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_GE(psnr[i], 40) << cuts[i].first;
    EXPECT_FALSE(workFoldersLeft());
}

TEST_F(LosslessExportRun, ProResPartsAreJoinedInAMovWithAppleLossless) {
    const std::string source = folder.file("prores.mov");
    makeMovie(source, 5, {"-c:v", "prores_ks", "-profile:v", "3"}, "pcm_s16le");
    const std::string destination = folder.file("parts.mov");
    service.exportParts(source, {{1, 2}, {3.52, 4.52}}, {}, destination);

    EXPECT_NEAR(probeDuration(destination), 2, 0.1);
    EXPECT_NEAR(countFrames(destination), 50, 2);
    EXPECT_EQ(probeEntry(destination, "v:0", "stream=codec_name"), "prores");
    EXPECT_EQ(probeEntry(destination, "a:0", "stream=codec_name"), "alac");
    EXPECT_EQ(decodeErrors(destination), "");
    EXPECT_EQ(frameMd5s(destination, 0, 1), frameMd5s(source, 25, 1));
    EXPECT_EQ(frameMd5s(destination, 25, 1), frameMd5s(source, 88, 1));
    const auto boxes = topLevelBoxes(destination);
    EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"), std::find(boxes.begin(), boxes.end(), "mdat"));
}

TEST_F(LosslessExportRun, SilentSourcesAreRemuxedIntoTheDestinationsContainer) {
    const std::string source = folder.file("silent.mov");
    makeMovie(source, 6, {"-c:v", "libx264", "-b:v", "600k", "-bf", "0"}, "");
    for (const char* name : {"silent.mkv", "silent.mp4"}) {
        const std::string destination = folder.file(name);
        service.exportLossless(source, {{1, 3}}, {0, 2, 4}, destination);
        const std::string format = probeEntry(destination, "", "format=format_name");
        EXPECT_EQ(format, std::string(name).ends_with("mkv") ? "matroska,webm" : "mov,mp4,m4a,3gp,3g2,mj2") << name;
        EXPECT_EQ(probeEntry(destination, "a", "stream=codec_name"), "") << name;
        EXPECT_NEAR(probeDuration(destination), 4, 0.1) << name;
        EXPECT_EQ(decodeErrors(destination), "") << name;
    }
    // A sliver at the very end: the source itself is copied.
    const std::string same = folder.file("same.mov");
    service.exportLossless(source, {{5.97, 6}}, {}, same);
    EXPECT_EQ(tool({"cmp", source, same}).status, 0);

    EXPECT_EQ(exportFailure([&] { service.exportLossless(source, {{0, 6}}, {}, folder.file("x.mp4")); }).message(),
              "Nothing remains after the cuts.");
    EXPECT_EQ(exportFailure([&] { service.exportParts(source, {{7, 9}}, {}, folder.file("x.mp4")); }).message(),
              "There is no part to extract.");
    EXPECT_FALSE(fs::exists(folder.file("x.mp4")));
}

TEST_F(LosslessExportRun, AVariableRateRecordingKeepsPictureAndSoundTogetherAfterEveryCut) {
    // About nine pictures a second at uneven steps: the cuts fall between pictures, and the
    // pieces that start there are encoded up to the next keyframe, the rest copied.
    const std::string source = folder.file("busy machine.mov");
    makeFlashBeepRecording(source, 20);
    ASSERT_EQ(flashStarts(source).size(), 10u);
    ASSERT_EQ(beepStarts(source).size(), 10u);
    struct Case {
        const char* name;
        bool keepRest;
        std::vector<std::pair<double, double>> ranges;
        int pairs;
    } cases[] = {
        {"rest.mov", true, {{3.55, 4.21}, {8.3, 10.45}}, 9},
        {"parts.mp4", false, {{2.43, 5.5}, {6.61, 11.2}, {12.2, 20}}, 9},
    };
    for (const Case& c : cases) {
        const std::string destination = folder.file(c.name);
        if (c.keepRest) service.exportLossless(source, c.ranges, {}, destination);
        else service.exportParts(source, c.ranges, {}, destination);
        const auto flashes = flashStarts(destination), beeps = beepStarts(destination);
        ASSERT_EQ(flashes.size(), static_cast<std::size_t>(c.pairs)) << c.name;
        ASSERT_EQ(beeps.size(), flashes.size()) << c.name;
        // In step to within a frame of the studio's 30 fps grid.
        for (std::size_t i = 0; i < flashes.size(); ++i)
            EXPECT_NEAR(flashes[i], beeps[i], 0.034) << c.name << ": pair " << i << " at " << beeps[i] << " s";
    }
}

TEST_F(LosslessExportRun, CancelMidPieceEndsFfmpegAndLeavesNothing) {
    const std::string source = folder.file("long gop.mp4");
    // One keyframe only: the whole range is one encoded stretch, long enough to cancel inside.
    makeMovie(source, 60, {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "600k"}, "aac", 10000);
    const std::string destination = folder.file("kept.mp4");
    std::ofstream(destination) << "the old file";

    FFmpegCancellation token;
    std::atomic<bool> encoding{false};
    std::optional<FFmpegError> ended;
    std::thread worker([&] {
        ended = exportFailure([&] {
            service.exportParts(source, {{0.5, 60}}, {}, destination, &token, [&](const std::string& phase, double f) {
                if (phase == "Encoding\u2026" && f > 0) encoding = true;
            });
        });
    });
    // The export is cancelled either way; the check follows.
    (void)test::eventually([&] { return encoding.load(); }, std::chrono::seconds(120), test::Waiting {std::chrono::milliseconds(10)});
    token.cancel();
    worker.join();
    ASSERT_TRUE(encoding) << "the export never reached its encoding";
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind(), FFmpegError::Kind::cancelled);
    EXPECT_FALSE(workFoldersLeft());
    std::ifstream old(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the old file");
    EXPECT_EQ(tool({"pgrep", "-P", std::to_string(::getpid())}).out, "") << "a tool still runs";
}

TEST_F(LosslessExportRun, AFailingOrMissingFfmpegIsAFailure) {
    const std::string source = folder.file("small.mp4");
    makeMovie(source, 4, {"-c:v", "libx264", "-b:v", "600k"}, "");
    const std::string broken = folder.file("broken ffmpeg");
    std::ofstream(broken) << "#!/bin/sh\necho 'Conversion failed!' >&2\nexit 1\n";
    ::chmod(broken.c_str(), 0700);
    const FFmpegService failing(broken, FFmpegService::shared().ffprobePath());
    const std::string destination = folder.file("never.mp4");
    // Said in the studio's words; the tool's own are kept for the log.
    const FFmpegError failure = exportFailure([&] { failing.exportLossless(source, {{1, 1.5}}, {0, 2}, destination); });
    EXPECT_EQ(failure.message(), "broken ffmpeg stopped with an error (code 1); its message is in the system log.");
    EXPECT_NE(std::string(failure.what()).find("Conversion failed!"), std::string::npos) << failure.what();
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(workFoldersLeft());

    const FFmpegService missing("/usr/bin/false", FFmpegService::shared().ffprobePath());
    EXPECT_EQ(exportFailure([&] { missing.exportParts(source, {{1, 2}}, {}, destination); }).kind(),
              FFmpegError::Kind::missingBinary);
}
