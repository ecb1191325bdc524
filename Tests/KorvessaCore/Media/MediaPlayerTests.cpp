// The media player against movies made by ffmpeg: pictures by time after seeks, paused, at half
// and double speed; pictures nobody wants left undecoded; turned pictures; its sound; two
// players side by side; the picture source read from another thread while items change; HLS
// over loopback.

#include "KorvessaCore/Audio/TimedMediaAudio.hpp"
#include "KorvessaCore/Media/MediaMovies.hpp"
#include "KorvessaCore/Media/MediaInput.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Support/LoopbackPorts.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

::testing::AssertionResult waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    return test::eventually(condition, timeout, test::Waiting {std::chrono::milliseconds(2)});
}

int frameIndex(double seconds) { return static_cast<int>(std::floor(seconds * 30 + 1e-6)); }

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    }
    static std::filesystem::path numbered() { return test::makeMovie({"numbered"}); }

    // The picture at `t` once the decoder has it: the frame shown at that time.
    static std::optional<PixelBuffer> pictureAt(MediaPlayer& player, double t) {
        std::optional<PixelBuffer> picture;
        waitFor([&] {
            picture = player.frameAt(t);
            return picture && frameIndex(picture->presentationTime().seconds()) == frameIndex(t);
        });
        return picture;
    }
};

TEST_F(MediaPlayerTest, PicturesByTimeAfterSeeksAndWhilePaused) {
    MediaPlayer player;
    std::atomic<int> statuses {0};
    player.onStatus = [&](MediaPlayer::Status) { ++statuses; };
    player.load(numbered().string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    const auto info = player.info();
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, 4.0, 0.05);
    EXPECT_EQ(info->naturalWidth, 320);
    EXPECT_NEAR(info->frameRate, 30, 0.01);
    ASSERT_EQ(info->audioTracks.size(), 1u);
    EXPECT_EQ(player.displaySize(), std::make_pair(320, 96));

    // Exact seeks forwards and backwards, between key frames and onto them.
    for (double t : {0.0, 1.0, 2.55, 0.5, 3.95, 1.72, 3.0}) {
        player.seek(t);
        EXPECT_DOUBLE_EQ(player.currentTime(), t);
        const auto picture = pictureAt(player, t);
        ASSERT_TRUE(picture) << t;
        EXPECT_EQ(frameIndex(picture->presentationTime().seconds()), frameIndex(t)) << t;
        EXPECT_EQ(test::frameNumber(*picture), frameIndex(t)) << t;
        EXPECT_EQ(picture->width(), 320);
        EXPECT_EQ(picture->format(), PixelFormat::bgra);
    }
    // Paused: the same buffer on every call.
    const auto a = player.currentFrame();
    std::this_thread::sleep_for(100ms);
    const auto b = player.currentFrame();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->plane(0).data(), b->plane(0).data());
    EXPECT_EQ(test::frameNumber(*b), 90);
    // A seek past the end stops at the end, showing the last picture.
    player.seek(99);
    EXPECT_NEAR(player.currentTime(), info->duration, 1e-9);
    ASSERT_TRUE(waitFor([&] { auto p = player.currentFrame(); return p && test::frameNumber(*p) == 119; }));
    EXPECT_EQ(statuses.load(), 1);
}

