// The studio's graphics drawn for real: a scene's layers and loop-video background, from the
// graphics store through the wired program into both compositors on OpenGL (llvmpipe without a
// GPU), on files made by ffmpeg and ImageMagick.

#include "ProgramTestSupport.hpp"

#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/Graphics/ShowAnimatedImage.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace korvessa::test {
namespace {

bool run(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) line += "'" + a + "' ";
    return std::system((line + ">/dev/null 2>&1").c_str()) == 0;
}

// A solid clip made by ffmpeg.
bool solidClip(const std::filesystem::path& file, const std::string& color, double seconds) {
    return run({"ffmpeg", "-y", "-f", "lavfi", "-i",
                "color=c=" + color + ":s=160x90:r=30:d=" + std::to_string(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                file.string()});
}

using Pixel = std::array<int, 3>;  // r, g, b

// The pixel at a point of the picture in unit coordinates, y up.
Pixel at(const PixelBuffer& picture, double x, double y) {
    const int px = std::clamp(static_cast<int>(x * picture.width()), 0, picture.width() - 1);
    const int py = std::clamp(static_cast<int>((1 - y) * picture.height()), 0, picture.height() - 1);
    const std::uint8_t* p = picture.plane(0).data() + py * picture.bytesPerRow(0) + px * 4;
    return {p[2], p[1], p[0]};
}

bool near(const Pixel& p, const Pixel& want, int tolerance = 60) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - want[i]) > tolerance) return false;
    return true;
}

// The pixels of a unit rectangle (y up), row by row, for counting and comparing.
std::vector<Pixel> area(const PixelBuffer& picture, const Rect& unit) {
    std::vector<Pixel> pixels;
    const int x0 = static_cast<int>(unit.x * picture.width()), x1 = static_cast<int>((unit.x + unit.width) * picture.width());
    const int y0 = static_cast<int>((1 - unit.y - unit.height) * picture.height());
    const int y1 = static_cast<int>((1 - unit.y) * picture.height());
    for (int y = std::max(y0, 0); y < std::min(y1, picture.height()); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, picture.width()); ++x) {
            const std::uint8_t* p = picture.plane(0).data() + y * picture.bytesPerRow(0) + x * 4;
            pixels.push_back({p[2], p[1], p[0]});
        }
    return pixels;
}

int count(const std::vector<Pixel>& pixels, const std::function<bool(const Pixel&)>& test) {
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), test));
}

