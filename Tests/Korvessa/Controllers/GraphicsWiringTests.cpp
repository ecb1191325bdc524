// The graphics store wired into the program as the studio wires it, on a driven clock with
// players that report what they were asked: both channels' frames, the live transition, the
// player pictures, the opening hold and package of a recording, the end of a package and the
// players' sound.

#include "ProgramTestSupport.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Graphics/StoreFixture.hpp"

#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace korvessa::test {
namespace {

ShowGraphic plain(const std::string& id, const std::string& title) {
    auto layer = ShowGraphic::make(id, ShowGraphicKind::text, ShowWidgetKind::lowerThird, title);
    layer.animation = ShowGraphicMotion::none;
    return layer;
}

ShowPackage package(const std::string& asset, ShowPackageRole role = ShowPackageRole::opening) {
    ShowPackage p;
    p.assetID = asset;
    p.role = role;
    return p;
}

class GraphicsWiring : public ProgramTest {
protected:
    void SetUp() override {
        state.setContainerSets({{"A", "A", {}}, {"B", "B", {}}, {"C", "C", {}}});
        state.setActiveSetID("A");
        program = std::make_unique<ProgramWiring>(state, ProgramWiring::Compositors {}, GraphicsPlayoutWiring::providers(store()));
        program->providers().scenes = scenes;
        playout = GraphicsPlayoutWiring::install({&store(), &state, program->sharedProviders(), desk, shell.get()});
    }
    ShowGraphicsStore& store() { return *driven.store; }

    DrivenStore driven;
    std::shared_ptr<AudioDesk> desk = AudioDesk::make();
    std::shared_ptr<TestScenes> scenes = std::make_shared<TestScenes>();
    Connections playout;
    // What a recording asks of the playout: the opening scene, its hold and its package.
    ProgramGraphicsPlayout& outputs() { return *program->providers().graphics; }
};

TEST_F(GraphicsWiring, EachChannelGetsItsOwnSetAndTheMainFrameMemoryStaysPut) {
    store().update("A", false, false, [](ShowSetGraphics& s) { s.overlays = {plain("main", "Main")}; });
    store().update("A.v", false, false, [](ShowSetGraphics& s) { s.overlays = {plain("vertical", "Upright")}; });
    ShowJob job = program->compositeJob();
    ASSERT_EQ(job.overlays.size(), 1u);
    EXPECT_EQ(job.overlays[0].key, "main");
    EXPECT_FALSE(job.overlays[0].image.isNull()) << "the studio's rasteriser draws the layer";
    const std::string mainKey = store().lastSnapKey();

    ShowJob vertical = program->makeVerticalJob(job);
    ASSERT_EQ(vertical.overlays.size(), 1u);
    EXPECT_EQ(vertical.overlays[0].key, "vertical");
    EXPECT_EQ(store().lastSnapKey(), mainKey);
    EXPECT_EQ(program->compositeJob().overlays.at(0).key, "main");

    // Without its own set the vertical program shows the scene's layers.
    store().discard("A.v");
    EXPECT_EQ(program->makeVerticalJob(job).overlays.at(0).key, "main");
}

// Seen only in the docked preview, the vertical program is drawn small: its layers are laid out
// at that size, and at the program's own once anything else takes its picture.
TEST_F(GraphicsWiring, TheVerticalJobIsLaidOutAtTheSizeItIsDrawnAt) {
    store().update("A.v", false, false, [](ShowSetGraphics& s) { s.overlays = {plain("vertical", "Upright")}; });
    DualProgram& dual = *program->dual();
    dual.configure(1080, 30);
    auto layer = [&] {
        const ShowJob vertical = program->makeVerticalJob(program->compositeJob());
        EXPECT_EQ(vertical.overlays.size(), 1u);
        return vertical.overlays.empty() ? Rect {} : vertical.overlays[0].rect;
    };
    dual.setMonitoring(true);
    ASSERT_EQ(dual.drawnSize(), (DualProgram::Size {360, 640}));
    const Rect small = layer();
    dual.setCameraInUse(true);
    const Rect full = layer();
    ASSERT_GT(small.width, 0);
    EXPECT_NEAR(full.width / small.width, 3, 0.05);
    EXPECT_NEAR(full.minY() / std::max(small.minY(), 1.0), 3, 0.1);
    EXPECT_LE(small.maxX(), 360.5);
    EXPECT_LE(small.maxY(), 640.5);
}

TEST_F(GraphicsWiring, TheLiveTransitionAdvancesOnlyOnceAJobArmedIt) {
    const auto live = program->providers().graphics->liveTransition();
    ASSERT_TRUE(live);
    ShowTransition transition;
    transition.style = ShowTransitionStyle("fade");
    transition.seconds = 2;
    store().startTransition(transition);
    EXPECT_FALSE(live->current()) << "a render queue never starts the clock";
    const ShowJob job = program->compositeJob();
    ASSERT_TRUE(job.transition);
    driven.advance(1);
    const auto now = live->current();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->id(), job.transition->id());
    EXPECT_NEAR(now->progress, 0.5, 1e-6);
    driven.advance(1.5);
    EXPECT_FALSE(live->current());
}

