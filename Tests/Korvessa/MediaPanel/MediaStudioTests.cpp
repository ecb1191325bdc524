// The whole studio on a private X server and a private PipeWire, with a scene whose one box
// shows the media tab: a movie ffmpeg made (a white flash and a beep at the same moment) played
// on air is recorded with its beep in step with its flash; one nobody watches plays on, heard,
// undecoded, and wakes on its present picture; and a DICOM series made with dcmtk opened in the
// media tab reaches the recording, inverted when the operator inverts it.

#include "Korvessa/Shell/StudioFixture.hpp"

#include "Korvessa/AlbumBrowser/AlbumView.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"

#include "Korvessa/Dicom/DicomSeriesMaker.hpp"
#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "Korvessa/MediaPanel/MediaDicom.hpp"
#include "Korvessa/MediaPanel/MediaSurfaceView.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/SceneControl/SceneControl.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/FfProbe.hpp"
#include "Support/PressWhenAsked.hpp"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 360, kFps = 25;

// Display times of a movie's decoded pictures and their mean grey level, in display order.
struct Pictures {
    std::vector<double> times;
    std::vector<double> means;
    std::vector<std::vector<unsigned char>> grey;  // 16 x 9
};

Pictures pictures(const std::filesystem::path& movie) {
    Pictures out;
    const std::vector<double> times = test::ffprobeValues(movie.string(), "v:0", "frame=pts_time");
    if (times.empty()) return out;
    for (const double t : times)
        if (!std::isnan(t)) out.times.push_back(t);
    auto grey = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", movie.string(), "-map", "0:v:0", "-fps_mode",
                                   "passthrough", "-vf", "scale=16:9,format=gray", "-f", "rawvideo", "-"},
                                  {}, 60s);
    if (!grey || grey->status != 0) return out;
    const std::size_t size = 16 * 9;
    for (std::size_t at = 0; at + size <= grey->out.size(); at += size) {
        double sum = 0;
        std::vector<unsigned char> picture(size);
        for (std::size_t i = 0; i < size; ++i) sum += picture[i] = static_cast<unsigned char>(grey->out[at + i]);
        out.means.push_back(sum / size);
        out.grey.push_back(std::move(picture));
    }
    return out;
}

// The first moment the sound rises above `level`, in the movie's time; none when it never does.
std::optional<double> firstSound(const std::filesystem::path& movie, float level) {
    const std::string start = test::ffprobeEntry(movie.string(), "a:0", "stream=start_time");
    auto pcm = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", movie.string(), "-map", "0:a:0", "-ac", "1",
                                  "-ar", "48000", "-f", "f32le", "-"},
                                 {}, 60s);
    if (start.empty() || !pcm || pcm->status != 0) return std::nullopt;
    const double origin = std::atof(start.c_str());
    const std::size_t count = pcm->out.size() / sizeof(float);
    for (std::size_t i = 0; i < count; ++i) {
        float sample;
        std::memcpy(&sample, pcm->out.data() + i * sizeof(float), sizeof sample);
        if (std::fabs(sample) > level) return origin + static_cast<double>(i) / 48000;
    }
    return std::nullopt;
}

// Display times of a movie's pictures and whether each differs plainly from the one before it
// (a 64 x 36 grey copy, mean difference above `threshold` grey levels: coding noise stays below).
std::vector<std::pair<double, bool>> pictureChanges(const std::filesystem::path& movie, double threshold) {
    std::vector<std::pair<double, bool>> out;
    const std::vector<double> times = test::ffprobeValues(movie.string(), "v:0", "frame=pts_time");
    auto grey = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", movie.string(), "-map", "0:v:0", "-fps_mode",
                                   "passthrough", "-vf", "scale=64:36,format=gray", "-f", "rawvideo", "-"},
                                  {}, 60s);
    if (times.empty() || !grey || grey->status != 0) return out;
    const std::size_t size = 64 * 36;
    std::size_t at = 0;
    for (std::size_t frame = 0; frame < times.size() && at + size <= grey->out.size(); ++frame, at += size) {
        if (std::isnan(times[frame])) continue;
        double change = 0;
        if (at >= size)
            for (std::size_t i = 0; i < size; ++i)
                change += std::abs(int(static_cast<unsigned char>(grey->out[at + i])) -
                                   int(static_cast<unsigned char>(grey->out[at - size + i])));
        out.emplace_back(times[frame], at >= size && change / size > threshold);
    }
    return out;
}

// One picture of a movie at `seconds`, as RGB.
QImage pictureAt(const std::filesystem::path& movie, double seconds) {
    auto rgb = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i", movie.string(),
                                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                 {}, 60s);
    if (!rgb || rgb->status != 0 || rgb->out.size() != std::size_t(kWidth) * kHeight * 3) return {};
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    for (int y = 0; y < kHeight; ++y) std::memcpy(image.scanLine(y), rgb->out.data() + std::size_t(y) * kWidth * 3, kWidth * 3);
    return image;
}

// Pixels in the measurement colours (yellow, or light blue while selected): a grey series has none.
struct Tinted {
    int count = 0;
    int left = kWidth, right = -1, top = kHeight, bottom = -1;
};
Tinted tinted(const QImage& image) {
    Tinted out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const bool yellow = c.red() > 150 && c.green() > 120 && c.red() - c.blue() > 80;
            const bool blue = c.blue() > 150 && c.green() > 120 && c.blue() - c.red() > 80;
            if (!yellow && !blue) continue;
            ++out.count;
            out.left = std::min(out.left, x);
            out.right = std::max(out.right, x);
            out.top = std::min(out.top, y);
            out.bottom = std::max(out.bottom, y);
        }
    return out;
}

