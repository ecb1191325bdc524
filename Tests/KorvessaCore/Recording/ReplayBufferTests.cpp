#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "KorvessaCore/Recording/ReplayJoin.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 160, kHeight = 90;

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator(); ++it)
        names.insert(it->path().filename().string());
    return names;
}

double duration(const std::filesystem::path& file) {
    const auto info = test::probe(file);
    if (info.is_null()) return -1;
    return std::stod(info["format"]["duration"].get<std::string>());
}

class ReplayBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
        DispatchQueue::main();
        recordings = test::makeTempDir("replay-saves");
        buffer.setSegmentSeconds(1.0);
        buffer.setSoftwarePreset("ultrafast");
    }

    ReplayBuffer::Format format(int width = kWidth) { return {width, kHeight, 30, 400'000, true}; }

    // The program at 30 frames a second with its mix, as the wiring hands it over; the main
    // queue turns meanwhile, so the buffer rotates.
    void feed(double seconds, int width = kWidth) {
        const auto begin = std::chrono::steady_clock::now();
        double fed = 0;
        for (double elapsed = 0; elapsed < seconds;
             elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()) {
            buffer.append(test::makeFrame(width, kHeight, index++));
            for (; fed < elapsed * 48000; fed += 480) buffer.appendMix(test::tone(480, 440, phase));
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(33ms);
        }
    }

    ReplayBuffer::SaveResult await(std::optional<ReplayBuffer::SaveResult>& slot) {
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return slot.has_value(); }, 60s));
        return slot.value_or(ReplayBuffer::SaveResult{});
    }

    ReplayBuffer buffer;
    std::filesystem::path recordings;
    int index = 0;
    double phase = 0;
};

TEST_F(ReplayBufferTest, SavesTheLastSecondsAsOneMovieAndNeverOverwritesAnEarlierSave) {
    buffer.start(format(), 2.0);
    EXPECT_EQ(buffer.keepCount(), 3);
    feed(4.5);

    // Segments live in a private folder of this user.
    struct stat st {};
    ASSERT_EQ(::stat(buffer.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_LE(namesIn(buffer.folder()).size(), 3u + 2u);  // kept + open + closing

    std::optional<ReplayBuffer::SaveResult> first, second;
    buffer.save(recordings, [&](const ReplayBuffer::SaveResult& r) { first = r; });
    buffer.save(recordings, [&](const ReplayBuffer::SaveResult& r) { second = r; });
    const auto a = await(first), b = await(second);
    ASSERT_TRUE(a.file) << (a.error ? a.error->message : "");
    ASSERT_TRUE(b.file) << (b.error ? b.error->message : "");
    EXPECT_NE(*a.file, *b.file);
    EXPECT_EQ(a.file->parent_path(), recordings);
    EXPECT_EQ(a.file->filename().string().rfind("Korvessa Replay ", 0), 0u);

    // The last two seconds, from the key frame that starts their segment: within a segment.
    for (const auto& file : {*a.file, *b.file}) {
        const double seconds = duration(file);
        EXPECT_GE(seconds, 1.9) << file;
        EXPECT_LE(seconds, 3.1) << file;
        const auto streams = test::probe(file)["streams"];
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0]["codec_type"], "video");
        EXPECT_EQ(streams[1]["codec_type"], "audio");
        // Every packet decodes, and the joined pictures keep going forwards across segments.
        // (Frames dropped under load make the rate variable, so the decode keeps their times in
        // the movie's own time base: rounded to the frame rate two close frames would collide.)
        const auto run = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-fps_mode",
                                            "passthrough", "-enc_time_base", "-1", "-f", "null", "-"});
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, 0);
        EXPECT_EQ(run->err, "");
        const auto times = test::packetTimes(file, "v:0");
        ASSERT_GT(times.size(), 30u);
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
    }
    buffer.stop();
}

TEST_F(ReplayBufferTest, StopWhileSavingKeepsWhatTheSaveReadsThenClearsUp) {
    buffer.start(format(), 30);
    feed(2.5);
    std::optional<ReplayBuffer::SaveResult> saved;
    buffer.save(recordings, [&](const ReplayBuffer::SaveResult& r) { saved = r; });
    buffer.stop();
    const auto result = await(saved);
    ASSERT_TRUE(result.file) << (result.error ? result.error->message : "");
    EXPECT_GT(duration(*result.file), 1.5);
    DispatchQueue::main().drainUntil([&] { return namesIn(buffer.folder()).empty(); }, 10s);
    EXPECT_TRUE(namesIn(buffer.folder()).empty());
}

TEST_F(ReplayBufferTest, OffEmptyAndRestartRules) {
    std::optional<ReplayBuffer::SaveResult> off;
    buffer.save(recordings, [&](const ReplayBuffer::SaveResult& r) { off = r; });
    ASSERT_TRUE(off && off->error);  // at once, without a turn of the main queue
    EXPECT_EQ(off->error->kind, ReplayError::Kind::off);
    EXPECT_EQ(off->error->message, "Turn on Replay in Settings › Recording first.");

    buffer.start(format(), 30);
    feed(0.2);
    std::optional<ReplayBuffer::SaveResult> early;
    buffer.save(recordings, [&](const ReplayBuffer::SaveResult& r) { early = r; });
    const auto tooShort = await(early);
    ASSERT_TRUE(tooShort.error);
    EXPECT_EQ(tooShort.error->kind, ReplayError::Kind::empty);
    EXPECT_TRUE(namesIn(recordings).empty());

    // The same format with a new length keeps the segments; another size starts afresh and
    // numbering goes on.
    feed(1.2);
    const auto before = namesIn(buffer.folder());
    buffer.start(format(), 60);
    EXPECT_EQ(buffer.keepCount(), 61);
    EXPECT_EQ(namesIn(buffer.folder()), before);
    buffer.start(format(kWidth + 32), 60);
    const auto after = namesIn(buffer.folder());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(before.count(*after.begin()), 0u);
    EXPECT_GT(std::stoi(after.begin()->substr(5)), std::stoi(before.rbegin()->substr(5)));
    buffer.stop();

    // Lengths are kept to a day; nonsense reads as the default.
    buffer.start(format(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(buffer.seconds(), 30);
    buffer.start(format(), 1e300);
    EXPECT_EQ(buffer.seconds(), 86400);
    buffer.stop();
}

TEST(ReplayJoinNames, SavedMovieIsNamedAfterTheLocalTime) {
    std::tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    EXPECT_EQ(ReplayJoin::fileName(std::mktime(&t)), "Korvessa Replay 2024-03-05 14-07-09.mov");
}

} // namespace