TEST_F(MediaPlayerTest, SeekCompletionsAndScrubs) {
    MediaPlayer player;
    player.load(numbered().string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));

    // A completion comes once the picture at the new time is decoded; a replaced seek says so.
    std::atomic<int> first {-1}, second {-1};
    player.seek(1.0, [&](bool finished) { first = finished; });
    player.seek(2.55, [&](bool finished) {
        second = finished;
        const auto shown = player.frameAt(2.55);
        EXPECT_TRUE(shown && test::frameNumber(*shown) == frameIndex(2.55));
    });
    // The first one was answered at once: done if its picture came already, else replaced.
    EXPECT_TRUE(waitFor([&] { return first.load() != -1; }));
    ASSERT_TRUE(waitFor([&] { return second.load() == 1; }));

    // A scrub shows a picture at most the tolerance before the time at once, then the exact one.
    player.scrub(2.9, 2.0);
    ASSERT_TRUE(waitFor([&] {
        const auto p = player.currentFrame();
        return p && test::frameNumber(*p) <= frameIndex(2.9) && test::frameNumber(*p) >= frameIndex(0.9);
    }));
    EXPECT_DOUBLE_EQ(player.currentTime(), 2.9);
    ASSERT_TRUE(waitFor([&] { auto p = player.currentFrame(); return p && test::frameNumber(*p) == frameIndex(2.9); }));
    // An exact seek after a scrub is exact again.
    std::atomic<bool> done {false};
    player.seek(0.5, [&](bool finished) { done = finished; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    const auto exact = player.currentFrame();
    ASSERT_TRUE(exact);
    EXPECT_EQ(test::frameNumber(*exact), frameIndex(0.5));
}

TEST_F(MediaPlayerTest, HalfAndDoubleSpeedFollowTheClock) {
    for (double rate : {0.5, 2.0}) {
        SCOPED_TRACE(rate);
        MediaPlayer player;
        std::atomic<int> ended {0};
        player.onEnded = [&] { ++ended; };
        player.load(numbered().string(), 0.2);
        ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
        EXPECT_DOUBLE_EQ(player.currentTime(), 0.2);
        player.play(rate);
        const double h0 = HostClock::nowSeconds(), t0 = player.currentTime();
        std::this_thread::sleep_for(400ms);
        const double t1 = player.currentTime(), h1 = HostClock::nowSeconds();
        EXPECT_NEAR((t1 - t0) / (h1 - h0), rate, 0.05);
        // The picture shown is the one of the clock's time (the decoder keeps up with a small movie).
        int matched = 0;
        for (int i = 0; i < 20; ++i) {
            const double t = player.currentTime();
            const auto picture = player.frameAt(t);
            if (picture && std::abs(picture->presentationTime().seconds() - t) < 1.0 / 30 + 1e-3 &&
                test::frameNumber(*picture) == frameIndex(picture->presentationTime().seconds()))
                ++matched;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_GE(matched, 15);
        if (rate == 2.0) {
            ASSERT_TRUE(waitFor([&] { return ended.load() == 1; }));
            EXPECT_EQ(player.rate(), 0);
            EXPECT_NEAR(player.currentTime(), 4.0, 0.05);
        }
    }
}

TEST_F(MediaPlayerTest, PlayingDecodesATenthOfASecondAheadAndNoFurther) {
    // The newest picture held (the one asked for far in the future) is never more than the
    // reach ahead of the clock, plus the one frame that crosses it; at double speed the reach
    // doubles. The picture of the clock's moment is there all the while.
    for (double rate : {1.0, 2.0}) {
        SCOPED_TRACE(rate);
        MediaPlayer player;
        player.load(numbered().string());
        ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
        player.play(rate);
        ASSERT_TRUE(waitFor([&] { return player.currentFrame().has_value() && player.currentTime() > 0.2; }));
        const double reach = MediaPlayer::Options {}.secondsAhead * rate;
        int current = 0, checked = 0;
        for (int i = 0; i < 40; ++i) {
            const double t = player.currentTime();
            const auto newest = player.frameAt(1e6);
            const auto shown = player.frameAt(t);
            const double after = player.currentTime();
            std::this_thread::sleep_for(15ms);
            if (!newest || after < t) continue;  // the loop went round in between
            ++checked;
            EXPECT_LE(newest->presentationTime().seconds(), after + reach + 1.0 / 30 + 1e-3) << "at " << t;
            if (shown && test::frameNumber(*shown) == frameIndex(t)) ++current;
        }
        EXPECT_GE(checked, 30);
        EXPECT_GE(current, checked * 3 / 4) << "pictures of the clock's moment";
    }
}

TEST_F(MediaPlayerTest, A1080pMovieOnOneDecodingThreadKeepsUpWithTheClock) {
    // Up to 1080p at 30 fps a movie decodes on one thread (frame threads hold pictures of their
    // own); larger or faster ones get a second.
    struct Case {
        int width, height;
        double fps;
        int threads;
    };
    for (const Case& c : {Case {320, 96, 30, 1}, Case {1920, 1080, 30, 1}, Case {1080, 1920, 29.97, 1}, Case {1920, 1080, 0, 1},
                          Case {1920, 1080, 60, 2}, Case {2560, 1440, 30, 2}, Case {3840, 2160, 24, 2}})
        EXPECT_EQ(media::decoderThreads(c.width, c.height, c.fps), c.threads) << c.width << "x" << c.height << " at " << c.fps;

    // One thread has the picture of the clock's moment at 1080p30 as the studio plays it.
    const auto movie = test::makeTempDir("player-1080p") / "movie.mp4";
    const auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=1920x1080:rate=30", "-t", "4", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                         "-preset", "veryfast", "-g", "60", movie.string()},
                                        {}, 120s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not run");
    MediaPlayer player({0, 0.1, PixelFormat::nv12Video});
    player.load(movie.string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    player.play(1.0);
    ASSERT_TRUE(waitFor([&] { return player.currentFrame().has_value() && player.currentTime() > 0.3; }));
    int onTime = 0, checked = 0;
    while (player.currentTime() < 3.5 && checked < 60) {
        const double t = player.currentTime();
        const auto shown = player.frameAt(t);
        ++checked;
        if (shown && shown->presentationTime().seconds() > t - 1.0 / 30 - 1e-3) ++onTime;
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_GE(checked, 40);
    EXPECT_GE(onTime, checked * 9 / 10) << "of " << checked << " pictures were the clock's moment's";
}

TEST_F(MediaPlayerTest, TheProgramGetsTheNearestPictureOfAMomentJustPast) {
    // A program frame asks for the picture of its own moment a little after it: 40 ms back
    // the pictures around then are still there. Of the two around the moment the nearer one
    // comes, so that the movie is neither late nor early against its sound on average.
    MediaPlayer player;
    player.load(numbered().string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    player.play(1.0);
    std::this_thread::sleep_for(300ms);
    struct Case {
        double into;  // of a frame's period, after its picture's time
        int later;    // the picture expected: that frame's (0) or the next one's (1)
    };
    for (const Case c : {Case {0.25, 0}, Case {0.75, 1}}) {
        int matched = 0;
        for (int i = 0; i < 20; ++i) {
            const double now = HostClock::nowSeconds(), t = player.currentTime();
            const int frame = frameIndex(t - 0.045);
            const double moment = (frame + c.into) / 30.0;
            const auto picture = player.frameFor(now + moment - t);
            if (picture && test::frameNumber(*picture) == frame + c.later) ++matched;
            std::this_thread::sleep_for(23ms);
        }
        EXPECT_GE(matched, 17) << "of 20 pictures asked for " << c.into << " of a frame after one";
    }
}

TEST_F(MediaPlayerTest, ALoopingMoviesSoundRunsOnAcrossTheLoopOnTheMediaTimeline) {
    // A looping movie on air: its sound, placed on the media timeline and read at a mix's pace,
    // goes from the end's into the start's without a moment of quiet at each loop.
    MediaPlayer player;
    TimedMediaAudio timeline;
    MediaPlayer::SoundOutput out;
    out.block = [&](std::span<const float> samples, double time, double) {
        timeline.push(samples, time, MediaClock::shared().generation());
    };
    player.setSoundOutput(out);
    player.load(test::makeMovie({"looped", 2}).string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    MediaClock::shared().attach(player.clockItem());
    player.setLooping(true);
    player.play();
    std::vector<float> heard;
    std::vector<float> step(960);
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < 550; ++i) {
        due += 10ms;
        std::this_thread::sleep_until(due);
        if (!timeline.pull(step, 0, MediaClock::shared())) std::fill(step.begin(), step.end(), 0.0f);
        heard.insert(heard.end(), step.begin(), step.end());
    }
    MediaClock::shared().attach(nullptr);
    const double loops = player.currentTime();
    player.unload();
    // A tone throughout: a millisecond of exact quiet anywhere after the first half second is a hole.
    std::vector<double> holes;
    std::size_t run = 0;
    for (std::size_t frame = 24000; frame < heard.size() / 2; ++frame) {
        run = heard[2 * frame] == 0.0f ? run + 1 : 0;
        if (run == 48) holes.push_back(frame / 48000.0);
    }
    EXPECT_TRUE(holes.empty()) << holes.size() << " holes, the first " << (holes.empty() ? 0 : holes.front()) << " s in; clock at "
                               << loops << " s of the loop";
}

TEST_F(MediaPlayerTest, ALoopingMoviesFirstPictureIsThereBeforeEachLoop) {
    // A program frame a quarter of a frame into a loop asks for its picture: the start's first
    // one, decoded ahead as a next picture is anywhere else in the movie, not the end's last one
    // while the player goes back to the start. Asked just before the loop and just after it.
    MediaPlayer player;
    player.load(test::makeMovie({"numbered-loop", 1, 0, false}).string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    const double duration = player.info()->duration;
    ASSERT_NEAR(duration, 1.0, 0.05);
    player.setLooping(true);
    player.play(1.0);
    std::vector<int> before, after;
    for (int loop = 0; loop < 4; ++loop) {
        double t = player.currentTime();
        while (t < duration - 0.2 || t > duration - 0.1) {
            std::this_thread::sleep_for(2ms);
            t = player.currentTime();
        }
        const double loopAt = HostClock::nowSeconds() + (duration - t);
        const double moment = loopAt + 0.25 / 30;
        std::optional<PixelBuffer> picture;
        while (HostClock::nowSeconds() < loopAt - 0.003) {
            picture = player.frameFor(moment);
            std::this_thread::sleep_for(1ms);
        }
        before.push_back(picture ? test::frameNumber(*picture).value_or(-1) : -2);
        while (HostClock::nowSeconds() < moment) std::this_thread::sleep_for(1ms);
        picture = player.frameFor(moment);
        after.push_back(picture ? test::frameNumber(*picture).value_or(-1) : -2);
    }
    player.unload();
    EXPECT_EQ(before, std::vector<int>(4, 0)) << "the picture of a moment just into the loop, asked just before it";
    EXPECT_EQ(after, std::vector<int>(4, 0)) << "the same asked at that moment";
}

TEST_F(MediaPlayerTest, UnwantedPicturesAreNotDecodedWhileTimeAndSoundRunOn) {
    // Nobody takes the pictures of a playing movie: its clock and sound go on, no new picture
    // comes. Wanted again, the first picture given out once it has settled is the present one.
    MediaPlayer player;
    std::atomic<int> pictures {0};
    player.onFrame = [&] { ++pictures; };
    std::mutex lock;
    std::size_t sound = 0;  // frames of sound handed over
    double soundEnd = 0;    // media time just after the last block
    bool gap = false;
    MediaPlayer::SoundOutput out;
    out.block = [&](std::span<const float> samples, double time, double) {
        std::lock_guard guard(lock);
        if (sound > 0 && std::fabs(time - soundEnd) > 0.002) gap = true;
        sound += samples.size() / 2;
        soundEnd = time + samples.size() / 2 / 48000.0;
    };
    player.setSoundOutput(out);
    auto soundFrames = [&] {
        std::lock_guard guard(lock);
        return sound;
    };
    const auto source = player.pictureSource();
    player.load(test::makeMovie({"unwanted", 8}).string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready && player.currentFrame(); }));
    player.play();
    ASSERT_TRUE(waitFor([&] { return player.currentTime() > 0.3; }));

    player.setPicturesWanted(false);
    EXPECT_FALSE(player.settling());
    // What was decoded ahead is passed by the clock first.
    const std::size_t idleFrom = soundFrames();
    ASSERT_TRUE(waitFor([&] { return soundFrames() >= idleFrom + 48000 * 4 / 10; }));
    const int decoded = pictures;
    const double clockFrom = player.currentTime();
    ASSERT_TRUE(waitFor([&] { return soundFrames() >= idleFrom + 48000 * 2; }));
    EXPECT_EQ(pictures.load(), decoded) << "pictures decoded while nobody took them";
    EXPECT_GT(player.currentTime(), clockFrom + 1.2);
    EXPECT_TRUE(player.isPlaying());
    {
        std::lock_guard guard(lock);
        EXPECT_FALSE(gap) << "the sound jumped";
    }
    const auto stale = source->picture();
    ASSERT_TRUE(stale);
    EXPECT_LT(*test::frameNumber(stale->buffer), frameIndex(clockFrom));

    const double woke = player.currentTime();
    player.setPicturesWanted(true);
    // A fast machine may have the present picture before we look; until it is there the
    // source must say it is settling, never show the stale one as settled.
    const bool settlingSeen = source->settling();
    const auto first = source->picture();
    ASSERT_TRUE(first);
    EXPECT_TRUE(settlingSeen || test::frameNumber(first->buffer).value_or(-1) >= frameIndex(woke))
        << "a stale picture while not settling";
    ASSERT_TRUE(waitFor([&] { return !source->settling() && !player.settling(); }));
    const auto present = source->picture();
    const double now = player.currentTime();
    ASSERT_TRUE(present);
    const auto number = test::frameNumber(present->buffer);
    ASSERT_TRUE(number);
    EXPECT_GE(*number, frameIndex(woke));
    EXPECT_LE(*number, frameIndex(now));
    ASSERT_TRUE(waitFor([&] { return pictures.load() > decoded + 10; })) << "pictures come again";
}

TEST_F(MediaPlayerTest, WantedAgainTwiceWhileCatchingUpTheStalePictureIsNeverSettled) {
    // The window restored, minimised and restored within a moment: the second "wanted" comes
    // while the player is still decoding its way to the present, the old picture still held.
    MediaPlayer player;
    const auto source = player.pictureSource();
    player.load(test::makeMovie({"flapping", 10, 0, false}).string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready && player.currentFrame(); }));
    player.play();
    ASSERT_TRUE(waitFor([&] { return player.currentTime() > 0.3; }));
    int stale = 0, looks = 0;
    for (const auto pause : {0us, 200us, 500us, 1000us, 1500us, 2000us, 3000us, 4000us}) {
        player.setPicturesWanted(false);
        // Behind: the pictures decoded ahead are passed.
        const double from = player.currentTime();
        ASSERT_TRUE(waitFor([&] { return player.currentTime() > from + 0.5; }));
        // The pictures' numbers go up to 255.
        ASSERT_LT(player.currentTime(), 8.4) << "too slow a machine for the movie's numbers";
        const double woke = player.currentTime();
        player.setPicturesWanted(true);
        std::this_thread::sleep_for(pause);
        player.setPicturesWanted(false);
        player.setPicturesWanted(true);
        const bool settling = source->settling();
        const auto shown = source->picture();
        ASSERT_TRUE(shown);
        ++looks;
        if (!settling && test::frameNumber(shown->buffer).value_or(-1) < frameIndex(woke)) ++stale;
        ASSERT_TRUE(waitFor([&] { return !player.settling(); }));
        const auto present = source->picture();
        ASSERT_TRUE(present);
        EXPECT_GE(test::frameNumber(present->buffer).value_or(-1), frameIndex(woke));
    }
    EXPECT_EQ(stale, 0) << "of " << looks << " times wanted again, a stale picture was given out as settled";
}

TEST_F(MediaPlayerTest, TurnedPicturesMatchFfmpegAndTakeQuarterTurns) {
    const auto movie = test::makeMovie({"turned", 2, 0, false, true});
    const auto reference = test::ffmpegPicture(movie, 1.0);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->width, 96);
    ASSERT_EQ(reference->height, 320);

    MediaPlayer player;
    player.load(movie.string(), 1.0);
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    EXPECT_EQ(player.info()->naturalWidth, 320);
    EXPECT_EQ(player.displaySize(), std::make_pair(96, 320));
    auto picture = pictureAt(player, 1.0);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width(), 96);
    ASSERT_EQ(picture->height(), 320);
    // Pixel for pixel the way ffmpeg turns it (the blocks are flat, so compare their centres).
    int differing = 0;
    for (int y = 10; y < 320; y += 20)
        for (int x = 8; x < 96; x += 16) {
            const int ours = picture->plane(0)[static_cast<std::size_t>(y) * picture->bytesPerRow(0) + x * 4 + 1];
            const int theirs = reference->bgra[static_cast<std::size_t>(y * 96 + x) * 4 + 1];
            if (std::abs(ours - theirs) > 40) ++differing;
        }
    EXPECT_EQ(differing, 0);
    const int matrix = player.info()->matrixRotation;
    EXPECT_TRUE(matrix == 90 || matrix == 270);
    EXPECT_EQ(test::frameNumber(*picture, matrix), 30);

    // The caller's quarter turns go on top of the matrix.
    const struct { int turn; std::pair<int, int> size; } rows[] = {{90, {320, 96}}, {180, {96, 320}}, {270, {320, 96}}, {-90, {320, 96}}, {0, {96, 320}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.turn);
        player.setRotation(row.turn);
        EXPECT_EQ(player.displaySize(), row.size);
        ASSERT_TRUE(waitFor([&] {
            picture = player.frameAt(1.0);
            return picture && picture->width() == row.size.first && picture->height() == row.size.second;
        }));
        const int total = ((matrix + row.turn) % 360 + 360) % 360;
        EXPECT_EQ(test::frameNumber(*picture, total), 30);
    }
}