// The operator's answer to the album's folder chooser: one folder. Nothing else is asked here.
struct OneFolderDesktop : AlbumView::Desktop {
    std::string folder;
    std::vector<std::string> chooseFolders(bool) override { return {folder}; }
    bool confirmClearHistory() override { return false; }
    void openFile(const std::string&) override {}
};

class MediaStudioTest : public test::StudioFixture {
protected:
    static void SetUpTestSuite() {
        if (!test::haveProgram("pipewire") || !test::haveProgram("ffmpeg")) return;
        pipewire = new test::PrivatePipeWire;
        const std::string failure = pipewire->start();
        if (!failure.empty()) {
            delete pipewire;
            pipewire = nullptr;
        }
        StudioFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        StudioFixture::TearDownTestSuite();
        delete pipewire;
        pipewire = nullptr;
    }
    void SetUp() override {
        if (!pipewire) GTEST_SKIP() << "no private PipeWire (or no ffmpeg) on this machine";
        folder = test::makeTempDir("media-studio");
        StudioFixture::SetUp();
    }
    // The output, a scene whose one box shows the media tab, and where recordings go.
    void beforeLaunch() override {
        auto& defaults = UserDefaults::standard();
        FrameBus::store(kWidth, kHeight, kFps);
        defaults.set("korvessa.output.preferred", std::to_string(kWidth) + "x" + std::to_string(kHeight));
        ShowContainer box;
        box.id = "media";
        box.setRect({0, 0, 1, 1});
        box.fills = {StageFill::media()};
        ContainerSets::save({ContainerSet {"set1", "Media", {box}}}, ContainerSets::setsKey);
        defaults.set(ContainerSets::activeKey, "set1");
        defaults.set("korvessa.record.folder", (folder / "recordings").string());
        defaults.set("korvessa.record.countdown", false);
        defaults.set("korvessa.record.quality", "low");
        defaults.set("korvessa.record.iso", false);
        defaults.set("korvessa.media.list", nlohmann::json::array());
        defaults.set("korvessa.media.index", 0);
        defaults.set("korvessa.media.crop", "0,0,1,1");
    }
    MediaLibrary& library() { return studio().sources().media()->liveMediaSession().deck->library; }
    // Records while `during` runs (it gets the seconds since the first recorded frame).
    std::filesystem::path record(double seconds, const std::function<void(double)>& during) {
        OutputControl& outputs = *studio().outputs().control();
        std::filesystem::create_directories(folder / "recordings");
        outputs.beginRecording();
        EXPECT_EQ(studio().outputs().recordPhase(), RecordPhase::recording);
        EXPECT_TRUE(settleUntil([&] { return studio().outputs().recorder().snapshot().frames > 0; }, 30s)) << "no program frame recorded";
        const auto start = std::chrono::steady_clock::now();
        settleUntil([&] {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            during(t);
            return t >= seconds;
        }, std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 20000));
        outputs.stopRecording();
        EXPECT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle; }, 30s));
        return folder / "recordings" / outputs.recordFileName();
    }

    static test::PrivatePipeWire* pipewire;
    std::filesystem::path folder;
};

test::PrivatePipeWire* MediaStudioTest::pipewire = nullptr;

TEST_F(MediaStudioTest, AMovieOnAirIsRecordedWithItsBeepOnItsFlash) {
    // Black, with a white flash and a 1 kHz beep together from 1.5 s to 1.6 s.
    const auto movie = folder / "flash.mp4";
    const std::string when = "between(t,1.5,1.6)";
    const std::string tone = "if(" + when + ",0.6*sin(2*PI*1000*t),0)";
    auto made = ChildProcess::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=black:s=320x180:r=30:d=4,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='" + when + "'", "-f",
         "lavfi", "-i", "aevalsrc='" + tone + "|" + tone + "':s=48000:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
         "30", "-c:a", "aac", "-b:a", "128k", "-shortest", movie.string()},
        {}, 60s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not run");

    library().open({movie.string()}, true, false);
    ASSERT_TRUE(settleUntil([&] { return library().duration() > 3; }, 20s)) << "the movie did not load";
    ASSERT_TRUE(settleUntil([&] { return studio().program().state().pictures->picture(StageFill::media().token()).has_value(); }, 10s));
    bool started = false;
    const auto file = record(5.5, [&](double t) {
        if (!started && t > 0.8) {
            library().play();
            started = true;
        }
    });
    ASSERT_TRUE(started);
    const Pictures seen = pictures(file);
    ASSERT_FALSE(seen.means.empty()) << file;
    ASSERT_EQ(seen.times.size(), seen.means.size());
    std::optional<std::size_t> flash;
    for (std::size_t i = 1; i < seen.means.size(); ++i)
        if (seen.means[i] > 128) {
            flash = i;
            break;
        }
    ASSERT_TRUE(flash) << "the flash never reached the recording";
    const auto beep = firstSound(file, 0.05f);
    ASSERT_TRUE(beep) << "the beep never reached the recording";
    // The program samples the movie on its frame grid: the flash began after the last dark
    // picture and at latest with the first bright one. The beep is within 40 ms of that span.
    const double dark = seen.times[*flash - 1], bright = seen.times[*flash];
    EXPECT_GT(*beep, dark - 0.040) << "dark until " << dark << " s, bright from " << bright << " s, beep at " << *beep << " s";
    EXPECT_LT(*beep, bright + 0.040) << "dark until " << dark << " s, bright from " << bright << " s, beep at " << *beep << " s";
    std::printf("flash between %.3f and %.3f s, beep at %.4f s\n", dark, bright, *beep);
}

