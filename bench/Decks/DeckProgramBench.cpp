// Prints the deck program's figures (run on an idle machine, QT_QPA_PLATFORM=offscreen):
//   slide change -> on-air picture, ms (the 1920-pixel slide laid out off the main thread, and the
//   composition), and the main thread's share of it;
//   ms per dirty 1080p frame with only the pointer moving;
//   CPU ms per on-air frame (and the main thread's share) with a 1080p clip filling the slide and
//   a 540p one in a quarter of it (the operator's canvas shown), the 1080p one with the canvas
//   hidden and with the audience's mirror canvas following it, against the 1080p clip played by the media player alone (a
//   media item: decoding into NV12 and pooling, no composition), and as a media item shown in
//   its tab's view, which scales each picture to the view as the operator's canvas does.

#include "Korvessa/Decks/DeckCanvas.hpp"
#include "Korvessa/Decks/DeckProgram.hpp"
#include "Korvessa/Decks/SlideMedia.hpp"
#include "Korvessa/MediaPanel/MediaSurfaceView.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/MediaSurface.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace sorrelin::test;

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString words(int id, const QString& text, long long y) {
    return textShape(id, {}, xfrm(914400, y, 7315200, 914400), para(text));
}

fs::path movie(const std::string& name, int width, int height) {
    const fs::path file = test::makeTempDir("bench-movie") / (name + ".mp4");
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=30 -t 8 -pix_fmt yuv420p -c:v libx264 -preset veryfast " +
                                file.string();
    return std::system(command.c_str()) == 0 ? file : fs::path();
}