TEST_F(MediaPlayerTest, SoundComesAt48kHzStereoStampedWithMediaTime) {
    MediaPlayer player;
    struct Block { double time; std::size_t frames; double rate; double arrived; };
    std::mutex lock;
    std::vector<Block> blocks;
    std::atomic<int> flushes {0};
    MediaPlayer::SoundOutput out;
    out.block = [&](std::span<const float> samples, double time, double rate) {
        std::lock_guard guard(lock);
        EXPECT_EQ(samples.size() % 2, 0u);
        blocks.push_back({time, samples.size() / 2, rate, HostClock::nowSeconds()});
    };
    out.flush = [&] { ++flushes; };
    player.setSoundOutput(out);
    player.load(numbered().string(), 1.0);
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(blocks.empty());  // paused: nothing
    }
    const double played = HostClock::nowSeconds();
    player.play();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(lock);
        std::size_t total = 0;
        for (const auto& b : blocks) total += b.frames;
        return total >= 48000 / 2;
    }));
    player.pause();
    std::lock_guard guard(lock);
    ASSERT_FALSE(blocks.empty());
    // Sound begins at the clock's time when the player's thread gets to it: the play position
    // on an idle machine, a little later on a busy one. Never earlier, never ahead of the clock.
    EXPECT_GT(blocks.front().time, 1.0 - 0.01);
    EXPECT_LT(blocks.front().time, 1.0 + (blocks.front().arrived - played) + 0.01);
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_NEAR(blocks[i].time, blocks[i - 1].time + blocks[i - 1].frames / 48000.0, 0.002) << i;
        EXPECT_EQ(blocks[i].rate, 1.0);
    }
    // Never far ahead of the clock.
    EXPECT_LT(blocks.back().time, player.currentTime() + 0.6);
    EXPECT_GE(flushes.load(), 1);
}

