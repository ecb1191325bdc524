// The phone's preview video: pictures pulled and encoded as they come, read back by ffprobe
// (codec, size, key pictures every 30, no reordering), Annex B as the phone takes it.

#include "KorvessaCore/Remote/PreviewFeed.hpp"
#include "Support/Eventually.hpp"
#include "KorvessaCore/Remote/PreviewStream.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/FfProbe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// A program picture whose bars move with `n`, so every picture differs.
PixelBuffer programPicture(int n, int width = 1280, int height = 720) {
    PixelBuffer picture = PixelBuffer::create(width, height, PixelFormat::bgra);
    auto pixels = picture.plane(0);
    const std::size_t stride = picture.bytesPerRow(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels.data() + y * stride + x * 4;
            const bool bar = ((x + n * 16) / 64) % 2 == 0;
            p[0] = bar ? 200 : 30;
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>((n * 7) & 0xFF);
            p[3] = 255;
        }
    return picture;
}

// The NAL unit types of an Annex B picture, in order.
std::vector<int> unitTypes(const RemoteBytes& payload, PreviewStream::Codec codec) {
    std::vector<int> types;
    for (std::size_t i = 0; i + 4 < payload.size(); ++i)
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 0 && payload[i + 3] == 1)
            types.push_back(codec == PreviewStream::Codec::hevc ? (payload[i + 4] >> 1) & 0x3F : payload[i + 4] & 0x1F);
    return types;
}

// A stream fed with a new picture each time the last one came out, until `count` came out.
struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PreviewStream::Picture> pictures;
    int handedOut = 0;  // pictures the source made
    int requestAt = -1; // a key picture is asked for once this many pictures came out
    PreviewStream* stream = nullptr;
};

std::vector<PreviewStream::Picture> encodeRun(PreviewStream::Codec codec, bool vertical, int count, int requestAt = -1) {
    Run run;
    run.requestAt = requestAt;
    PixelBuffer current;
    const auto format = PreviewStream::format(codec, vertical);
    auto stream = PreviewStream::create(
        codec, format.width, format.height, format.bitrate,
        [&]() -> PixelBuffer {
            std::lock_guard lock(run.mutex);
            // A new picture only once the encoder gave back the last one: an encoder that held
            // pictures back would stall here.
            if (run.handedOut == static_cast<int>(run.pictures.size()) && run.handedOut < count)
                current = programPicture(run.handedOut++, vertical ? 720 : 1280, vertical ? 1280 : 720);
            return current;
        },
        [&](PreviewStream::Picture picture) {
            std::lock_guard lock(run.mutex);
            run.pictures.push_back(std::move(picture));
            if (static_cast<int>(run.pictures.size()) == run.requestAt) run.stream->requestKeyframe();
            run.changed.notify_all();
        });
    if (!stream) return {};
    run.stream = stream.get();
    stream->start();
    {
        std::unique_lock lock(run.mutex);
        run.changed.wait_for(lock, 120s, [&] { return static_cast<int>(run.pictures.size()) >= count; });
    }
    // The last picture stays the source's answer: it is not encoded again.
    std::this_thread::sleep_for(300ms);
    stream->stop();
    std::lock_guard lock(run.mutex);
    return run.pictures;
}

nlohmann::json probe(const RemoteBytes& stream, PreviewStream::Codec codec) {
    return test::ffprobe({"-f", codec == PreviewStream::Codec::hevc ? "hevc" : "h264", "-i", "pipe:0", "-show_streams", "-show_frames"},
                         nullptr, std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()))
        .value_or(nlohmann::json {});
}

// The first picture of a stream decoded by ffmpeg as RGB.
std::vector<std::uint8_t> firstPictureRGB(const RemoteBytes& stream, PreviewStream::Codec codec) {
    const auto result = ChildProcess::run({"ffmpeg", "-v", "error", "-f", codec == PreviewStream::Codec::hevc ? "hevc" : "h264", "-i", "pipe:0",
                                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                                          std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()), 60s);
    if (!result || result->status != 0) return {};
    return {result->out.begin(), result->out.end()};
}

} // namespace