TEST_F(MediaStudioTest, AMovieOnRepeatIsRecordedWithoutAQuietMomentAtItsLoop) {
    // A tone throughout a short movie set to repeat in the deck's loop menu: the recording's
    // sound goes on through every loop, as the movie's own sound does.
    const auto movie = folder / "tone.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x180:r=30:d=1.5",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1.5", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", "-g", "30", "-c:a", "aac", "-b:a", "128k", movie.string()},
                                  {}, 60s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not run");
    MediaDeckView* deck = studio().sources().media()->view(studio().sources().media()->liveMediaSession());
    ASSERT_TRUE(deck);
    deck->loopMenu()->setCurrentIndex(1);
    Q_EMIT deck->loopMenu()->activated(1);
    library().open({movie.string()}, true, false);
    ASSERT_TRUE(settleUntil([&] { return library().duration() > 1; }, 20s)) << "the movie did not load";
    library().play();
    const auto file = record(5.0, [](double) {});
    auto pcm = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                                  "-f", "f32le", "-"},
                                 {}, 60s);
    ASSERT_TRUE(pcm && pcm->status == 0) << file;
    std::vector<float> heard(pcm->out.size() / sizeof(float));
    std::memcpy(heard.data(), pcm->out.data(), heard.size() * sizeof(float));
    ASSERT_GT(heard.size(), 48000u * 4) << "the recording holds " << heard.size() / 48000.0 << " s of sound";
    // From the first sound to the last half second, nowhere 5 ms of quiet.
    std::size_t from = 0;
    while (from < heard.size() && std::fabs(heard[from]) < 0.05f) ++from;
    std::vector<double> quiet;
    std::size_t run = 0;
    for (std::size_t i = from; i + 24000 < heard.size(); ++i) {
        run = std::fabs(heard[i]) < 1e-4f ? run + 1 : 0;
        if (run == 240) quiet.push_back(static_cast<double>(i) / 48000);
    }
    EXPECT_TRUE(quiet.empty()) << quiet.size() << " quiet moments of 5 ms or more, the first " << (quiet.empty() ? 0 : quiet.front())
                               << " s into the recording (its sound from " << from / 48000.0 << " s)";
}

// Each program frame takes the playing movie's picture of the frame's own moment, which on a
// busy machine is not the moment the compositor gets to ask: the media box answers for a time.
TEST_F(MediaStudioTest, TheMediaBoxAnswersThePictureOfTheFramesMomentNotTheNewest) {
    const auto movie = folder / "count.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x180:r=30:d=6",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", movie.string()},
                                  {}, 60s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not run");
    library().open({movie.string()}, true, false);
    ASSERT_TRUE(settleUntil([&] { return library().duration() > 5; }, 20s)) << "the movie did not load";
    library().play();
    ASSERT_TRUE(settleUntil([&] { return library().player().currentTime() > 0.5; }, 20s)) << "the movie did not play";

    // A moment 100 ms ahead: the player has decoded it already (it keeps pictures ahead), and it
    // is three frames away from the newest shown.
    int asked = 0, apart = 0;
    for (int i = 0; i < 20; ++i) {
        settleUntil([] { return false; }, 50ms);
        const double at = HostClock::nowSeconds() + 0.1;
        // The player may decode one more picture meanwhile: asked before and after, the media
        // box's answer lies between the player's two.
        const auto before = library().player().frameFor(at);
        const auto taken = studio().program().state().pictures->pictureAt(StageFill::media().token(), at);
        const auto after = library().player().frameFor(at);
        const auto newest = library().player().currentFrame();
        if (!before || !after || !newest || !taken) continue;
        ++asked;
        if (before->presentationTime() != newest->presentationTime()) ++apart;
        const double t = taken->buffer.presentationTime().seconds();
        EXPECT_GE(t, before->presentationTime().seconds()) << "the newest picture is at " << newest->presentationTime().seconds();
        EXPECT_LE(t, after->presentationTime().seconds());
    }
    EXPECT_GE(asked, 15);
    EXPECT_GE(apart, 1) << "the player never held a picture ahead of the newest: nothing was compared";
}

