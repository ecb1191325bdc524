// The guest link's video encoder and decoder, read back by ffprobe and by each other.

#include "GuestLink/NumberedPictures.hpp"
#include "GuestLink/Codec/KVVideoDecoder.hpp"
#include "GuestLink/Codec/KVVideoEncoder.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/FfProbe.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

using namespace korvessa;
using janus::VideoCodec;

namespace {

constexpr int kWidth = 320, kHeight = 240, kFps = 30;

PixelBuffer numberedFrame(int number, bool noisy = false) { return test::numberedPicture(kWidth, kHeight, kFps, number, noisy); }
int readNumber(const PixelBuffer& picture) { return test::readPictureNumber(picture); }

struct Unit {
    std::vector<std::uint8_t> bytes;
    std::uint32_t stamp;
    bool key;
};

std::vector<Unit> encodeFrames(KVVideoEncoder& encoder, int count, std::set<int> forceKeyAt = {}) {
    std::vector<Unit> units;
    encoder.setOnFrame([&units](std::span<const std::uint8_t> data, std::uint32_t stamp, bool key) {
        units.push_back({{data.begin(), data.end()}, stamp, key});
    });
    for (int i = 0; i < count; ++i) {
        if (forceKeyAt.count(i)) encoder.requestKeyFrame();
        const PixelBuffer frame = numberedFrame(i);
        encoder.encode(frame, frame.presentationTime());
    }
    encoder.invalidate();
    return units;
}

std::unique_ptr<KVVideoEncoder> makeEncoder(VideoCodec kind, double keyFrameSeconds = 4.0) {
    KVVideoEncoderOptions o;
    o.kind = kind;
    o.width = kWidth;
    o.height = kHeight;
    o.fps = kFps;
    o.bitrate = 1'000'000;
    o.keyFrameSeconds = keyFrameSeconds;
    return KVVideoEncoder::create(o);
}

std::vector<int> nalTypes(VideoCodec kind, const std::vector<std::uint8_t>& bytes) {
    std::vector<int> types;
    for (const auto& u : KVVideoDecoder::splitAnnexB(bytes.data(), bytes.size()))
        types.push_back(kind == VideoCodec::H265 ? (u.data[0] >> 1) & 0x3F : u.data[0] & 0x1F);
    return types;
}

class VideoCodecKinds : public ::testing::TestWithParam<VideoCodec> {};

} // namespace

// Written as a raw Annex B stream, ffprobe reads the right codec and size, no B-frames, and
// the key frames where the encoder flagged them; each key frame opens with its parameter sets.
TEST_P(VideoCodecKinds, AnnexBStreamReadsBackInFfprobe) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const VideoCodec kind = GetParam();
    const bool hevc = kind == VideoCodec::H265;
    auto encoder = makeEncoder(kind, 0.0);  // key frames at least every 15 pictures
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 50, {20});
    ASSERT_EQ(units.size(), 50u);

    const auto file = test::makeTempDir("annexb") / (hevc ? "out.hevc" : "out.h264");
    std::ofstream out(file, std::ios::binary);
    std::vector<int> keyIndices;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto& u = units[i];
        out.write(reinterpret_cast<const char*>(u.bytes.data()), static_cast<std::streamsize>(u.bytes.size()));
        EXPECT_EQ(u.stamp, static_cast<std::uint32_t>(i * 3000)) << i;
        const auto types = nalTypes(kind, u.bytes);
        const std::vector<int> sets = hevc ? std::vector<int> {32, 33, 34} : std::vector<int> {7, 8};
        std::vector<int> found;
        for (int t : types)
            if (std::find(sets.begin(), sets.end(), t) != sets.end()) found.push_back(t);
        if (u.key) {
            keyIndices.push_back(static_cast<int>(i));
            EXPECT_EQ(found, sets) << "key frame " << i;
            EXPECT_EQ(u.bytes[0], 0);
            EXPECT_EQ(u.bytes[3], 1) << "four-byte start code";
        } else {
            EXPECT_TRUE(found.empty()) << "frame " << i;
        }
    }
    out.close();
    EXPECT_EQ(keyIndices, (std::vector<int> {0, 15, 20, 35})) << "interval of 15 and the forced key at 20";

    std::string error;
    auto stream = test::ffprobe({"-show_streams", file.string()}, &error);
    ASSERT_TRUE(stream) << error;
    const auto& s = (*stream)["streams"][0];
    EXPECT_EQ(s["codec_name"], hevc ? "hevc" : "h264");
    EXPECT_EQ(s["width"], kWidth);
    EXPECT_EQ(s["height"], kHeight);
    EXPECT_EQ(s["has_b_frames"], 0);

    auto frames = test::ffprobe({"-show_entries", "frame=pict_type,key_frame", file.string()}, &error);
    ASSERT_TRUE(frames) << error;
    std::vector<int> probedKeys;
    int index = 0;
    for (const auto& f : (*frames)["frames"]) {
        EXPECT_NE(f["pict_type"], "B") << index;
        if (f["key_frame"] == 1) probedKeys.push_back(index);
        ++index;
    }
    EXPECT_EQ(index, 50);
    EXPECT_EQ(probedKeys, keyIndices);
}