TEST_F(MediaPlayerTest, AMoviesSoundIsDecodedAtTheProgramsLevel) {
    // As in the studio: the window thread is raised, what it starts runs at the ordinary level,
    // and it loads the movie. The sound must come at the raised level of the drawing and the
    // encoders, or a program that keeps the processors busy leaves gaps in the movie's sound.
    bool raised = false;
    std::vector<int> levels;
    std::thread window([&] {
        raised = raiseInteractivePriority(-10);
        startOthersAtOrdinaryLevel();
        if (!raised) return;
        MediaPlayer player;
        std::mutex lock;
        MediaPlayer::SoundOutput out;
        out.block = [&](std::span<const float>, double, double) {
            std::lock_guard guard(lock);
            levels.push_back(test::threadLevel(::gettid()));
        };
        player.setSoundOutput(out);
        player.load(numbered().string(), 0);
        ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
        player.play();
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard guard(lock);
            return levels.size() >= 10;
        }));
        player.pause();
    });
    window.join();
    if (!raised) GTEST_SKIP() << "this machine lets no process raise its level";
    ASSERT_FALSE(levels.empty());
    for (int level : levels) EXPECT_EQ(level, -10);
}

// The end comes with the last picture, also when the clock passes the end long before the
// decoder gets there (a loaded machine; here a rate far beyond any decoder).
TEST_F(MediaPlayerTest, SilentMovieOnlyPlaysPictures) {
    const auto movie = test::makeMovie({"silent", 1, 0, false});
    for (const double rate : {2.0, 500.0}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        MediaPlayer player;
        std::atomic<int> blocks {0}, ended {0}, shownAtEnd {-1};
        player.setSoundOutput({[&](std::span<const float>, double, double) { ++blocks; }, {}, 0.3});
        player.onEnded = [&] {
            if (auto frame = player.currentFrame()) shownAtEnd = test::frameNumber(*frame).value_or(-2);
            ++ended;
        };
        player.load(movie.string());
        ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
        EXPECT_TRUE(player.info()->audioTracks.empty());
        player.play(rate);
        ASSERT_TRUE(waitFor([&] { return ended.load() == 1; }));
        EXPECT_EQ(shownAtEnd.load(), 29) << "the picture when the end was told";
        EXPECT_EQ(blocks.load(), 0);
        auto last = player.currentFrame();
        ASSERT_TRUE(last);
        EXPECT_EQ(test::frameNumber(*last), 29);
    }
}