double threadCpuSeconds() {
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

TEST(DeckProgramBench, Figures) {
    test::ensureApplication();
    std::vector<QString> slides;
    for (int i = 0; i < 20; ++i)
        slides.push_back(words(2, QStringLiteral("Slide %1 title").arg(i + 1), 914400) + words(3, "A line of body text on the slide", 2286000) +
                         words(4, "And another line below it", 3200400));
    DeckCanvas canvas;
    canvas.resize(1440, 1080);
    canvas.show();
    ASSERT_TRUE(canvas.open(PackageBuilder::deck(slides).write("bench.pptx")));
    SlideFeed feed;
    feed.showDeck(&canvas);
    double now = 1000;
    // The slide's program picture is laid out off the main thread: the feed's frames until it is.
    const auto renderedAfter = [&](int before) {
        QElapsedTimer waited;
        waited.start();
        while (feed.program.renders() <= before && waited.elapsed() < 20000) {
            QCoreApplication::processEvents();
            feed.frame(now += 0.001);
        }
        return feed.program.renders() > before;
    };
    ASSERT_TRUE(renderedAfter(0));

    // Slide change to on-air picture, with the main thread's share.
    QElapsedTimer clock;
    double changeMs = 0, changeMainMs = 0;
    for (int i = 1; i < 20; ++i) {
        now += 0.05;
        const double main = threadCpuSeconds();
        clock.start();
        canvas.show(i);
        ASSERT_TRUE(renderedAfter(feed.program.renders()));
        changeMs += clock.nsecsElapsed() / 1e6;
        changeMainMs += (threadCpuSeconds() - main) * 1000;
    }
    std::printf("slide change to on-air picture: %.2f ms, %.2f ms of it on the main thread (mean of 19, 1920x1080)\n", changeMs / 19,
                changeMainMs / 19);

    // Dirty frames with only the pointer moving.
    canvas.show(0);
    ASSERT_TRUE(renderedAfter(feed.program.renders()));
    const int rendersBefore = feed.program.renders();
    double pointerMs = 0;
    constexpr int moves = 200;
    const QRectF frame = canvas.displayFrame();
    for (int i = 0; i < moves; ++i) {
        canvas.placeLaser(QPointF(frame.left() + 20 + i * 3, frame.center().y()));
        now += 0.01;
        clock.start();
        feed.frame(now);
        pointerMs += clock.nsecsElapsed() / 1e6;
    }
    EXPECT_EQ(feed.program.renders() - rendersBefore, moves);
    std::printf("dirty frame, pointer moving: %.2f ms (mean of %d, 1920x1080)\n", pointerMs / moves, moves);
    canvas.placeLaser(std::nullopt);

    // A 1080p clip filling the slide, and a 960x540 one in its top left quarter, against the
    // clip as a media item.
    const fs::path clip = movie("clip1080", 1920, 1080), quarterClip = movie("clip540", 960, 540);
    if (clip.empty() || quarterClip.empty()) GTEST_SKIP() << "ffmpeg could not make the clips";
    SlideMedia::setFolder(test::makeTempDir("bench-media") / "media");
    struct Figure {
        double cpuMs = 0;
        int pictures = 0;
        double mainMs = 0;  // the main thread's share
    };
    // Settles for a second, then four seconds of steps at about 30 a second; `pictures` counts
    // the new pictures so far.
    auto measure = [&](const std::function<void()>& frameStep, const std::function<int()>& pictures) {
        for (int i = 0; i < 30; ++i) {
            QCoreApplication::processEvents();
            frameStep();
            QThread::msleep(33);
        }
        const double cpu = cpuSeconds(), main = threadCpuSeconds();
        const int before = pictures();
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 4000) {
            QCoreApplication::processEvents();
            frameStep();
            QThread::msleep(33);
        }
        return Figure {(cpuSeconds() - cpu) * 1000, pictures() - before, (threadCpuSeconds() - main) * 1000};
    };
    double clock2 = 5000;
    // With the operator's canvas shown, its own view scales each clip picture too.
    // With `mirrored`, the audience's mirror canvas (not shown) follows the operator's.
    auto onSlide = [&](const fs::path& file, const QString& place, const char* name, bool shown = true, bool mirrored = false) {
        const QString tree = "<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"v\"/><p:cNvPicPr/><p:nvPr><a:videoFile r:link=\"rId20\"/>"
                             "</p:nvPr></p:nvPicPr><p:blipFill/><p:spPr>" + place + "</p:spPr></p:pic>";
        auto deck = PackageBuilder::deck({tree});
        std::ifstream in(file, std::ios::binary);
        deck.add("ppt/media/media1.mp4", QByteArray::fromStdString(std::string((std::istreambuf_iterator<char>(in)), {})));
        deck.add("ppt/slides/_rels/slide1.xml.rels",
                 relsXml({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}, {"rId20", "video", "../media/media1.mp4"}}));
        DeckCanvas clipCanvas;
        clipCanvas.feedsProgram = true;
        clipCanvas.resize(1440, 1080);
        if (shown) clipCanvas.show();
        const fs::path written = deck.write(QString::fromUtf8(name) + ".pptx");
        if (!clipCanvas.open(written)) return Figure {};
        DeckCanvas mirror;
        mirror.followsPreview = true;
        mirror.resize(1440, 1080);
        if (mirrored) {
            if (!mirror.open(written)) return Figure {};
            clipCanvas.mirror = &mirror;
        }
        SlideFeed clipFeed;
        clipFeed.showDeck(&clipCanvas);
        // What the program takes: a composed picture, or a clip picture handed over as it is.
        const Figure figure = measure([&] { clipFeed.tick(clock2 += 0.033); },
                                      [&] { return clipFeed.program.renders() + clipFeed.program.clipPictures(); });
        clipCanvas.clearVideos();
        mirror.clearVideos();
        return figure;
    };
    const Figure onSlideFull = onSlide(clip, xfrm(0, 0, 9144000, 5143500), "bench-clip");
    const Figure onSlideQuarter = onSlide(quarterClip, xfrm(0, 0, 4572000, 2571750), "bench-quarter");
    const Figure onSlideHidden = onSlide(clip, xfrm(0, 0, 9144000, 5143500), "bench-hidden", false);
    const Figure onSlideMirrored = onSlide(clip, xfrm(0, 0, 9144000, 5143500), "bench-mirrored", true, true);

    // Decoded as the media library decodes for the program.
    MediaPlayer::Options nv12;
    nv12.pictureFormat = PixelFormat::nv12Video;
    auto player = std::make_shared<MediaPlayer>(nv12);
    player->load(clip.string());
    QElapsedTimer ready;
    ready.start();
    while (player->status() != MediaPlayer::Status::ready && ready.elapsed() < 10000) QCoreApplication::processEvents();
    player->play();
    int itemFrames = 0;
    double lastTime = -1;
    const auto countFrame = [&] {
        if (auto picture = player->currentFrame(); picture && picture->presentationTime().value != lastTime) {
            lastTime = picture->presentationTime().value;
            ++itemFrames;
        }
    };
    const Figure asItem = measure(countFrame, [&] { return itemFrames; });
    // The media tab's view of the same player, as large as the canvas's clip view, from the
    // clip's start again (it lasts 8 s).
    player->seek(0);
    Figure asShownItem;
    {
        MediaSurface surface;
        MediaSurfaceView view(surface);
        view.resize(1440, 810);
        view.show();
        surface.showPlayer(player.get());
        asShownItem = measure(countFrame, [&] { return itemFrames; });
        surface.showPlayer(nullptr);
    }
    player->unload();
    SlideMedia::setFolder({});
    for (const auto& [figure, what] : {std::pair {onSlideFull, "1080p clip on a slide"}, std::pair {onSlideQuarter, "540p clip in a quarter of a slide"},
                                       std::pair {onSlideHidden, "1080p clip on a slide, the operator's canvas hidden"},
                                       std::pair {onSlideMirrored, "1080p clip on a slide with the audience's mirror canvas (not shown)"}})
        std::printf("%s: %.2f CPU ms per on-air picture, %.2f of them on the main thread (%d pictures in 4 s, %.1f a second)\n", what,
                    figure.cpuMs / std::max(figure.pictures, 1), figure.mainMs / std::max(figure.pictures, 1), figure.pictures,
                    figure.pictures / 4.0);
    for (const auto& [figure, what] : {std::pair {asItem, "same clip as a media item"},
                                       std::pair {asShownItem, "same clip as a media item shown in its tab"}})
        std::printf("%s: %.2f CPU ms per picture, %.2f of them on the main thread (%d pictures in 4 s, %.1f a second)\n", what,
                    figure.cpuMs / std::max(figure.pictures, 1), figure.mainMs / std::max(figure.pictures, 1), figure.pictures,
                    figure.pictures / 4.0);
}

} // namespace
} // namespace korvessa

namespace korvessa::test {
void setUpTestRoot();
void tearDownTestRoot();
} // namespace korvessa::test

// Its own main: the first one the linker met among the libraries would otherwise win.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    korvessa::test::setUpTestRoot();
    const int result = RUN_ALL_TESTS();
    korvessa::test::tearDownTestRoot();
    return result;
}