const Pixel red {255, 0, 0}, blue {0, 0, 255}, yellow {255, 255, 0}, green {0, 255, 0};
bool whiteish(const Pixel& p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

// Where the layers lie (unit rectangles, y up).
const Rect lowerThird {0.04, 0.04, 0.5, 0.16};
const Rect clockBox {0.66, 0.04, 0.3, 0.14};
const Rect countdownBox {0.66, 0.22, 0.3, 0.12};
const Rect tickerBox {0, 0.40, 1, 0.1};
const Rect pictureBox {0.04, 0.6, 0.2, 0.3};
const Rect videoBox {0.3, 0.6, 0.2, 0.3};

class GraphicsRender : public ProgramTest {
protected:
    void SetUp() override {
        GPUCanvas probe;
        if (auto prepared = probe.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
        if (!haveProgram("ffmpeg") || !haveProgram("convert")) GTEST_SKIP() << "needs ffmpeg and ImageMagick";
        dir = makeTempDir("gfxrender");
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", "");
        ShowGraphicsStore::Options options;
        options.defaults = defaults.get();
        options.folder = dir / "Graphics";
        options.asideFolder = dir;
        options.observeImports = false;
        store = std::make_unique<ShowGraphicsStore>(options);
        ASSERT_TRUE(solidClip(options.folder / "red.mp4", "red", 3));
        ASSERT_TRUE(solidClip(options.folder / "yellow.mp4", "yellow", 3));
        ASSERT_TRUE(run({"convert", "-size", "64x64", "xc:blue", (options.folder / "blue.png").string()}));
    }
    void TearDown() override {
        if (program) program->shutdown();
        program.reset();
        if (store) GraphicsPlayoutWiring::shutdown(*store);
    }

    void wireProgram() {
        ProgramWiring::Compositors compositors;
        compositors.main = ShowCompositor::create(false, FrameBus::Channel::main);
        compositors.vertical = ShowCompositor::create(false, FrameBus::Channel::vertical);
        program = std::make_unique<ProgramWiring>(state, std::move(compositors), GraphicsPlayoutWiring::providers(*store));
        playout = GraphicsPlayoutWiring::install({store.get(), &state, program->sharedProviders(), {}, {}});
        program->wire();
        program->applyProgramPreviewHidden();
        program->dockedPreview();
        program->verticalPreview();
        program->placeOutput();
    }

    // Waits (running the main queue) until the main and vertical pictures pass `done`.
    bool drawnUntil(const std::function<bool(const PixelBuffer&, const PixelBuffer&)>& done, int seconds = 60) {
        return DispatchQueue::main().drainUntil(
            [&] {
                QCoreApplication::processEvents();
                const PixelBuffer main = program->compositor()->lastFrame();
                const PixelBuffer vertical = program->verticalCompositor()->lastFrame();
                return main && vertical && done(main, vertical);
            },
            std::chrono::seconds(seconds));
    }

    static ShowGraphic layer(const std::string& id, ShowGraphicKind kind, ShowWidgetKind widget, const Rect& norm,
                             const std::string& title = {}) {
        auto l = ShowGraphic::make(id, kind, widget, title);
        l.norm = norm;
        l.animation = ShowGraphicMotion::none;
        return l;
    }

    std::filesystem::path dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ShowGraphicsStore> store;
    Connections playout;
};

TEST_F(GraphicsRender, ASceneOfEveryLayerKindOverALoopVideoShowsInBothPrograms) {
    state.setOutput(640, 360, state.fps);
    state.setContainerSets({{"set1", "Scene 1", {}}});

    auto third = layer("third", ShowGraphicKind::text, ShowWidgetKind::lowerThird, lowerThird, "Korvessa News");
    third.animation = ShowGraphicMotion::slide;  // slides in, then rests
    third.textLook.box = ShowTextBox::solid;
    third.textLook.boxHex = "00FF00";
    third.textLook.boxOpacity = 1;
    auto clock = layer("clock", ShowGraphicKind::widget, ShowWidgetKind::clock, clockBox);
    auto countdown = layer("countdown", ShowGraphicKind::widget, ShowWidgetKind::countdown, countdownBox);
    countdown.countdown = ShowCountdown {};
    auto ticker = layer("ticker", ShowGraphicKind::widget, ShowWidgetKind::ticker, tickerBox,
                        "Headlines scroll across the bottom of the program all day long");
    auto picture = layer("picture", ShowGraphicKind::image, ShowWidgetKind::lowerThird, pictureBox);
    picture.assetID = "blue.png";
    picture.overlayFit = ShowFitMode::stretch;
    auto video = layer("video", ShowGraphicKind::image, ShowWidgetKind::lowerThird, videoBox);
    video.assetID = "yellow.mp4";
    video.overlayFit = ShowFitMode::stretch;
    store->update("set1", false, false, [&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::loopVideo;
        s.background.assetID = "red.mp4";
        s.overlays = {third, clock, countdown, ticker, picture, video};
    });
    // The vertical program has a set of its own: one picture over the whole frame.
    store->update("set1.v", false, false, [&](ShowSetGraphics& s) {
        s.overlays = {layer("upright", ShowGraphicKind::image, ShowWidgetKind::lowerThird, {0, 0, 1, 1})};
        s.overlays[0].assetID = "blue.png";
        s.overlays[0].overlayFit = ShowFitMode::stretch;
    });
    wireProgram();

    auto sceneShown = [](const PixelBuffer& main) {
        return near(at(main, 0.75, 0.75), red) && near(at(main, 0.14, 0.75), blue) && near(at(main, 0.40, 0.75), yellow);
    };
    PixelBuffer first;
    // The lower third slides in: on a busy machine the first frames of the scene may precede it.
    const bool drawn = drawnUntil([&](const PixelBuffer& main, const PixelBuffer& vertical) {
        first = main;
        return sceneShown(main) && near(at(vertical, 0.5, 0.5), blue) &&
               count(area(main, lowerThird), [](const Pixel& p) { return near(p, green); }) > 200;
    });
    ASSERT_TRUE(drawn) << "background " << at(first, 0.75, 0.75)[0] << "," << at(first, 0.75, 0.75)[1] << ","
                       << at(first, 0.75, 0.75)[2] << " picture " << at(first, 0.14, 0.75)[2] << " video "
                       << at(first, 0.40, 0.75)[1];

    // Every text layer drew something of its own over the red loop: the lower third its green
    // box, the clock, countdown and ticker their white text.
    EXPECT_GT(count(area(first, lowerThird), [](const Pixel& p) { return near(p, green); }), 200);
    for (const Rect& box : {clockBox, countdownBox, tickerBox})
        EXPECT_GT(count(area(first, box), whiteish), 30) << box.x << "," << box.y;

    // The countdown ticks every second (the clock shows minutes) and the ticker scrolls: their
    // pixels change while the scene stays.
    const auto countdownThen = area(first, countdownBox), tickerThen = area(first, tickerBox);
    bool shown = false, ticked = false, scrolled = false;
    drawnUntil(
        [&](const PixelBuffer& main, const PixelBuffer&) {
            shown = sceneShown(main);
            ticked = ticked || area(main, countdownBox) != countdownThen;
            scrolled = scrolled || area(main, tickerBox) != tickerThen;
            return shown && ticked && scrolled;
        },
        30);
    EXPECT_TRUE(shown && ticked && scrolled) << "scene " << shown << " countdown ticked " << ticked << " ticker scrolled " << scrolled;

    // The vertical program's frames never disturbed the main one's memory: the main scene still
    // shows its own layers, not the vertical set's full-frame picture.
    EXPECT_TRUE(program->dual()->running());
    const PixelBuffer main = program->compositor()->lastFrame();
    EXPECT_TRUE(near(at(main, 0.75, 0.75), red));
}

// Each program takes its own set's moving background from its own picture source: the main
// program's loop video never shows in the vertical one, whose set has an animated picture; a
// stinger plays over both and leaves both as they were.
TEST_F(GraphicsRender, EachProgramShowsItsOwnMovingBackgroundAndBothTheStinger) {
    state.setOutput(640, 360, state.fps);
    state.setContainerSets({{"set1", "Scene 1", {}}});
    const std::filesystem::path folder = dir / "Graphics";
    ASSERT_TRUE(run({"ffmpeg", "-y", "-f", "lavfi", "-i", "color=c=0x00FF00:s=64x64:r=10:d=1", "-plays", "0", "-f", "apng",
                     (folder / "green.png").string()}));
    const double stingSeconds = 15;  // long enough to be seen on a busy machine
    ASSERT_TRUE(solidClip(folder / "sting.mp4", "yellow", stingSeconds));
    store->update("set1", false, false, [&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::loopVideo;
        s.background.assetID = "red.mp4";
        s.stingerIn.assetID = "sting.mp4";
        s.stingerIn.duration = stingSeconds;
    });
    store->update("set1.v", false, false, [&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::image;
        s.background.assetID = "green.png";
    });
    wireProgram();

    const auto own = [](const PixelBuffer& main, const PixelBuffer& vertical) {
        return near(at(main, 0.5, 0.5), red) && near(at(vertical, 0.5, 0.5), green);
    };
    Pixel seen {}, seenVertical {};
    const auto watched = [&](auto test) {
        return drawnUntil([&](const PixelBuffer& main, const PixelBuffer& vertical) {
            seen = at(main, 0.5, 0.5);
            seenVertical = at(vertical, 0.5, 0.5);
            return test(main, vertical);
        });
    };
    const auto said = [&] {
        return "main " + std::to_string(seen[0]) + "," + std::to_string(seen[1]) + "," + std::to_string(seen[2]) + " vertical " +
               std::to_string(seenVertical[0]) + "," + std::to_string(seenVertical[1]) + "," + std::to_string(seenVertical[2]);
    };
    ASSERT_TRUE(watched(own)) << said();
    // Its first picture shows while the animation decodes in the background.
    ASSERT_TRUE(drawnUntil([&](const PixelBuffer&, const PixelBuffer&) { return ShowAnimatedImage::cached(folder / "green.png") != nullptr; }))
        << "the vertical background was taken as an animation";

    store->replayStinger("set1", true);
    EXPECT_TRUE(watched([](const PixelBuffer& main, const PixelBuffer& vertical) {
        return near(at(main, 0.5, 0.5), yellow) && near(at(vertical, 0.5, 0.5), yellow);
    })) << said();
    EXPECT_TRUE(watched(own)) << "after the stinger: " << said();
}

// A scene whose layers stand still lets both programs rest once the lower third has entered;
// an edit wakes them with its picture, and a clock keeps them drawing.
TEST_F(GraphicsRender, AStillSceneRestsAnEditWakesItAndAClockKeepsItDrawing) {
    state.setOutput(640, 360, state.fps);
    state.setContainerSets({{"set1", "Scene 1", {}}});
    auto third = layer("third", ShowGraphicKind::text, ShowWidgetKind::lowerThird, lowerThird, "Korvessa News");
    third.animation = ShowGraphicMotion::fade;  // enters, then stands still
    third.textLook.box = ShowTextBox::solid;
    third.textLook.boxHex = "00FF00";
    third.textLook.boxOpacity = 1;
    store->update("set1", false, false, [&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::solid;
        s.background.colorHex = "FF0000";
        s.overlays = {third};
    });
    wireProgram();
    // As the studio wires it: every edit and every picture drawn ahead wakes the programs.
    const Connection waking = store->onChange.connect(program->waker());
    store->drawLayersAhead(true);

    ShowCompositor& main = *program->compositor();
    ShowCompositor& vertical = *program->verticalCompositor();
    const auto both = [&](const std::function<bool()>& test, int seconds) {
        return DispatchQueue::main().drainUntil(
            [&] {
                QCoreApplication::processEvents();
                return test();
            },
            std::chrono::seconds(seconds));
    };
    const auto boxShows = [](const Pixel& colour) {
        return [colour](const PixelBuffer& picture, const PixelBuffer&) {
            return near(at(picture, 0.75, 0.75), red) && count(area(picture, lowerThird), [&](const Pixel& p) { return near(p, colour); }) > 200;
        };
    };
    ASSERT_TRUE(drawnUntil(boxShows(green))) << "the lower third never showed";
    ASSERT_TRUE(both([&] { return main.isResting() && vertical.isResting(); }, 30)) << "a still scene kept drawing";
    const auto gathered = main.gathers();
    both([] { return false; }, 1);
    EXPECT_EQ(main.gathers(), gathered) << "a resting program gathered";
    EXPECT_TRUE(boxShows(green)(main.lastFrame(), {})) << "the picture it rests on";

    // An edit: the next frame shows it, then both rest again.
    store->update("set1", false, false, [&](ShowSetGraphics& s) { s.overlays[0].textLook.boxHex = "0000FF"; });
    EXPECT_TRUE(drawnUntil(boxShows(blue), 10)) << "the edit never reached the resting program";
    EXPECT_TRUE(both([&] { return main.isResting() && vertical.isResting(); }, 30)) << "no rest after the edit";

    // Hiding every graphic (the operator's hot key) takes the layer off the resting program.
    store->setOverlaysHidden(true);
    EXPECT_TRUE(drawnUntil([&](const PixelBuffer& picture, const PixelBuffer&) {
        return near(at(picture, 0.75, 0.75), red) && count(area(picture, lowerThird), [&](const Pixel& p) { return near(p, blue); }) == 0;
    }, 10)) << "hidden graphics stayed on the resting program";
    store->setOverlaysHidden(false);
    EXPECT_TRUE(drawnUntil(boxShows(blue), 10)) << "shown again";

    // A clock changes by itself: the programs wake and stay awake.
    store->update("set1", false, false, [&](ShowSetGraphics& s) {
        s.overlays.push_back(layer("clock", ShowGraphicKind::widget, ShowWidgetKind::clock, clockBox));
    });
    EXPECT_TRUE(both([&] { return !main.isResting(); }, 10));
    EXPECT_FALSE(both([&] { return main.isResting(); }, 4)) << "a clock's scene rested";
}

} // namespace
} // namespace korvessa::test