TEST_F(MediaPlayerTest, MovieWithAlphaComesPremultiplied) {
    // Half-transparent blue-grey (0x3366CC at alpha 0.5) in a codec that keeps alpha.
    const auto movie = test::makeTempDir("alpha") / "half.mov";
    ASSERT_TRUE(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "color=c=0x3366CC@0.5:s=64x36:d=1,format=argb", "-c:v", "qtrle", movie.string()}));
    MediaPlayer player;
    player.load(movie.string());
    ASSERT_TRUE(waitFor([&] { return player.currentFrame().has_value(); }));
    const PixelBuffer picture = *player.currentFrame();
    ASSERT_EQ(picture.format(), PixelFormat::bgra);
    const std::uint8_t* p = picture.plane(0).data() + 18 * picture.bytesPerRow(0) + 4 * 32;
    const double alpha = p[3] / 255.0;
    ASSERT_NEAR(alpha, 0.5, 0.02);
    EXPECT_NEAR(p[0], 0xCC * alpha, 2);
    EXPECT_NEAR(p[1], 0x66 * alpha, 2);
    EXPECT_NEAR(p[2], 0x33 * alpha, 2);
}

TEST_F(MediaPlayerTest, TwoPlayersGiveTheirOwnMoviesPictures) {
    const auto other = test::makeMovie({"from100", 4, 100, false});
    MediaPlayer a, b;
    a.load(numbered().string(), 1.0);
    b.load(other.string(), 2.0);
    ASSERT_TRUE(waitFor([&] { return a.status() == MediaPlayer::Status::ready && b.status() == MediaPlayer::Status::ready; }));
    MediaClock::shared().attach(a.clockItem());
    EXPECT_TRUE(a.followsSharedClock());
    MediaClock::shared().attach(b.clockItem());
    EXPECT_FALSE(a.followsSharedClock());
    EXPECT_TRUE(b.followsSharedClock());
    const auto now = MediaClock::shared().now();
    ASSERT_TRUE(now);
    EXPECT_DOUBLE_EQ(now->first, 2.0);
    ASSERT_TRUE(waitFor([&] {
        auto pa = a.currentFrame(), pb = b.currentFrame();
        return pa && pb && test::frameNumber(*pa) == 30 && test::frameNumber(*pb) == 160;
    }));
    // The picture sources too, each by its own item's time.
    auto sa = a.pictureSource()->picture(), sb = b.pictureSource()->picture();
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(test::frameNumber(sa->buffer), 30);
    EXPECT_EQ(test::frameNumber(sb->buffer), 160);
    MediaClock::shared().attach(nullptr);
}