// Minimised with a playing movie on air and nobody watching, the movie plays on, heard in the
// mix, but no picture of it is decoded; restored, the first program frame shows its present.
TEST_F(MediaStudioTest, AMovieOnAirThatNobodyWatchesPlaysOnHeardAndWakesOnItsPresentPicture) {
    // Black for its first three seconds, white after; a tone throughout.
    const auto movie = folder / "dark-then-white.mp4";
    auto made = ChildProcess::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=black:s=320x180:r=30:d=10,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='gte(t,3)'", "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30",
         "-c:a", "aac", "-shortest", movie.string()},
        {}, 60s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not run");
    ShowCompositor& compositor = *studio().program().wiring()->compositor();
    MediaPlayer& player = library().player();
    auto mean = [](const PixelBuffer& frame) {
        if (!frame || frame.format() != PixelFormat::bgra) return -1.0;
        double sum = 0;
        int n = 0;
        for (int y = 0; y < frame.height(); y += 8)
            for (int x = 0; x < frame.width(); x += 8, ++n) sum += frame.plane(0)[y * frame.bytesPerRow(0) + x * 4 + 1];
        return sum / n;
    };
    float mediaPeak = 0;
    Connection levels = studio().audio().desk()->onBusLevels.connect([&](const std::map<KorvessaAudioBus, float>& peaks) {
        if (auto found = peaks.find(KorvessaAudioBus::media); found != peaks.end()) mediaPeak = std::max(mediaPeak, found->second);
    });

    library().open({movie.string()}, true, false);
    ASSERT_TRUE(settleUntil([&] { return library().duration() > 9; }, 20s)) << "the movie did not load";
    library().play();
    ASSERT_TRUE(settleUntil([&] { return player.currentTime() > 0.2 && mean(compositor.lastFrame()) >= 0; }, 20s));
    StudioWindow* window = studio().window().studioWindow();
    ASSERT_TRUE(window);
    window->showMinimized();
    ASSERT_TRUE(settleUntil([&] { return compositor.isResting(); }, 30s)) << ShowCompositor::name(compositor.demand());
    ASSERT_EQ(compositor.demand(), ShowCompositor::Demand::idle);
    ASSERT_LT(player.currentTime(), 2.5) << "too slow a machine to see the movie turn white unseen";

    // What was decoded ahead is passed within a moment; after that the picture stays.
    const double rested = player.currentTime();
    ASSERT_TRUE(settleUntil([&] { return player.currentTime() > rested + 0.3; }, 10s));
    const auto kept = player.currentFrame();
    ASSERT_TRUE(kept);
    mediaPeak = 0;
    int changed = 0;
    ASSERT_TRUE(settleUntil([&] {
        const auto now = player.currentFrame();
        if (!now || now->presentationTime() != kept->presentationTime()) ++changed;
        return player.currentTime() > 3.6;
    }, 20s));
    EXPECT_EQ(changed, 0) << "pictures were decoded while nobody took them";
    EXPECT_TRUE(player.isPlaying());
    EXPECT_GT(mediaPeak, 0.05f) << "the movie's sound left the mix";
    const PixelBuffer resting = compositor.lastFrame();
    EXPECT_LT(mean(resting), 60);

    window->showNormal();
    PixelBuffer first;
    ASSERT_TRUE(settleUntil([&] {
        const PixelBuffer now = compositor.lastFrame();
        if (now && (!resting || now.plane(0).data() != resting.plane(0).data())) first = now;
        return bool(first);
    }, 30s)) << "no frame after the window came back";
    EXPECT_GT(mean(first), 200) << "the first frame showed the movie's moment before the rest";
}

// "Repeat one" is still chosen after a restart, and a file that cannot be shown is named in
// the panel's title line on its own, not glued to the shown movie's title.
TEST_F(MediaStudioTest, RepeatOneIsKeptAfterARestartAndARefusedFileIsNamedOnItsOwn) {
    const auto movie = folder / "Loop me.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x180:r=30:d=2",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p", movie.string()},
                                  {}, 60s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not run");
    std::ofstream(folder / "Empty.mov").close();
    MediaDeckView* deck = studio().sources().media()->view(studio().sources().media()->liveMediaSession());
    ASSERT_TRUE(deck);
    struct Chosen final : MediaDeckView::FileChooser {
        std::vector<std::string> paths;
        std::vector<std::string> choose(bool, bool) override { return paths; }
    } chosen;
    chosen.paths = {movie.string()};
    deck->setFileChooser(&chosen);
    deck->openNew();
    ASSERT_TRUE(settleUntil([&] { return deck->titleLabel()->text().startsWith("Loop me"); }, 20s))
        << deck->titleLabel()->text().toStdString();

    chosen.paths = {(folder / "Empty.mov").string()};
    deck->addMore();
    ASSERT_TRUE(settleUntil([&] { return deck->titleLabel()->text().contains("Empty.mov"); }, 20s))
        << "the refusal names no file: " << deck->titleLabel()->text().toStdString();
    EXPECT_EQ(deck->titleLabel()->text().toStdString(),
              L10n::t("media.refused", "Empty.mov", L10n::errorText("media.unreadable")));

    // The loop menu as the operator sets it, then a restart.
    deck->loopMenu()->setCurrentIndex(1);
    Q_EMIT deck->loopMenu()->activated(1);
    ASSERT_EQ(library().loop(), MediaLoop::one);
    delegate->applicationWillTerminate();
    delegate.reset();
    settle();
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    settle();
    MediaDeckView* again = studio().sources().media()->view(studio().sources().media()->liveMediaSession());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->loopMenu()->currentIndex(), 1);
    EXPECT_EQ(library().loop(), MediaLoop::one) << "the movie no longer repeats after the restart";
}