// The numbered pattern comes back in order with its timestamps, in pooled pictures.
TEST_P(VideoCodecKinds, NumberedPatternRoundTripsIntoPooledPictures) {
    const VideoCodec kind = GetParam();
    auto encoder = makeEncoder(kind);
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 40);

    KVVideoDecoder decoder(kind);
    decoder.setNativeOutput(true);
    std::vector<int> numbers;
    std::set<const std::uint8_t*> planes;
    int needKey = 0;
    decoder.onNeedKeyFrame = [&] { ++needKey; };
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t stamp) {
        EXPECT_EQ(picture.width(), kWidth);
        EXPECT_EQ(picture.height(), kHeight);
        EXPECT_EQ(picture.format(), PixelFormat::nv12Video);
        const int n = readNumber(picture);
        EXPECT_EQ(stamp, static_cast<std::uint32_t>(n * 3000));
        numbers.push_back(n);
        planes.insert(picture.plane(0).data());
    };
    for (const auto& u : units) decoder.decodeAnnexB(u.bytes.data(), u.bytes.size(), u.stamp);
    std::vector<int> expected(40);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(needKey, 0);
    EXPECT_LE(planes.size(), 2u) << "pictures are reused from the pool";
    const auto counts = decoder.counts();
    EXPECT_EQ(counts.in, 40u);
    EXPECT_EQ(counts.out, 40u);
    EXPECT_EQ(counts.keys, 1u);

    // BGRA output of the same stream: white bits stay white.
    KVVideoDecoder bgra(kind);
    int seen = 0;
    bgra.onPicture = [&](const PixelBuffer& picture, std::uint32_t) {
        ASSERT_EQ(picture.format(), PixelFormat::bgra);
        const std::uint8_t* p = picture.plane(0).data() + test::kNumberCell * picture.bytesPerRow(0) + 4 * (test::kNumberCell / 2);
        EXPECT_EQ(p[0] > 128, (seen & 1) != 0) << seen;
        ++seen;
    };
    for (const auto& u : units) bgra.decodeAnnexB(u.bytes.data(), u.bytes.size(), u.stamp);
    EXPECT_EQ(seen, 40);
}