TEST_F(GraphicsWiring, PlayerPicturesAreTheProgramsPictureSources) {
    const auto main = FrameBus::Channel::main, upright = FrameBus::Channel::vertical;
    for (const auto channel : {main, upright})
        for (const char* token : {graphicsBackgroundToken(channel), graphicsStingerToken(channel)}) {
            ASSERT_TRUE(state.pictures->find(token)) << token;
            EXPECT_FALSE(state.pictures->picture(token)) << token << " shows nothing before a player has a picture";
        }
    const std::string loop = driven.asset("loop.mp4", 4);
    store().update("A", false, false, [&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::loopVideo;
        s.background.assetID = loop;
    });
    program->providers().graphics->syncPlayback("A", true);
    ASSERT_TRUE(driven.engineFor(loop));
    const PixelBuffer picture = PixelBuffer::create(32, 18, PixelFormat::bgra);
    driven.engineFor(loop)->sink.picture(picture);
    const ShowJob job = program->compositeJob();
    EXPECT_FALSE(job.backgroundVideo) << "the job carries no moving picture of its own";
    const auto frame = state.pictures->picture(graphicsBackgroundToken(main));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->buffer.width(), 32);
    EXPECT_FALSE(state.pictures->picture(graphicsStingerToken(main)));

    // The vertical program shows the loop while it shows the same set, and only its own set's
    // background once it has one.
    program->makeVerticalJob(job);
    EXPECT_TRUE(state.pictures->picture(graphicsBackgroundToken(upright)));
    const auto verticalBackground = [&](auto change) {
        store().update("A.v", false, false, change);
        program->compositeJob();
        program->makeVerticalJob(job);
        return state.pictures->picture(graphicsBackgroundToken(upright)).has_value();
    };
    EXPECT_FALSE(verticalBackground([](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::solid;
        s.background.colorHex = "#204080";
    })) << "a still background shows no video";
    const std::string other = driven.asset("other.mp4", 4);
    EXPECT_FALSE(verticalBackground([&](ShowSetGraphics& s) {
        s.background.kind = ShowBackgroundKind::loopVideo;
        s.background.assetID = other;
    })) << "another file's loop is not the main program's";
    EXPECT_TRUE(verticalBackground([&](ShowSetGraphics& s) { s.background.assetID = loop; }));
    EXPECT_TRUE(state.pictures->picture(graphicsBackgroundToken(main))) << "the main program keeps its own";

    // The output's rate thins the background player from its next play.
    program->providers().graphics->setProgramFPS(25);
    program->providers().graphics->syncPlayback("A", false);
    program->providers().graphics->syncPlayback("A", true);
    EXPECT_EQ(driven.engineFor(loop)->request.programFPS, 25);
}