// A movie playing in the media tab, then files opened in its place that cannot be shown (random
// bytes named .webm, a WebP cut after its header): each is refused, named with its reason, and the
// movie stays listed, current and in the program's picture.
TEST_F(MediaStudioTest, AFileThatCannotBeShownIsRefusedAndTheMovieBeforeStays) {
    const auto movie = folder / "Before.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x180:r=30:d=4",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p", movie.string()},
                                  {}, 60s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not run");
    const auto noise = folder / "random.webm";
    {
        std::mt19937 random(5);
        std::string bytes(4096, 'x');
        for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random() & 0xff);
        std::ofstream(noise, std::ios::binary) << bytes;
    }
    const auto cut = folder / "cut.webp";
    {
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray webp;
        QBuffer buffer(&webp);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "WEBP"));
        std::ofstream(cut, std::ios::binary) << webp.left(40).toStdString();
    }
    MediaDeckView* deck = studio().sources().media()->view(studio().sources().media()->liveMediaSession());
    ASSERT_TRUE(deck);
    struct Chosen final : MediaDeckView::FileChooser {
        std::vector<std::string> paths;
        std::vector<std::string> choose(bool, bool) override { return paths; }
    } chosen;
    chosen.paths = {movie.string()};
    deck->setFileChooser(&chosen);
    deck->openNew();
    ASSERT_TRUE(settleUntil([&] { return library().duration() > 3; }, 20s)) << "the movie did not load";
    library().play();
    ASSERT_TRUE(settleUntil([&] { return library().currentFrame().has_value(); }, 20s));

    for (const auto& file : {noise, cut}) {
        SCOPED_TRACE(file.filename().string());
        chosen.paths = {file.string()};
        deck->openNew();
        const std::string says = L10n::t("media.refused", file.filename().string(), L10n::errorText("media.unreadable"));
        EXPECT_TRUE(settleUntil([&] { return deck->titleLabel()->text().toStdString() == says; }, 20s))
            << deck->titleLabel()->text().toStdString();
        ASSERT_EQ(library().items().size(), 1u);
        ASSERT_TRUE(library().current());
        EXPECT_EQ(library().current()->url, movie.string());
        EXPECT_TRUE(library().currentFrame().has_value()) << "the program lost the movie's picture";
    }
}