// Slices before any parameter set ask for a key frame each time; three broken units in a row
// drop the decoder and ask again; the next key frame brings pictures back.
TEST_P(VideoCodecKinds, CorruptUnitsFailAndTheNextKeyFrameRecovers) {
    const VideoCodec kind = GetParam();
    auto encoder = makeEncoder(kind);
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 12, {8});
    ASSERT_TRUE(units[8].key);

    KVVideoDecoder decoder(kind);
    decoder.setNativeOutput(true);
    int needKey = 0;
    std::vector<int> numbers;
    decoder.onNeedKeyFrame = [&] { ++needKey; };
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t) { numbers.push_back(readNumber(picture)); };

    for (int i = 1; i <= 2; ++i) decoder.decodeAnnexB(units[i].bytes.data(), units[i].bytes.size(), units[i].stamp);
    EXPECT_EQ(needKey, 2) << "no parameter sets yet";
    EXPECT_TRUE(numbers.empty());

    decoder.decodeAnnexB(units[0].bytes.data(), units[0].bytes.size(), units[0].stamp);
    ASSERT_EQ(numbers, std::vector<int> {0});

    for (int i = 3; i <= 5; ++i) {
        // A slice cut off inside its header, as a lost packet leaves it.
        const std::vector<std::uint8_t> broken(units[i].bytes.begin(), units[i].bytes.begin() + 7);
        decoder.decodeAnnexB(broken.data(), broken.size(), units[i].stamp);
    }
    EXPECT_EQ(decoder.counts().failed, 3u);
    EXPECT_EQ(needKey, 3) << "the third failure in a row asks for a key frame";
    for (int i = 6; i <= 8; ++i) decoder.decodeAnnexB(units[i].bytes.data(), units[i].bytes.size(), units[i].stamp);
    EXPECT_EQ(numbers, (std::vector<int> {0, 8})) << "predicted pictures wait for the key frame";
}

// A key frame that comes after a loss without its end (its last packets given up too) is no
// picture to build on: the pictures after it wait for the next whole key frame rather than come
// out smeared over what the broken one concealed.
TEST_P(VideoCodecKinds, AKeyFrameThatCameBrokenBringsNoPicturesBack) {
    const VideoCodec kind = GetParam();
    auto encoder = makeEncoder(kind);
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 16, {8, 12});
    ASSERT_TRUE(units[8].key);
    ASSERT_TRUE(units[12].key);

    KVVideoDecoder decoder(kind);
    decoder.setNativeOutput(true);
    std::vector<int> numbers;
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t) { numbers.push_back(readNumber(picture)); };
    for (int i = 0; i < 16; ++i) {
        if (i == 4) {
            decoder.skipToKeyFrame();  // picture 4 never arrived
            continue;
        }
        std::vector<std::uint8_t> bytes = units[i].bytes;
        if (i == 8)
            bytes.resize(bytes.size() * 2 / 3);  // the key frame's last third lost
        decoder.decodeAnnexB(bytes.data(), bytes.size(), units[i].stamp);
    }
    EXPECT_EQ(numbers, (std::vector<int> {0, 1, 2, 3, 12, 13, 14, 15}));
}

// A lower rate in flight shrinks the stream, and the stream stays whole across the change.
// A lost picture (given up by the receiver) is followed by pictures that refer to it: none of
// them may come out, smeared, before the next key frame; the decoder keeps asking for one.
TEST_P(VideoCodecKinds, AfterALossOnlyTheNextKeyFrameBringsPicturesBack) {
    const VideoCodec kind = GetParam();
    auto encoder = makeEncoder(kind);
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 16, {12});
    ASSERT_TRUE(units[12].key);

    KVVideoDecoder decoder(kind);
    decoder.setNativeOutput(true);
    int needKey = 0;
    std::vector<int> numbers;
    decoder.onNeedKeyFrame = [&] { ++needKey; };
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t) { numbers.push_back(readNumber(picture)); };
    for (int i = 0; i < 16; ++i) {
        if (i == 4) {
            decoder.skipToKeyFrame();  // picture 4 never arrived
            continue;
        }
        decoder.decodeAnnexB(units[i].bytes.data(), units[i].bytes.size(), units[i].stamp);
    }
    EXPECT_EQ(numbers, (std::vector<int> {0, 1, 2, 3, 12, 13, 14, 15}));
    EXPECT_EQ(needKey, 2) << "every third dropped picture asks again (5-7, 8-10)";
}