TEST_F(MediaPlayerTest, PictureSourceIsSafeFromAnotherThreadWhileItemsChange) {
    const auto other = test::makeMovie({"from100", 4, 100, false});
    auto player = std::make_unique<MediaPlayer>();
    auto source = player->pictureSource();
    std::atomic<bool> stop {false};
    std::atomic<int> seen {0}, wrong {0};
    std::thread reader([&] {
        while (!stop) {
            if (auto picture = source->picture()) {
                ++seen;
                const auto n = test::frameNumber(picture->buffer);
                if (!n || picture->buffer.width() != 320) ++wrong;
            }
        }
    });
    for (int i = 0; i < 30; ++i) {
        player->load((i % 2 ? other : numbered()).string(), 0.5);
        if (i % 3 == 0) player->play(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + (i % 4) * 20));
        if (i % 5 == 0) player->unload();
        if (i % 7 == 0) player->seek(1.5);
    }
    // A slow machine (or a sanitizer) may have shown nothing yet: one last item, waited for.
    player->load(numbered().string(), 0.5);
    EXPECT_TRUE(waitFor([&] { return seen.load() > 0; }, 60s));
    player.reset();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_FALSE(source->picture());  // the player is gone
}

TEST_F(MediaPlayerTest, NewItemDropsThePreviousPictureAndFailuresReport) {
    MediaPlayer player;
    player.load(numbered().string(), 1.0);
    ASSERT_TRUE(waitFor([&] { return player.currentFrame().has_value(); }));
    player.load(test::makeMovie({"from100", 4, 100, false}).string(), 0);
    const auto first = player.currentFrame();  // never the previous movie's picture
    if (first) {
        EXPECT_GE(test::frameNumber(*first).value_or(0), 100);
    }

    const struct { std::string url; MediaError::Code code; } rows[] = {
        {"/no/such/movie.mp4", MediaError::Code::openFailed},
        {"rtmp://127.0.0.1/live", MediaError::Code::openFailed},
        {"pipe:0", MediaError::Code::openFailed},
    };
    for (const auto& row : rows) {
        player.load(row.url);
        ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::failed; })) << row.url;
        ASSERT_TRUE(player.error());
        EXPECT_EQ(player.error()->code, row.code);
        EXPECT_FALSE(player.currentFrame());
    }
    // A sound file has no picture.
    const auto folder = test::makeTempDir("tone");
    const auto tone = folder / "tone.m4a";
    ASSERT_TRUE(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", tone.string()}));
    player.load(tone.string());
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::failed; }));
    EXPECT_EQ(player.error()->code, MediaError::Code::noVideo);
    // file:// addresses with escapes are local paths.
    const auto spaced = test::makeTempDir("spaced dir") / "a movie.mp4";
    std::filesystem::copy_file(numbered(), spaced);
    std::string address = "file://";
    for (char c : spaced.string()) address += c == ' ' ? std::string("%20") : std::string(1, c);
    player.load(address);
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
}