TEST_F(MediaStudioTest, ADicomSeriesInTheMediaTabReachesTheRecording) {
    if (!test::haveProgram("dump2dcm") || !test::haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
    const auto series = test::dicom::namedSeries("ct");
    int count = -1;
    library().openDicom({series.string()}, [&](int n, bool) { count = n; });
    ASSERT_TRUE(settleUntil([&] { return count >= 0; }, 20s));
    ASSERT_EQ(count, 1);
    ASSERT_TRUE(settleUntil([&] { return library().dicom() && library().currentFrame(); }, 20s)) << "the series did not open";
    auto player = MediaDicom::playerOf(library().dicom());
    ASSERT_TRUE(player);
    ASSERT_TRUE(settleUntil([&] { return studio().program().state().pictures->picture(StageFill::media().token()).has_value(); }, 10s));
    bool inverted = false;
    const auto file = record(3.0, [&](double t) {
        if (!inverted && t > 1.5) {
            player->setInvert(true);
            inverted = true;
        }
    });
    const Pictures seen = pictures(file);
    ASSERT_GE(seen.means.size(), 20u) << file;
    const std::size_t n = seen.means.size();
    const auto& early = seen.grey[n / 4];
    const auto& late = seen.grey[n - 2];
    EXPECT_GT(seen.means[n / 4], 8) << "the series' picture is not in the recording";
    double change = 0;
    for (std::size_t i = 0; i < early.size(); ++i) change += std::abs(int(early[i]) - int(late[i]));
    change /= static_cast<double>(early.size());
    EXPECT_GT(change, 30) << "inverting the series did not reach the program";
}

TEST_F(MediaStudioTest, ACineSeriesPlaysOnAirAtItsRateAndALengthDrawnWithTheMouseIsInTheProgram) {
    if (!test::haveProgram("dump2dcm") || !test::haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
    const auto series = test::dicom::namedSeries("ctcine");
    int count = -1;
    library().openDicom({series.string()}, [&](int n, bool) { count = n; });
    ASSERT_TRUE(settleUntil([&] { return count >= 0; }, 30s));
    ASSERT_EQ(count, 1);
    ASSERT_TRUE(settleUntil([&] { return library().dicom() && library().currentFrame(); }, 20s)) << "the series did not open";
    auto player = MediaDicom::playerOf(library().dicom());
    ASSERT_TRUE(player);
    ASSERT_TRUE(settleUntil([&] { return studio().program().state().pictures->picture(StageFill::media().token()).has_value(); }, 10s));
    MediaDeckView* deck = studio().sources().media()->view(studio().sources().media()->liveMediaSession());
    ASSERT_TRUE(deck && deck->preview());
    MediaSurfaceView& surface = *deck->preview();

    // Plays from the start for 5 s, pauses, then a length is drawn across the frame with the mouse.
    constexpr double rate = 6, playFrom = 0.5, playFor = 5.0, drawAt = 6.3, length = 8.0;
    bool playing = false, paused = false, drawn = false;
    const auto file = record(length, [&](double t) {
        if (!playing && t >= playFrom) {
            library().play();
            playing = true;
        } else if (playing && !paused && t >= playFrom + playFor) {
            library().pause();
            paused = true;
        } else if (paused && !drawn && t >= drawAt) {
            player->setTool(DicomTool::length);
            player->toolChanged();
            // framePoint is linear in the widget position: two probes give the frame's place.
            const auto origin = surface.framePoint({0, 0}), unit = surface.framePoint({100, 100});
            if (!origin || !unit) return;
            const auto at = [&](double x, double y) {
                return QPoint(int(std::lround((x - origin->x) * 100 / (unit->x - origin->x))),
                              int(std::lround((y - origin->y) * 100 / (unit->y - origin->y))));
            };
            QTest::mousePress(&surface, Qt::LeftButton, Qt::NoModifier, at(0.15, 0.7));
            for (double x = 0.2; x <= 0.85; x += 0.05) {
                QMouseEvent move(QEvent::MouseMove, QPointF(at(x, 0.7)), surface.mapToGlobal(QPointF(at(x, 0.7))), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&surface, &move);
            }
            QTest::mouseRelease(&surface, Qt::LeftButton, Qt::NoModifier, at(0.85, 0.7));
            drawn = true;
        }
    });
    ASSERT_TRUE(playing && paused && drawn) << "the recording ended early";
    ASSERT_EQ(player->edit().annotations.size(), 1u) << "the mouse drew no measurement";

    // Picture changes while playing, away from the start and the pause (times of the recording).
    const auto changes = pictureChanges(file, 4);
    ASSERT_GT(changes.size(), 100u) << file;
    const double from = changes.front().first + playFrom + 1.0, to = from + 3.0;
    int changed = 0;
    for (const auto& [t, differs] : changes) changed += (t >= from && t < to && differs) ? 1 : 0;
    const double seen = changed / (to - from);
    std::printf("picture changes while playing: %.2f per second (series: %.0f)\n", seen, rate);
    EXPECT_GT(seen, rate * 0.75) << "the series plays slower than its rate";
    EXPECT_LT(seen, rate * 1.25) << "the series plays faster than its rate";

    // No measurement colour before the length was drawn; a long, flat run of it after.
    const double start = changes.front().first;
    const Tinted before = tinted(pictureAt(file, start + drawAt - 0.5));
    const Tinted after = tinted(pictureAt(file, changes.back().first - 0.3));
    std::printf("measurement-coloured pixels: %d before, %d after (x %d..%d, y %d..%d)\n", before.count, after.count,
                after.left, after.right, after.top, after.bottom);
    EXPECT_LT(before.count, 10);
    EXPECT_GT(after.count, 60) << "the length is not in the program picture";
    EXPECT_GT(after.right - after.left, kHeight / 3) << "the coloured pixels do not run along the drawn line";
    EXPECT_GT(after.top, kHeight / 3) << "the line lies in the lower part of the frame";
}

// The scene holds one tall (9:16) box that shows the media tab at the defaults: the picture is
// cropped to fill it.
class MediaTallBoxTest : public MediaStudioTest {
protected:
    static constexpr double boxX = 0.34, boxWidth = 0.31640625;  // 9:16 on a 16:9 program
    void beforeLaunch() override {
        MediaStudioTest::beforeLaunch();
        ShowContainer box;
        box.id = "media";
        box.setRect({boxX, 0, boxWidth, 1});
        box.fills = {StageFill::media()};
        ContainerSets::save({ContainerSet {"set1", "Media", {box}}}, ContainerSets::setsKey);
    }
};

// Share of pixels darker than mid grey in a rectangle of a picture.
double darkShare(const QImage& image, const QRect& area) {
    int dark = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++all)
            if (qGray(image.pixel(x, y)) < 128) ++dark;
    return all ? double(dark) / all : 0;
}

// A white CT series in the tall box: its two information boxes and its scale bar's label are in
// the recording at the box's own corners (before, they sat in the part of the picture the box
// crops away, and the box showed "W 400 L" without its number and "2" without "cm").
TEST_F(MediaTallBoxTest, ASeriesInATallBoxIsRecordedWithItsWholeOverlay) {
    if (!test::haveProgram("dump2dcm") || !test::haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
    const auto series = folder / "white-ct";
    test::dicom::SeriesSpec spec;
    spec.columns = spec.rows = 128;
    spec.uid = "1.2.826.0.1.3680043.2.1143.529";
    spec.modify = {"(0008,0060)=CT", "(0008,103E)=Chest", "(0028,0030)=1.5625\\1.5625", "(0028,1050)=0", "(0028,1051)=100"};
    spec.pixels = [](int, int count) { return std::vector<std::uint16_t>(std::size_t(count), 4095); };
    ASSERT_TRUE(test::dicom::makeSeries(series, spec));
    int count = -1;
    library().openDicom({series.string()}, [&](int n, bool) { count = n; });
    ASSERT_TRUE(settleUntil([&] { return count >= 0; }, 20s));
    ASSERT_EQ(count, 1);
    ASSERT_TRUE(settleUntil([&] { return library().dicom() && library().currentFrame(); }, 20s)) << "the series did not open";
    auto player = MediaDicom::playerOf(library().dicom());
    ASSERT_TRUE(player);
    // The program tells the series what its box shows; the overlay is drawn there.
    ASSERT_TRUE(settleUntil([&] { return player->shownPart().width() < 0.6; }, 10s)) << "the series was not told what the box shows";
    const auto file = record(2.0, [](double) {});
    const QImage frame = pictureAt(file, 1.0);
    ASSERT_FALSE(frame.isNull()) << file;
    const int left = int(std::ceil(boxX * kWidth)), right = int(std::floor((boxX + boxWidth) * kWidth)) - 1;
    // The box itself shows white picture.
    EXPECT_LT(darkShare(frame, QRect(left + 40, 120, right - left - 80, 120)), 0.05);
    struct Corner {
        const char* what;
        QRect area;
    };
    const Corner corners[] = {
        {"the series box at the top left", QRect(left + 4, 4, 16, 6)},
        {"the window box at the top right", QRect(right - 20, 4, 16, 6)},
        {"the scale label at the bottom right", QRect(right - 18, kHeight - 20, 8, 4)},
    };
    for (const Corner& c : corners)
        EXPECT_GT(darkShare(frame, c.area), 0.3) << c.what << " (" << c.area.x() << ", " << c.area.y() << ")";
}

// The mean colour of the picture of a movie at `seconds`.
QColor meanColour(const std::filesystem::path& movie, double seconds) {
    const QImage image = pictureAt(movie, seconds);
    if (image.isNull()) return {};
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    const double n = double((image.height() + 3) / 4) * ((image.width() + 3) / 4);
    return QColor(int(r / n), int(g / n), int(b / n));
}

TEST_F(MediaStudioTest, AnAlbumEntryFoundBySearchGoesOnAir) {
    // A folder of photos and a clip ffmpeg made; the album indexes it, a search finds the blue
    // photo, Return in the grid shows it, and the recording shows blue.
    const auto photos = folder / "Album";
    std::filesystem::create_directories(photos / "trip");
    for (const auto& [name, colour] : {std::pair {"red sky", "red"}, {"blue lake", "blue"}, {"green hill", "green"}}) {
        const auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             std::string("color=c=") + colour + ":s=320x180:d=1", "-frames:v", "1",
                                             (photos / "trip" / (std::string(name) + ".png")).string()},
                                            {}, 60s);
        ASSERT_TRUE(made && made->status == 0);
    }
    const auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=2",
                                         "-c:v", "libx264", "-pix_fmt", "yuv420p", (photos / "clip.mp4").string()},
                                        {}, 60s);
    ASSERT_TRUE(made && made->status == 0);

    MediaDeckView* deck = studio().sources().media()->view(studio().sources().media()->liveMediaSession());
    ASSERT_TRUE(deck);
    deck->setAlbumTab(true);
    AlbumView& album = *deck->album();
    ASSERT_FALSE(album.isHidden());
    // The studio's album outlives this test.
    static OneFolderDesktop desktop;
    desktop.folder = photos.string();
    album.setDesktop(&desktop);
    album.addFolder();
    ASSERT_TRUE(settleUntil([&] { return album.entries().size() == 4; }, 60s)) << "the folder was not indexed";
    album.searchField()->setText("lake");
    ASSERT_TRUE(settleUntil([&] { return album.entries().size() == 1; }, 10s)) << "the search found " << album.entries().size();
    album.grid()->setSelection({{0, 0}});
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(album.grid(), &enter);
    ASSERT_TRUE(library().adhoc);
    EXPECT_EQ(library().adhoc->url, (photos / "trip" / "blue lake.png").string());
    ASSERT_TRUE(settleUntil([&] { return studio().program().state().pictures->picture(StageFill::media().token()).has_value(); }, 10s));
    const auto file = record(2.0, [](double) {});
    const QColor seen = meanColour(file, 1.2);
    std::printf("recorded colour: %d %d %d\n", seen.red(), seen.green(), seen.blue());
    EXPECT_GT(seen.blue(), 150);
    EXPECT_LT(seen.red(), 60);
    EXPECT_LT(seen.green(), 60);
}