TEST_P(VideoCodecKinds, BitrateChangeTakesEffectAndKeepsTheStreamWhole) {
    const VideoCodec kind = GetParam();
    KVVideoEncoderOptions o;
    o.kind = kind;
    o.width = kWidth;
    o.height = kHeight;
    o.fps = kFps;
    o.bitrate = 3'000'000;
    auto encoder = KVVideoEncoder::create(o);
    ASSERT_TRUE(encoder);
    std::vector<Unit> units;
    encoder->setOnFrame([&units](std::span<const std::uint8_t> data, std::uint32_t stamp, bool key) {
        units.push_back({{data.begin(), data.end()}, stamp, key});
    });
    for (int i = 0; i < 60; ++i) {
        if (i == 30) encoder->setBitrate(100'000);
        const PixelBuffer frame = numberedFrame(i, true);
        encoder->encode(frame, frame.presentationTime());
    }
    ASSERT_EQ(units.size(), 60u);
    std::size_t before = 0, after = 0;
    for (int i = 20; i < 30; ++i) before += units[i].bytes.size();
    for (int i = 50; i < 60; ++i) after += units[i].bytes.size();
    EXPECT_LT(after * 2, before);

    KVVideoDecoder decoder(kind);
    decoder.setNativeOutput(true);
    std::vector<int> numbers;
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t) { numbers.push_back(readNumber(picture)); };
    for (const auto& u : units) decoder.decodeAnnexB(u.bytes.data(), u.bytes.size(), u.stamp);
    std::vector<int> expected(60);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected);
}

// The budget's rounds often give the rate the encoder already runs at: that costs no key frame
// (libx265 would be opened again for a new rate), and neither does the peak it already has.
TEST_P(VideoCodecKinds, TheSameRateOrPeakAgainChangesNothing) {
    KVVideoEncoderOptions o;
    o.kind = GetParam();
    o.width = kWidth;
    o.height = kHeight;
    o.fps = kFps;
    o.bitrate = 1'000'000;
    o.keyFrameSeconds = 10;
    auto encoder = KVVideoEncoder::create(o);
    ASSERT_TRUE(encoder);
    std::vector<bool> keys;
    encoder->setOnFrame([&keys](std::span<const std::uint8_t>, std::uint32_t, bool key) { keys.push_back(key); });
    for (int i = 0; i < 40; ++i) {
        if (i % 10 == 5) encoder->setBitrate(1'000'000);
        if (i % 10 == 7) encoder->setPeakFactor(1.5);
        const PixelBuffer frame = numberedFrame(i, true);
        encoder->encode(frame, frame.presentationTime());
    }
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), true), 1) << "a key frame for a rate the encoder already had";
    EXPECT_EQ(encoder->keyFramesOut(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoCodecKinds, ::testing::Values(VideoCodec::H265, VideoCodec::H264),
                         [](const auto& info) { return info.param == VideoCodec::H265 ? "H265" : "H264"; });

// Access-unit splitting: three- and four-byte start codes, leading junk, trailing zeros.
TEST(KVVideoDecoderSplit, StartCodesAndTrailingZeros) {
    const std::vector<std::uint8_t> data {9, 9, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 4};
    const auto units = KVVideoDecoder::splitAnnexB(data.data(), data.size());
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(units[0].data, units[0].data + units[0].size), (std::vector<std::uint8_t> {0x67, 1, 2}));
    EXPECT_EQ(std::vector<std::uint8_t>(units[1].data, units[1].data + units[1].size), (std::vector<std::uint8_t> {0x68, 3}));
    EXPECT_EQ(std::vector<std::uint8_t>(units[2].data, units[2].data + units[2].size), (std::vector<std::uint8_t> {0x65, 4}));
    EXPECT_TRUE(KVVideoDecoder::splitAnnexB(data.data(), 2).empty());
    const std::vector<std::uint8_t> none {1, 2, 3, 4};
    EXPECT_TRUE(KVVideoDecoder::splitAnnexB(none.data(), none.size()).empty());
}