TEST_F(GraphicsWiring, ARecordingOpensWithTheOpeningPackageAndHoldsUntilItsFirstPicture) {
    store().update("B", false, false, [&](ShowSetGraphics& s) { s.package = package(driven.asset("intro.mp4", 3)); });
    EXPECT_EQ(outputs().openingScene({"A", "B", "C"}), std::optional<std::string>("B"));
    auto plays = [&] { return std::count(driven.plays.begin(), driven.plays.end(), "intro.mp4"); };

    outputs().holdFiles(4);
    outputs().playPackage("B");
    driven.advance(0.5);
    EXPECT_EQ(plays(), 0) << "the package waits for the record path, however long it takes to start";
    EXPECT_TRUE(outputs().filesHeld(driven.clock));
    program->wire();
    ASSERT_TRUE(program->dualProgram() && program->dualProgram()->filesHeld);
    EXPECT_TRUE(program->dualProgram()->filesHeld(driven.clock)) << "the vertical recording asks the same hold";
    driven.advance(0);
    ASSERT_EQ(plays(), 1) << "the record path's first frame starts it";
    EXPECT_TRUE(outputs().filesHeld(driven.clock)) << "no picture of the package yet";
    driven.engineFor("intro.mp4")->sink.picture(PixelBuffer::create(16, 16, PixelFormat::bgra));
    // A frame drawn before the program took the package's picture stays out however late it
    // reaches the file; the first one drawn after lets the frames through.
    const double drawnBefore = driven.clock;
    driven.advance(0.5);
    EXPECT_TRUE(outputs().filesHeld(drawnBefore)) << "the program has not taken the picture yet";
    driven.advance(0.2);
    EXPECT_TRUE(outputs().filesHeld(drawnBefore)) << "nor has it later";
    state.setActiveSetID("B");
    program->compositeJob();
    ASSERT_TRUE(state.pictures->picture(graphicsBackgroundToken(FrameBus::Channel::main))) << "the program takes it";
    EXPECT_TRUE(outputs().filesHeld(drawnBefore));
    EXPECT_TRUE(program->dualProgram()->filesHeld(drawnBefore));
    driven.advance(0.04);
    EXPECT_FALSE(outputs().filesHeld(driven.clock)) << "a frame drawn with it opens the file";
    EXPECT_FALSE(outputs().filesHeld(drawnBefore)) << "the hold is over";
    state.setActiveSetID("A");
    driven.advance(5);
    EXPECT_EQ(plays(), 1);

    // A record path that never asks still opens the show when the hold runs out; a recording
    // that failed to start opens nothing.
    outputs().holdFiles(4);
    outputs().playPackage("B");
    driven.advance(4.1);
    EXPECT_EQ(plays(), 2);
    EXPECT_TRUE(outputs().filesHeld(driven.clock)) << "the frames that come now wait for its first picture";
    driven.advance(4);
    EXPECT_FALSE(outputs().filesHeld(driven.clock)) << "the hold never outlasts its limit";
    outputs().holdFiles(4);
    outputs().playPackage("B");
    outputs().releaseFiles();
    EXPECT_FALSE(outputs().filesHeld(driven.clock));
    driven.advance(5);
    EXPECT_EQ(plays(), 2);
    // Without a hold (another output already runs) the package starts at once.
    outputs().playPackage("B");
    EXPECT_EQ(plays(), 3);
}

TEST_F(GraphicsWiring, APackageEndTakesTheNextSceneWithoutAPackage) {
    std::vector<std::string>& taken = scenes->used;
    store().update("A", false, false, [&](ShowSetGraphics& s) { s.package = package(driven.asset("a.mp4", 2)); });
    store().update("B", false, false, [&](ShowSetGraphics& s) { s.package = package(driven.asset("b.mp4", 2)); });

    struct Case {
        std::string active, next;
        bool cHasPackage;
        std::vector<std::string> expected;
    } cases[] = {
        {"A", "", false, {"C"}},
        {"A", "", true, {}},           // every other scene has a package: A stays
        {"A", "gone", false, {"C"}},   // a deleted next scene falls back
        {"A", "B", true, {"B"}},       // a named next scene is taken even with its package
        {"C", "", false, {}},          // A is no longer on air
    };
    for (const Case& c : cases) {
        taken.clear();
        state.setActiveSetID(c.active);
        store().update("C", false, false, [&](ShowSetGraphics& s) {
            if (c.cHasPackage) s.package = package(driven.asset("c.mp4", 2));
            else s.package.reset();
        });
        store().update("A", false, false, [&](ShowSetGraphics& s) { s.package->nextSetID = c.next; });
        store().restartPackage("A");
        driven.end("a.mp4");
        driven.advance(3);
        EXPECT_EQ(taken, c.expected) << c.active << " next " << c.next << " c package " << c.cHasPackage;
        store().stopPackage();
    }
    // With no scene take wired the end changes nothing and does not fail.
    program->providers().scenes = ProgramProviders::missing<ProgramScenes>();
    state.setActiveSetID("A");
    store().restartPackage("A");
    driven.end("a.mp4");
    driven.advance(3);
    EXPECT_EQ(state.activeID, "A");
}

// A layer shown from the phone, or a scene duplicated, just before the studio quits: its save,
// still waiting out its quiet time, is written when the studio shuts down, not lost.
TEST_F(GraphicsWiring, AnEditWaitingToBeSavedIsWrittenWhenTheStudioShutsDown) {
    store().update("A", true, true, [](ShowSetGraphics& s) { s.overlays = {plain("t", "Late news")}; });
    store().copySet("A", "B");
    GraphicsPlayoutWiring::shutdown(store());
    const auto stored = driven.defaults->object(ShowGraphicsStore::documentKey);
    ASSERT_TRUE(stored && stored->is_string()) << "nothing was saved";
    const auto read = ShowGraphicsCodec::readDocument(stored->get<std::string>());
    ASSERT_TRUE(read.isClean());
    ASSERT_EQ(read.sets.size(), 2u);
    EXPECT_EQ(read.sets.at("B").overlays.at(0).title, "Late news");
}