TEST_F(MediaStudioTest, TheMediaChipsAirButtonTakesTheMediaBoxOffAndBack) {
    MediaWiring& media = *studio().sources().media();
    ASSERT_TRUE(media.toggleMediaOnAir) << "scene control does not take the media chip's air requests";
    const auto onAir = [&] {
        const auto& wanted = studio().program().wiring()->wanted();
        return std::find(wanted.begin(), wanted.end(), StageFill::media()) != wanted.end();
    };
    ASSERT_TRUE(settleUntil(onAir, 10s));
    media.airTabTapped(media.activeMediaTab());
    ASSERT_TRUE(settleUntil([&] { return !onAir(); }, 10s)) << "the media box stayed on air";
    EXPECT_FALSE(media.airMediaSession());
    media.airTabTapped(media.activeMediaTab());
    ASSERT_TRUE(settleUntil(onAir, 10s)) << "the media box did not come back";
    EXPECT_TRUE(media.airMediaSession());
}

// Two scenes each with a camera box that keeps media waiting, a movie in one media tab and a
// DICOM series in a second: the air dot of a tab puts that tab's item on, and where another
// scene shows media too (one player plays for the program) the status line says so.
class MediaTabsStudioTest : public MediaStudioTest {
protected:
    void beforeLaunch() override {
        MediaStudioTest::beforeLaunch();
        const auto box = [](const char* id, double x) {
            ShowContainer b;
            b.id = id;
            b.setRect({x, 0, 0.5, 1});
            b.fills = {StageFill::camera("cam1")};
            b.waiting = {StageFill::media()};
            return b;
        };
        ContainerSets::save({ContainerSet {"set1", "Scene 1", {box("a", 0)}}, ContainerSet {"set2", "Scene 2", {box("b", 0.5)}}},
                            ContainerSets::setsKey);
        UserDefaults::standard().set(ContainerSets::activeKey, "set2");
    }
    bool mediaOnAir() {
        const auto& wanted = studio().program().wiring()->wanted();
        return std::find(wanted.begin(), wanted.end(), StageFill::media()) != wanted.end();
    }
};