// Ten-bit H.265 (Main 10) decodes back into eight-bit NV12 with the numbers intact.
TEST(KVVideoEncoderTenBit, Main10RoundTrips) {
    KVVideoEncoderOptions o;
    o.kind = VideoCodec::H265;
    o.width = kWidth;
    o.height = kHeight;
    o.tenBit = true;
    auto encoder = KVVideoEncoder::create(o);
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 5);
    ASSERT_EQ(units.size(), 5u);
    KVVideoDecoder decoder(VideoCodec::H265);
    decoder.setNativeOutput(true);
    std::vector<int> numbers;
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t) { numbers.push_back(readNumber(picture)); };
    for (const auto& u : units) decoder.decodeAnnexB(u.bytes.data(), u.bytes.size(), u.stamp);
    EXPECT_EQ(numbers, (std::vector<int> {0, 1, 2, 3, 4}));
}

// An H.265 encoder opened on a thread held to one core starts workers for that core, not one
// for every processor of the machine (a dozen of them on a few cores spend their time
// switching), and still hands each picture out within its own encode().
TEST(KVVideoEncoderThreads, TheWorkersAreAsManyAsTheCoresItMayUse) {
    if (sysconf(_SC_NPROCESSORS_CONF) < 4) GTEST_SKIP() << "too few processors to tell one worker from one for each";
    const auto threads = [] {
        std::error_code ec;
        return std::distance(std::filesystem::directory_iterator("/proc/self/task", ec), std::filesystem::directory_iterator());
    };
    long added = -1;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const long before = threads();
        KVVideoEncoderOptions o;
        o.kind = VideoCodec::H265;
        o.width = 1920;
        o.height = 1080;
        auto encoder = KVVideoEncoder::create(o);
        ASSERT_TRUE(encoder);
        added = threads() - before;
        const PixelBuffer frame = test::numberedPicture(1920, 1080, kFps, 1);
        int units = 0;
        encoder->setOnFrame([&](std::span<const std::uint8_t>, std::uint32_t, bool) { ++units; });
        encoder->encode(frame, frame.presentationTime());
        EXPECT_EQ(units, 1);
    }).join();
    EXPECT_GT(added, 0);
    EXPECT_LE(added, 1 + 2);  // the worker, the frame's own thread, room for a look-ahead's
}

// An encoder with two pictures in work (the guest's 1080p camera) hands each unit out a picture
// or two after its encode(): still every picture once, in order, with its own time,
// the key frames where they were asked for and across a rate change (which opens the encoder
// again, and must hand out what it held first). What is held when it goes is dropped, as on any
// encoder's invalidate().
TEST(KVVideoEncoderOverlap, EveryPictureComesOutInOrderAcrossKeysAndRateChanges) {
    constexpr int width = 1280, height = 720;
    KVVideoEncoderOptions o;
    o.kind = VideoCodec::H265;
    o.width = width;
    o.height = height;
    o.bitrate = 3'000'000;
    o.keyFrameSeconds = 10;
    o.overlapPictures = true;
    auto encoder = KVVideoEncoder::create(o);
    ASSERT_TRUE(encoder);
    std::vector<Unit> units;
    encoder->setOnFrame([&units](std::span<const std::uint8_t> data, std::uint32_t stamp, bool key) {
        units.push_back({{data.begin(), data.end()}, stamp, key});
    });
    constexpr int count = 24;
    for (int i = 0; i < count; ++i) {
        if (i == 9) encoder->requestKeyFrame();
        if (i == 16) encoder->setBitrate(500'000);
        const PixelBuffer frame = test::numberedPicture(width, height, kFps, i, true);
        encoder->encode(frame, frame.presentationTime());
    }
    const std::size_t out = units.size();
    EXPECT_LT(out, std::size_t(count)) << "no picture was held back";
    EXPECT_GE(out, std::size_t(count - 2)) << "pictures held longer than two pictures' time";
    encoder->invalidate();
    ASSERT_EQ(units.size(), out);
    for (std::size_t i = 0; i < out; ++i) EXPECT_EQ(units[i].key, i == 0 || i == 9 || i == 16) << "picture " << i;

    KVVideoDecoder decoder(VideoCodec::H265);
    decoder.setNativeOutput(true);
    std::vector<int> numbers;
    decoder.onPicture = [&](const PixelBuffer& picture, std::uint32_t stamp) {
        const int n = readNumber(picture);
        EXPECT_EQ(stamp, static_cast<std::uint32_t>(n * 3000));
        numbers.push_back(n);
    };
    for (const auto& u : units) decoder.decodeAnnexB(u.bytes.data(), u.bytes.size(), u.stamp);
    std::vector<int> expected(out);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected);
}