// An item whose file hangs in a read (here a pipe nobody writes to; a stalled share or stream
// alike) must not hold up the caller of the next load, and says nothing once replaced.
TEST_F(MediaPlayerTest, ANewItemDoesNotWaitForTheOldOneToLetGo) {
    const auto fifo = test::makeTempDir("stuck") / "stuck.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MediaPlayer player;
    std::atomic<int> failures {0};
    player.onStatus = [&](MediaPlayer::Status status) {
        if (status == MediaPlayer::Status::failed) ++failures;
    };
    player.load(fifo.string());
    // Once the player's thread has the pipe open for reading, a writer that writes nothing
    // leaves it waiting inside its read.
    int writer = -1;
    ASSERT_TRUE(waitFor([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));

    std::promise<void> loaded;
    auto done = loaded.get_future();
    const auto movie = numbered().string();
    std::thread caller([&] {
        player.load(movie);
        loaded.set_value();
    });
    const bool returned = done.wait_for(2s) == std::future_status::ready;
    ::close(writer);  // lets the old item's thread end either way
    caller.join();
    EXPECT_TRUE(returned) << "load waited for the previous item's thread";
    ASSERT_TRUE(waitFor([&] { return player.status() == MediaPlayer::Status::ready; }));
    EXPECT_TRUE(pictureAt(player, 0));
    // The old item now fails to read its pipe, but it was replaced: nothing of it is heard.
    EXPECT_FALSE(waitFor([&] { return failures.load() > 0; }, 500ms));
    EXPECT_EQ(player.url(), movie);
}

// HLS served over loopback by a plain HTTP server.
TEST_F(MediaPlayerTest, HlsOverLoopbackSeeksExactly) {
    // The system's own Python: a version manager's shim may not find its versions from the
    // test's private home.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (!test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    const auto playlist = test::makeHls(numbered());
    ASSERT_FALSE(playlist.empty());
    const int port = test::freeLoopbackPort();
    ASSERT_GT(port, 0);
    ChildProcess::Options options;
    options.arguments = {python, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                         playlist.parent_path().string()};
    options.newProcessGroup = true;
    auto serverStarted = ChildProcess::spawn(options);
    ASSERT_TRUE(serverStarted) << serverStarted.error().detail;
    auto server = std::move(*serverStarted);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.m3u8";
    // The server needs a moment to listen, and only its own listener will do.
    ASSERT_TRUE(waitFor([&] { return test::listensOn(server->pid(), port); }, 30s));
    MediaPlayer player;
    player.load(url);
    ASSERT_TRUE(waitFor([&] { return player.status() != MediaPlayer::Status::loading; }));
    ASSERT_EQ(player.status(), MediaPlayer::Status::ready);
    EXPECT_NEAR(player.info()->duration, 4.0, 0.2);
    for (double t : {2.0, 0.5, 3.2}) {
        player.seek(t);
        const auto picture = pictureAt(player, t);
        ASSERT_TRUE(picture) << t;
        EXPECT_EQ(test::frameNumber(*picture), frameIndex(t)) << t;
    }
    player.unload();
    server->stop();
}

} // namespace
} // namespace korvessa