TEST_F(MediaTabsStudioTest, TheAirDotPutsItsTabsItemOnAndSaysWhereOneMediaPlayerMeansTwoScenesShowIt) {
    if (!test::haveProgram("dump2dcm") || !test::haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
    const auto movie = folder / "Movie.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x180:r=30:d=2",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p", movie.string()},
                                  {}, 60s);
    ASSERT_TRUE(made && made->status == 0);
    MediaWiring& media = *studio().sources().media();
    studio().window().mainWindow()->showSourceTab(2);
    media.mediaSessions()[0]->deck->library.open({movie.string()}, true, false);
    media.addMediaTab();
    int count = -1;
    media.mediaSessions()[1]->deck->library.openDicom({test::dicom::namedSeries("ct").string()}, [&](int n, bool) { count = n; });
    ASSERT_TRUE(settleUntil([&] { return count == 1 && media.mediaSessions()[1]->item; }, 20s)) << "the series did not open";
    const auto sessions = media.mediaSessions();
    ASSERT_EQ(sessions.size(), 2u);
    auto* bar = windowPart<MainStatusBar>("statusBar");
    ASSERT_TRUE(bar);
    const auto said = [&] { return bar->message()->text().toStdString(); };
    // The pane shows the deck of the tab that is selected.
    const auto paneShows = [&](int tab) {
        MediaDeckView* shown = media.view(*sessions[std::size_t(tab)]);
        MediaDeckView* other = media.view(*sessions[std::size_t(1 - tab)]);
        return shown && other && shown->isVisibleTo(shown->parentWidget()) && !other->isVisibleTo(other->parentWidget());
    };

    // Scene 2: the movie's dot puts the movie on air.
    media.selectMediaTab(0);
    media.airTabTapped(0);
    ASSERT_TRUE(settleUntil([&] { return mediaOnAir(); }, 10s)) << "the movie did not go on air";
    EXPECT_EQ(media.airMediaSession(), sessions[0]);
    EXPECT_TRUE(paneShows(0));

    // Scene 1: the series' dot puts the series on air there; Scene 2 shows it too now, and the
    // window says so.
    studio().sceneControl().wiring()->scenes().useContainerSet("set1");
    settle();
    ASSERT_FALSE(mediaOnAir());
    media.selectMediaTab(1);
    EXPECT_TRUE(paneShows(1));
    media.airTabTapped(1);
    ASSERT_TRUE(settleUntil([&] { return mediaOnAir(); }, 10s)) << "the series did not go on air";
    EXPECT_EQ(media.airMediaSession(), sessions[1]);
    EXPECT_NE(said().find("Scene 2"), std::string::npos) << said();

    // The movie's tab selected, its dot (grey: the series is on air) puts the movie on in place
    // of the series; it does not take media off.
    media.selectMediaTab(0);
    EXPECT_TRUE(paneShows(0));
    media.airTabTapped(0);
    settle();
    EXPECT_TRUE(mediaOnAir()) << "the air dot took media off: " << said();
    EXPECT_EQ(media.airMediaSession(), sessions[0]);
    EXPECT_EQ(&media.liveMediaSession(), sessions[0]);
    EXPECT_NE(said().find("Scene 2"), std::string::npos) << said();
    // The dot of the tab on air takes media off.
    media.airTabTapped(0);
    ASSERT_TRUE(settleUntil([&] { return !mediaOnAir(); }, 10s)) << "the on-air tab's dot left media on";
}

// A scene whose one box shows a camera: the media tab's air dot asks where the movie goes, and
// the operator answers "New container". The new box is tall; the wide movie is shown whole in
// it, with bars above and below, not cropped at its sides.
class MediaNewBoxStudioTest : public MediaStudioTest {
protected:
    void beforeLaunch() override {
        MediaStudioTest::beforeLaunch();
        ShowContainer box;
        box.id = "cam";
        box.setRect({0, 0, 0.5, 1});
        box.fills = {StageFill::camera("cam1")};
        ContainerSets::save({ContainerSet {"set1", "Camera", {box}}}, ContainerSets::setsKey);
    }
};

TEST_F(MediaNewBoxStudioTest, AMovieGivenANewContainerIsShownWholeInIt) {
    const auto movie = folder / "Bars.mp4";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=s=320x180:r=30:d=3",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p", movie.string()},
                                  {}, 60s);
    ASSERT_TRUE(made && made->status == 0);
    library().open({movie.string()}, true, false);
    ASSERT_TRUE(settleUntil([&] { return library().duration() > 2; }, 20s)) << "the movie did not load";
    // The offer is a window of its own: its "New container" button is pressed once it shows.
    MediaWiring& media = *studio().sources().media();
    {
        const test::PressWhenAsked answer(QString::fromStdString(L10n::t("source.newBox")));
        media.airTabTapped(media.activeMediaTab());
        ASSERT_TRUE(answer.pressed()) << "no box offer";
    }
    const auto boxes = studio().program().wiring()->containers();
    const auto box = std::find_if(boxes.begin(), boxes.end(), [](const ShowContainer& b) {
        return std::find(b.fills.begin(), b.fills.end(), StageFill::media()) != b.fills.end();
    });
    ASSERT_NE(box, boxes.end()) << "the movie got no box";
    ASSERT_LT(box->w * kWidth, box->h * kHeight) << "the new box is not taller than wide: nothing to see";

    // The program's rows inside the box that carry the movie's colours: as many as the movie's
    // own shape gives at the box's width, not the box's whole height.
    const int left = int(box->x * kWidth) + 2, right = int((box->x + box->w) * kWidth) - 2;
    const int top = int((1 - box->y - box->h) * kHeight), bottom = int((1 - box->y) * kHeight);
    const auto coloured = [&]() {
        const PixelBuffer frame = studio().program().wiring()->compositor()->lastFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return -1;
        int rows = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, frame.height()); ++y) {
            const std::uint8_t* p = frame.plane(0).data() + std::size_t(y) * frame.bytesPerRow(0) + std::size_t((left + right) / 2) * 4;
            if (p[0] + p[1] + p[2] > 60) ++rows;
        }
        return rows;
    };
    const double whole = (right - left + 4) * 180.0 / 320;
    EXPECT_TRUE(settleUntil([&] { const int rows = coloured(); return rows > 0.8 * whole && rows < 1.2 * whole; }, 20s))
        << coloured() << " coloured rows in a box " << bottom - top << " rows high, the whole movie takes " << whole;
}

} // namespace
} // namespace korvessa