// The background's and the jingle's blocks of the same moment sound together, not one after
// the other.
TEST_F(GraphicsWiring, PlayerSoundGoesToTheEffectsBus) {
    ASSERT_TRUE(store().programSound);
    store().programSound->heard(0, std::vector<float>(960, 0.2f), 48000);
    store().programSound->heard(2, std::vector<float>(960, 0.1f), 48000);
    EXPECT_EQ(desk->queuedSamples(KorvessaAudioBus::effects), 960u);
    EXPECT_EQ(desk->queuedSamples(KorvessaAudioBus::media), 0u);
}

TEST(GraphicsLevel, TheLoudestBusDrivesMotion) {
    EXPECT_FALSE(GraphicsPlayoutWiring::loudest({}));
    EXPECT_FLOAT_EQ(*GraphicsPlayoutWiring::loudest({{KorvessaAudioBus::mic, 0.2f}, {KorvessaAudioBus::media, 0.7f}}), 0.7f);
}

} // namespace
} // namespace korvessa::test

namespace korvessa::test {
namespace {

// The studio's rasteriser gives the store its emphasis pictures: a ring layer gets its ring
// draw and a glow layer its glow draw during their bursts.
TEST_F(GraphicsWiring, RingAndGlowEmphasisDrawBesideTheirLayers) {
    auto ringed = plain("ringed", "Ring");
    ringed.emphasis = ShowEmphasis::ring;
    ringed.emphasisEvery = 3;
    auto glowing = plain("glowing", "Glow");
    glowing.emphasis = ShowEmphasis::glow;
    glowing.emphasisEvery = 3;
    glowing.norm = {0.5, 0.5, 0.3, 0.2};
    store().update("A", false, false, [&](ShowSetGraphics& s) { s.overlays = {ringed, glowing}; });
    std::set<std::string> keys;
    for (int i = 0; i < 180; ++i) {
        for (const ShowOverlayDraw& draw : program->compositeJob().overlays)
            if (!draw.image.isNull()) keys.insert(draw.key);
        driven.advance(1.0 / 30);
    }
    EXPECT_TRUE(keys.count("ringed#ring"));
    EXPECT_TRUE(keys.count("glowing#glow"));
}

TEST_F(GraphicsWiring, LayersDrawnOnTheWorkerLookAsTheyDoDrawnOnTheMainThread) {
    // A title that slides in, a boxed lower third and a clock, drawn by the studio's rasteriser.
    const auto layers = [](const std::string& prefix) {
        auto title = ShowGraphic::make(prefix + "title", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "Evening News");
        title.animation = ShowGraphicMotion::slide;
        title.motionSeconds = 0.3;
        auto third = plain(prefix + "third", "Anna Berg, Correspondent");
        third.textLook.box = ShowTextBox::solid;
        third.norm = {0.05, 0.7, 0.45, 0.15};
        return std::vector<ShowGraphic> {title, third};
    };
    // Frames until every layer is drawn and settled; the worker draws in real time meanwhile.
    const auto settled = [&](const std::string& prefix) {
        std::map<std::string, QImage> pictures;
        for (int i = 0; i < 600 && pictures.size() < 2; ++i) {
            driven.advance(1.0 / 30);
            pictures.clear();
            for (const ShowOverlayDraw& draw : program->compositeJob().overlays)
                if (draw.key.starts_with(prefix) && draw.alpha >= 0.999 && !draw.image.isNull())
                    pictures[draw.key.substr(prefix.size())] = draw.image;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pictures;
    };
    store().update("A", false, false, [&](ShowSetGraphics& s) { s.overlays = layers("main."); });
    const auto onMain = settled("main.");
    ASSERT_EQ(onMain.size(), 2u);

    store().drawLayersAhead(true);
    store().update("A", false, false, [&](ShowSetGraphics& s) { s.overlays = layers("ahead."); });
    const auto ahead = settled("ahead.");
    ASSERT_EQ(ahead.size(), 2u);
    for (const auto& [key, picture] : onMain) {
        SCOPED_TRACE(key);
        const QImage& other = ahead.at(key);
        ASSERT_EQ(other.size(), picture.size());
        int worst = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb a = picture.pixel(x, y), b = other.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                                  std::abs(qAlpha(a) - qAlpha(b))});
            }
        EXPECT_LE(worst, 2);
    }
}

} // namespace
} // namespace korvessa::test