TEST(PreviewStream, PicturesComeOutAsEncodedAndReadBackWithKeysEveryThirty) {
    struct Case {
        PreviewStream::Codec codec;
        bool vertical;
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        {PreviewStream::Codec::h264, false, "h264", 384, 216},
        {PreviewStream::Codec::h264, true, "h264", 216, 384},
        {PreviewStream::Codec::hevc, false, "hevc", 960, 540},
    };
    constexpr int count = 65;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.vertical ? " vertical" : " landscape"));
        const auto pictures = encodeRun(c.codec, c.vertical, count);
        ASSERT_EQ(pictures.size(), std::size_t(count));
        RemoteBytes all;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const auto& picture = pictures[i];
            ASSERT_GE(picture.payload.size(), 5u);
            EXPECT_EQ(RemoteBytes(picture.payload.begin(), picture.payload.begin() + 4), (RemoteBytes {0, 0, 0, 1})) << i;
            EXPECT_EQ(picture.keyframe, i % 30 == 0) << i;
            if (picture.keyframe) {
                // Parameter sets before the first slice: SPS 7, PPS 8 / VPS 32, SPS 33, PPS 34.
                const auto types = unitTypes(picture.payload, c.codec);
                const std::vector<int> sets = c.codec == PreviewStream::Codec::hevc ? std::vector<int> {32, 33, 34} : std::vector<int> {7, 8};
                const auto firstSlice = std::find_if(types.begin(), types.end(), [&](int t) {
                    return c.codec == PreviewStream::Codec::hevc ? t < 32 : (t == 1 || t == 5);
                });
                for (int set : sets) EXPECT_LT(std::find(types.begin(), types.end(), set), firstSlice) << i << " unit " << set;
            }
            all.insert(all.end(), picture.payload.begin(), picture.payload.end());
        }
        const nlohmann::json info = probe(all, c.codec);
        ASSERT_TRUE(info.contains("frames")) << "ffprobe could not read the stream";
        const auto& stream = info["streams"][0];
        EXPECT_EQ(stream["codec_name"], c.name);
        EXPECT_EQ(stream["width"], c.width);
        EXPECT_EQ(stream["height"], c.height);
        EXPECT_EQ(stream["has_b_frames"], 0);  // nothing is held back for reordering
        // The first picture as the phone sees it: blue bars (200 and 30), green rising from the
        // top, no red: the colours went through the conversion unswapped and in range.
        const auto rgb = firstPictureRGB(all, c.codec);
        ASSERT_EQ(rgb.size(), std::size_t(c.width * c.height * 3));
        const int sourceWidth = c.vertical ? 720 : 1280;
        auto pixel = [&](int sourceX, double yFraction) {
            const int x = sourceX * c.width / sourceWidth, y = static_cast<int>(yFraction * c.height);
            const std::uint8_t* p = rgb.data() + (std::size_t(y) * c.width + x) * 3;
            return std::array<int, 3> {p[0], p[1], p[2]};
        };
        const auto bright = pixel(32, 0.5), dark = pixel(96, 0.5), top = pixel(32, 0.1);
        EXPECT_LT(std::abs(bright[2] - 200), 24) << "blue bar " << bright[2];
        EXPECT_LT(std::abs(dark[2] - 30), 24) << "dark bar " << dark[2];
        EXPECT_LT(bright[0], 24) << "red " << bright[0];
        EXPECT_LT(std::abs(bright[1] - 127), 24) << "green halfway down " << bright[1];
        EXPECT_LT(std::abs(top[1] - 25), 24) << "green near the top " << top[1];

        const auto& frames = info["frames"];
        ASSERT_EQ(frames.size(), std::size_t(count));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i]["key_frame"], i % 30 == 0 ? 1 : 0) << i;
            EXPECT_NE(frames[i]["pict_type"], "B") << i;
        }
    }
}

TEST(PreviewStream, AKeyPictureAskedForComesNextAndTheIntervalCountsFromIt) {
    const auto pictures = encodeRun(PreviewStream::Codec::h264, false, 50, 10);
    ASSERT_EQ(pictures.size(), 50u);
    std::vector<int> keys;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].keyframe) keys.push_back(static_cast<int>(i));
    // Asked for while the tenth picture came out: the eleventh or, when the next pull was
    // already queued, the twelfth is the key; the next regular one follows 30 later.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], 0);
    EXPECT_TRUE(keys[1] == 10 || keys[1] == 11) << keys[1];
    EXPECT_EQ(keys[2], keys[1] + 30);
}

TEST(PreviewStream, ASourceWithoutPicturesOrAStoppedStreamEncodesNothing) {
    std::atomic<int> pulls {0}, outputs {0};
    const auto format = PreviewStream::format(PreviewStream::Codec::h264, false);
    auto stream = PreviewStream::create(
        PreviewStream::Codec::h264, format.width, format.height, format.bitrate,
        [&] {
            ++pulls;
            return PixelBuffer();
        },
        [&](PreviewStream::Picture) { ++outputs; });
    ASSERT_TRUE(stream);
    stream->start();
    EXPECT_TRUE(test::eventually([&] { return pulls >= 5; }, 30s));
    EXPECT_GE(pulls.load(), 5);
    stream->stop();
    const int after = pulls;
    stream->start();  // no encoder after stop: nothing starts again
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pulls.load(), after);
    EXPECT_EQ(outputs.load(), 0);

    EXPECT_FALSE(PreviewStream::create(PreviewStream::Codec::h264, 383, 216, 320000, {}, {}));  // odd side
}