TEST(KVVideoEncoderAvailability, ForcedH264SaysNoHevc) {
    // Worked out once per process: this test owns the first call.
    setenv("KORVESSA_FORCE_H264", "", 1);
    EXPECT_FALSE(KVVideoEncoder::hevcEncodingAvailable());
    unsetenv("KORVESSA_FORCE_H264");
    EXPECT_FALSE(KVVideoEncoder::hevcEncodingAvailable());
}

// The host ends a guest's decoder from its own threads while the media thread decodes: once
// invalidate() has returned no picture may come, so it waits for the picture being handed out.
TEST(KVVideoDecoderEnd, InvalidateFromAnotherThreadWaitsForThePictureInFlight) {
    using namespace std::chrono_literals;
    auto encoder = makeEncoder(VideoCodec::H264);
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 10);

    KVVideoDecoder decoder(VideoCodec::H264);
    std::atomic<bool> handingOut {false}, ending {false}, ended {false}, overlapped {false};
    std::atomic<int> pictures {0};
    decoder.onPicture = [&](const PixelBuffer&, std::uint32_t) {
        overlapped = overlapped || ended;
        if (++pictures > 1) return;
        handingOut = true;
        (void)test::eventually([&] { return ending.load(); }, 30s, test::Waiting {1ms});
        // Long enough for an invalidate() that does not wait to return meanwhile.
        std::this_thread::sleep_for(200ms);
        overlapped = overlapped || ended;
    };
    std::thread media([&] {
        for (const auto& u : units) decoder.decodeAnnexB(u.bytes.data(), u.bytes.size(), u.stamp);
    });
    ASSERT_TRUE(test::eventually([&] { return handingOut.load(); }, 30s, test::Waiting {1ms}));
    ending = true;
    decoder.invalidate();
    ended = true;
    media.join();
    EXPECT_FALSE(overlapped) << "a picture came after invalidate() had returned";
    const int before = pictures;
    decoder.decodeAnnexB(units[0].bytes.data(), units[0].bytes.size(), units[0].stamp);
    EXPECT_EQ(pictures, before) << "units after the end are ignored";
}

// Ended from inside its own callback, the decoder finishes the unit quietly and ignores the rest.
TEST(KVVideoDecoderEnd, InvalidateFromItsOwnCallbackEndsAfterThatUnit) {
    auto encoder = makeEncoder(VideoCodec::H264);
    ASSERT_TRUE(encoder);
    const auto units = encodeFrames(*encoder, 10);
    KVVideoDecoder decoder(VideoCodec::H264);
    int pictures = 0;
    decoder.onPicture = [&](const PixelBuffer&, std::uint32_t) {
        if (++pictures == 3) decoder.invalidate();
    };
    for (const auto& u : units) decoder.decodeAnnexB(u.bytes.data(), u.bytes.size(), u.stamp);
    EXPECT_EQ(pictures, 3);
    EXPECT_FALSE(decoder.onPicture);
}