TEST(PreviewStream, AnnexBUnitsAreRewrittenBehindFourByteStartCodes) {
    struct Case {
        const char* what;
        RemoteBytes in, out;
    };
    const Case cases[] = {
        {"three- and four-byte codes", {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC},
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC}},
        {"trailing zeros dropped", {0, 0, 0, 1, 0x41, 0x9A, 0, 0}, {0, 0, 0, 1, 0x41, 0x9A}},
        {"bytes before the first code ignored", {7, 7, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x41}},
        {"empty units left out", {0, 0, 1, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x41}},
        {"no start code", {0x41, 0x9A}, {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PreviewStream::normalizedAnnexB(c.in), c.out) << c.what;
}

TEST(PreviewStream, CodecNamesAndFormats) {
    EXPECT_EQ(PreviewStream::fromRawValue("hevc"), PreviewStream::Codec::hevc);
    EXPECT_EQ(PreviewStream::fromRawValue("h264"), PreviewStream::Codec::h264);
    EXPECT_EQ(PreviewStream::fromRawValue("H264"), std::nullopt);
    EXPECT_EQ(PreviewStream::rawValue(PreviewStream::Codec::hevc), "hevc");
    const auto v = PreviewStream::format(PreviewStream::Codec::hevc, true);
    EXPECT_EQ(std::tie(v.width, v.height, v.bitrate), std::make_tuple(540, 960, 350000));
    const auto h = PreviewStream::format(PreviewStream::Codec::h264, false);
    EXPECT_EQ(std::tie(h.width, h.height, h.bitrate), std::make_tuple(384, 216, 320000));
}

TEST(PreviewFeed, PicturesAreNumberedAndARefusingRelayRestartsAtTheKeyItAskedFor) {
    DispatchQueue hub("korvessa.remote");
    auto routes = std::make_shared<VideoRoutes>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RemoteVideo> relayed;
    int offered = 0, delivered = 0;
    routes->setEnds({[&](const std::string& sealed) {
                         std::lock_guard lock(mutex);
                         // The relay refuses the seventh picture it is offered.
                         if (++offered == 7) return false;
                         const auto video = RemoteVideo::fromBody(std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()) + 1, sealed.size() - 1));
                         if (video && sealed[0] == 14) relayed.push_back(*video);
                         changed.notify_all();
                         return true;
                     },
                     {},
                     {}});
    routes->setRoute(true, {});
    std::atomic<int> n {0};
    PreviewFeed::Setup setup;
    setup.codec = PreviewStream::Codec::h264;
    setup.source = [&] { return programPicture(n++, 640, 360); };
    setup.queue = &hub;
    setup.routes = routes;
    setup.seal = [](const RemoteVideo& video, bool hevc) -> std::optional<std::string> {
        const RemoteBytes body = video.body();
        return std::string(1, char(hevc ? 18 : 14)) + std::string(body.begin(), body.end());
    };
    setup.onDelivered = [&] {
        std::lock_guard lock(mutex);
        ++delivered;
    };
    auto feed = PreviewFeed::start(setup);
    ASSERT_TRUE(feed);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return relayed.size() >= 12; }));
    }
    feed.reset();
    hub.sync([] {});
    std::lock_guard lock(mutex);
    // The fifth picture of the stream, as its body begins.
    ASSERT_GE(relayed.size(), 6u);
    EXPECT_EQ(relayed[4].sequence, 4u);
    EXPECT_FALSE(relayed[4].keyframe);
    const RemoteBytes fifth = relayed[4].body();
    EXPECT_EQ(RemoteBytes(fifth.begin(), fifth.begin() + 13), (RemoteBytes {0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x80, 0x00, 0xD8, 0, 0, 0, 1}));
    // Numbers run on; the refused seventh (number 6) and what followed it until the key picture
    // it asked for never reached the relay. Pictures already encoded when the request came
    // (a few under load) still go before it; the next regular key would be number 30.
    EXPECT_TRUE(relayed[0].keyframe);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(relayed[i].sequence, i);
    EXPECT_TRUE(relayed[6].keyframe) << relayed[6].sequence;
    EXPECT_GE(relayed[6].sequence, 7u);
    EXPECT_LE(relayed[6].sequence, 14u);
    for (std::size_t i = 7; i < relayed.size(); ++i) EXPECT_EQ(relayed[i].sequence, relayed[i - 1].sequence + 1);
    for (const auto& video : relayed) EXPECT_EQ(std::tie(video.width, video.height, video.vertical), std::make_tuple(384, 216, false));
    EXPECT_EQ(delivered, static_cast<int>(relayed.size()));
}
