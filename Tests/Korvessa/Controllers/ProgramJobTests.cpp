// The job of a program frame: which pieces it carries with which crops, which still pictures,
// presenter spots, cards and guest pictures, and the vertical job derived from it.

#include "ProgramTestSupport.hpp"

#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"

#include <algorithm>
#include <set>

namespace korvessa::test {
namespace {

const Rect full {0, 0, 1, 1};

QImage picture(QColor colour, int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

PixelBuffer buffer() { return PixelBuffer::create(32, 32, PixelFormat::bgra); }
// Two buffers share their pixels.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b) { return a && b && a.plane(0).data() == b.plane(0).data(); }

class ProgramJob : public ProgramTest {
protected:
    void SetUp() override {
        // Every kind of source in one scene, two of a kind where the slot decides the crop.
        state.setContainerSets({{"set1", "Scene 1",
                       {box("A", {StageFill::camera("cam1")}), box("B", {StageFill::camera("cam2")}),
                        box("C", {StageFill::screen("scr1")}), box("D", {StageFill::screen("scr2")}),
                        box("E", {StageFill::slide()}), box("F", {StageFill::media()}), box("G", {StageFill::web()}),
                        box("H", {StageFill::guest("guest1"), StageFill::guest("guest2")}),
                        box("I", {StageFill::conference()})}}});
        CameraFraming::store(sharedScreenCrop, "korvessa.screen.crop");
        CameraFraming::store(webCrop, CameraFraming::webCropKey);
        CameraFraming::store(slideCrop, CameraFraming::slideCropKey);
        makeProgram();
        captureSlots->lookFn = [](const std::string& id) -> std::optional<ProgramWiring::CameraLook> {
            if (id == "cam1") return ProgramWiring::CameraLook {cam1Crop, 4.0 / 3.0};
            return std::nullopt;  // cam2 has no slot
        };
        captureSlots->zoomFn = [](const std::string& id) -> std::optional<Rect> {
            if (id == "scr1") return scr1Zoom;
            return std::nullopt;  // scr2 has no pane
        };
        media->zoomFn = [] { return std::optional<Rect>(mediaZoom); };
        decks->deckFn = [] { return std::optional<ProgramWiring::DeckState>({true, true, false, {1600, 900}}); };
        guests->guestsFn = [this] {
            return std::vector<ProgramGuest> {
                {"guest1", "", false, true, true, pinned, live, {640, 360}},
                {"guest2", "", true, false, true, {}, live, {640, 360}},
            };
        };
        program->placeOutput();
    }

    const LayoutPiece& pieceOf(const ShowJob& job, const StageFill& fill) {
        const auto found = std::find_if(job.pieces.begin(), job.pieces.end(), [&](const LayoutPiece& p) { return p.fill == fill; });
        EXPECT_NE(found, job.pieces.end()) << fill.token();
        return *found;
    }

    static constexpr Rect cam1Crop {0.1, 0.2, 0.5, 0.5};
    static constexpr Rect scr1Zoom {0.25, 0, 0.5, 1};
    static constexpr Rect mediaZoom {0, 0, 0.5, 0.5};
    const Rect sharedScreenCrop {0, 0.5, 0.5, 0.5};
    const Rect webCrop {0.5, 0.5, 0.5, 0.5};
    const Rect slideCrop {0.2, 0.2, 0.6, 0.6};
    PixelBuffer pinned = buffer(), live = buffer();
};

TEST_F(ProgramJob, CarriesEveryPieceWithTheCropItsSourceRuleGives) {
    const ShowJob job = program->compositeJob();
    struct Row {
        StageFill fill;
        Rect crop;
    };
    const Row rows[] = {
        {StageFill::camera("cam1"), cam1Crop},    // the slot's stage crop
        {StageFill::camera("cam2"), full},        // no such slot
        {StageFill::screen("scr1"), scr1Zoom},    // the slot pane's zoom
        {StageFill::screen("scr2"), sharedScreenCrop},  // no pane: the shared screen zoom
        {StageFill::slide(), slideCrop},
        {StageFill::media(), mediaZoom},          // the media deck's own zoom
        {StageFill::web(), webCrop},
        {StageFill::guest("guest1"), full},
        {StageFill::conference(), full},
    };
    EXPECT_EQ(job.pieces.size(), 10u);
    for (const Row& row : rows) EXPECT_EQ(pieceOf(job, row.fill).crop, row.crop) << row.fill.token();
    EXPECT_EQ(job.sceneKey, "set1|" + program->showLayout().id);
    EXPECT_DOUBLE_EQ(job.aspect, 1280.0 / 720.0);
    EXPECT_TRUE(program->webOnAir());
    EXPECT_TRUE(program->pptOnAir());
}

// A square series in a tall media box at the defaults (cropped to fill): the media learns the
// part of its picture the box shows, as the compositor frames it, so its overlay lies there.
class MediaOnAir : public ProgramTest {
protected:
    ShowJob gather(std::vector<ShowContainer> boxes) {
        state.setContainerSets({{"set1", "Scene 1", std::move(boxes)}});
        makeProgram();
        media->zoomFn = [] { return std::optional<Rect>(full); };
        media->pictureAspect = 1.0;
        program->placeOutput();
        media->shownParts.clear();
        return program->compositeJob();
    }
};

TEST_F(MediaOnAir, TheMediaLearnsThePartOfItsPictureATallBoxShows) {
    // 0.31640625 of a 16:9 program's width by its height: a 9:16 box.
    const ShowJob job = gather({box("F", {StageFill::media()}, 0.35, 0, 0.31640625, 1)});
    ASSERT_EQ(job.pieces.size(), 1u);
    EXPECT_FALSE(job.pieces[0].fit) << "the defaults crop to fill";
    ASSERT_FALSE(media->shownParts.empty());
    const Rect tall = media->shownParts.back();
    EXPECT_NEAR(tall.x, 0.21875, 0.002);
    EXPECT_NEAR(tall.width, 0.5625, 0.002);
    EXPECT_NEAR(tall.y, 0, 1e-9);
    EXPECT_NEAR(tall.height, 1, 1e-9);

    // Off air, the whole picture again.
    gather({box("A", {StageFill::camera("cam1")})});
    ASSERT_FALSE(media->shownParts.empty());
    EXPECT_EQ(media->shownParts.back(), full);
}

// A gathered frame names the guest slots it shows, so their placeholders are ready before the
// render queue asks for their pictures.
TEST_F(ProgramJob, AFrameNamesTheGuestSlotsItShows) {
    guests->shown.clear();
    program->compositeJob();
    const std::set<std::string> shown(guests->shown.begin(), guests->shown.end());
    EXPECT_EQ(shown, (std::set<std::string> {"guest1", "guest2"})) << "the two slots of box H, and no other";
}

TEST_F(ProgramJob, GuestsShowThePictureTheirRulesPick) {
    // A pinned still shows even while the guest is live; a hidden guest gives nothing.
    const auto views = guests->guests();
    EXPECT_TRUE(samePixels(views[0].shown(), pinned));
    EXPECT_FALSE(views[1].shown());
    ProgramGuest unpinned = views[0];
    unpinned.stillPinned = false;
    EXPECT_TRUE(samePixels(unpinned.shown(), live));
    unpinned.live = false;
    EXPECT_TRUE(samePixels(unpinned.shown(), pinned)) << "a guest not live shows its still";
}

TEST(PictureSourceTest, AStillIsConvertedOnceWhenPublished) {
    LatestPicture source;
    QImage still(64, 48, QImage::Format_RGB32);
    still.fill(Qt::blue);
    source.publish(still);
    const auto first = source.picture(), second = source.picture();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->buffer.format(), PixelFormat::bgra);
    EXPECT_EQ(first->buffer.plane(0).data(), second->buffer.plane(0).data()) << "the same pixels, not converted again";
    const std::uint8_t* p = first->buffer.plane(0).data();
    EXPECT_EQ(p[0], 255);  // blue, premultiplied BGRA
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
    source.publish(QImage());
    EXPECT_FALSE(source.picture()) << "a null picture clears";
}

TEST_F(ProgramJob, AWebPieceBecomesTheSitesCachedElement) {
    web->hostFn = [] { return std::string("example.org"); };
    web->cachedFn = [](const std::string& host) -> std::optional<std::string> {
        if (host == "example.org") return std::string("elem3");
        return std::nullopt;
    };
    web->scenesFn = [](const std::string& id) {
        return std::vector<WebElementScene> {{{0, 0, 1, 1}, {0, 0, 1, 1}, id, false}, {{0.5, 0, 0.5, 0.5}, {0, 0, 0.5, 1}, id, true}};
    };
    const ShowJob job = program->compositeJob();
    EXPECT_EQ(pieceOf(job, StageFill::elem("elem3")).crop, full);
    EXPECT_EQ(std::count_if(job.pieces.begin(), job.pieces.end(), [](const LayoutPiece& p) { return p.fill == StageFill::web(); }), 0);
    // The element's parts are regions of the page, each with its own picture's key.
    ASSERT_EQ(job.regions.count(StageFill::elem("elem3").token()), 1u);
    const std::vector<PictureRegion> want {{"web", {0, 0, 1, 1}, {0, 0, 1, 1}, "elem3"}, {"web", {0.5, 0, 0.5, 0.5}, {0, 0, 0.5, 1}, "elem3~1"}};
    EXPECT_EQ(job.regions.at(StageFill::elem("elem3").token()), want);
    web->scenesFn = {};
    EXPECT_TRUE(program->compositeJob().regions.at(StageFill::elem("elem3").token()).empty()) << "an element without parts shows nothing";
}

TEST_F(ProgramJob, PresenterSpotsFollowTheSelectedTabsKind) {
    struct Row {
        StageFill spot;
        int tab;  // index into the source tabs; -1 none
        bool shown;
    };
    const Row rows[] = {
        {StageFill::elem("elem1"), 3, true},  // a page element counts as the web page
        {StageFill::web(), 3, true},
        {StageFill::elem("elem1"), 2, false},  // the media tab
        {StageFill::camera("cam2"), 0, true},  // ids are not compared
        {StageFill::web(), -1, false},
    };
    for (const Row& row : rows) {
        state.setSourceTab(row.tab);
        web->pointer = ProgramPointer {row.spot, {0.5, 0.5}, {}};
        web->lens = ProgramLens {};
        web->lens->source = row.spot;
        const ShowJob job = program->compositeJob();
        EXPECT_EQ(job.pointer.has_value(), row.shown) << row.spot.token() << " tab " << row.tab;
        EXPECT_EQ(job.lens.has_value(), row.shown) << row.spot.token() << " tab " << row.tab;
    }
    state.setSourceTab(3);
    state.setPointerOn(false);
    EXPECT_FALSE(program->compositeJob().pointer);
}

// A lens or pointer on the page shows on its elements too; other sources share it only with
// themselves, and a kind without a description has no other pieces of its source.
TEST_F(ProgramJob, PresenterAidsOnThePageShowOnItsElements) {
    const struct {
        StageFill a, b;
        bool same;
    } cases[] = {
        {StageFill::camera("cam1"), StageFill::camera("cam1"), true},
        {StageFill::camera("cam1"), StageFill::camera("cam2"), false},
        {StageFill::screen("scr2"), StageFill::guest("scr2"), false},
        {StageFill::elem("elem1"), StageFill::elem("elem3"), true},
        {StageFill::elem("elem1"), StageFill::web(), true},
        {StageFill::web(), StageFill::elem("elem2"), true},
        {StageFill::web(), StageFill::conference(), false},
        {StageFill::conference(), StageFill::web(), false},
        {StageFill::conference(), StageFill::conference(), true},
        {StageFill::slide(), StageFill::slide(), true},
        {StageFill::media(), StageFill::conference(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(state.pictures->sameSource(c.a, c.b), c.same) << c.a.token() << " " << c.b.token();
    const PictureSources undescribed;
    EXPECT_FALSE(undescribed.sameSource(StageFill::web(), StageFill::elem("elem1")));
    EXPECT_TRUE(undescribed.sameSource(StageFill::elem("elem1"), StageFill::elem("elem1")));
}

TEST_F(ProgramJob, AJoinedMeetingOnAirIsKeptRendering) {
    program->compositeJob();
    EXPECT_EQ(web->meetingTracks, 0) << "no meeting joined";
    web->joined = true;
    program->compositeJob();
    EXPECT_EQ(web->meetingTracks, 1);
    auto boxes = state.sets[0].containers;
    boxes.pop_back();  // the conference's box
    program->setEditBoxes(boxes);
    program->syncAirFromLayout();
    program->compositeJob();
    EXPECT_EQ(web->meetingTracks, 1) << "the conference is off air";
}

TEST_F(ProgramJob, AwayCardReplacesTheCaptionCard) {
    bool& away = outputs->away;
    captions->lineFn = [] { return std::optional<ProgramCaptions::Line>({std::string("hello"), {}}); };
    Size cardSize;
    captions->cardFn = [&](Size size, const ProgramCaptions::Line&, double) {
        cardSize = size;
        return std::optional<CaptionPicture>(CaptionPicture {picture(Qt::white, 8, 8), {0, 0, 8, 8}});
    };
    EXPECT_TRUE(program->compositeJob().caption);
    EXPECT_EQ(cardSize, (Size {1280, 720}));  // the content area of the output
    away = true;
    const ShowJob job = program->compositeJob();
    EXPECT_FALSE(job.caption);
    EXPECT_FALSE(job.awayCard.isNull());
}

TEST_F(ProgramJob, EmptyGraphicsReachTheStageOnceAndTheVerticalJobFollowsTheLandscapeOne) {
    int stageCalls = 0;
    bool withGraphics = true;
    graphics->showFn = [&](const ProgramGraphics&) { ++stageCalls; };
    std::vector<std::pair<std::string, int>> asked;
    graphics->graphicsFn = [&](const std::string& setID, const std::vector<ShowContainer>&, Size, const Rect&, int channel) {
        asked.emplace_back(setID, channel);
        ProgramGraphics graphics;
        if (withGraphics) graphics.brand = picture(Qt::white, 4, 4);
        return std::optional<ProgramGraphics>(graphics);
    };
    program->compositeJob();
    program->compositeJob();
    EXPECT_EQ(stageCalls, 2);  // graphics on every job
    withGraphics = false;
    program->compositeJob();
    program->compositeJob();
    program->compositeJob();
    EXPECT_EQ(stageCalls, 3);  // the empty frame once

    // The vertical job: its own arrangement, key, aspect and graphics channel.
    program->dual()->setPreviewing(true);
    asked.clear();
    withGraphics = true;
    program->compositeJob();
    const ShowJob& vertical = program->verticalJob();
    EXPECT_DOUBLE_EQ(vertical.aspect, 0.5625);
    EXPECT_EQ(vertical.sceneKey, "set1.v|" + program->showLayout().id);
    EXPECT_EQ(vertical.pieces.size(), ShowContainers::pieces(program->activeVerticalBoxes()).size());
    EXPECT_EQ((std::vector<std::pair<std::string, int>> {{"set1", 0}, {"set1", 1}}), asked);
    graphics->hasFn = [](const std::string& id) { return id == "set1.v"; };
    asked.clear();
    program->compositeJob();
    EXPECT_EQ(asked.back(), (std::pair<std::string, int>("set1.v", 1)));
}

TEST_F(ProgramJob, SourceShapesFallBackToWidescreen) {
    struct Row {
        StageFill fill;
        double aspect;
    };
    decks->deckFn = [] { return std::optional<ProgramWiring::DeckState>({true, false, true, {1600, 900}}); };
    const Row rows[] = {
        {StageFill::camera("cam1"), 4.0 / 3.0 * 0.5 / 0.5},
        {StageFill::camera("cam9"), 16.0 / 9.0},
        {StageFill::screen("scr1"), 16.0 / 9.0},
        {StageFill::guest("guest1"), 640.0 / 360.0},
        {StageFill::guest("guest4"), 16.0 / 9.0},
        {StageFill::slide(), 4.0 / 3.0},  // a document page
        {StageFill::media(), 16.0 / 9.0},
        {StageFill::conference(), 16.0 / 9.0},
    };
    for (const Row& row : rows) EXPECT_DOUBLE_EQ(program->sourceAspect(row.fill), row.aspect) << row.fill.token();
    EXPECT_DOUBLE_EQ(ProgramRules::croppedAspect(0, {0, 0, 0.5, 1}), 16.0 / 9.0 / 2);  // not measured yet

    LayoutPiece own;
    own.fill = StageFill::camera("cam1");
    own.crop = {0.3, 0.3, 0.2, 0.2};
    own.keepsCrop = true;
    EXPECT_EQ(program->resolvedLook(own), own.crop);
    // The stage fits a piece by its source's shape through the crop, kept to a usable crop.
    EXPECT_DOUBLE_EQ(program->fitAspect(own), 4.0 / 3.0);
    LayoutPiece guest;
    guest.fill = StageFill::guest("guest1");
    EXPECT_DOUBLE_EQ(program->fitAspect(guest), 640.0 / 360.0);
}

} // namespace
} // namespace korvessa::test

namespace korvessa::test {
namespace {

TEST(ProgramProvidersTest, MissingConcernsAreNamedInOnePlaceAndAnswerNeutrally) {
    ProgramProviders providers;
    EXPECT_EQ(providers.missingConcerns(),
              (std::vector<std::string> {"decks", "media", "web", "graphics", "scenes", "guests", "phone", "captions", "tabs", "stage",
                                        "shell", "slots", "outputs", "editor"}));
    // The stand-ins answer as if the share had nothing to say.
    EXPECT_TRUE(providers.guests->guests().empty());
    EXPECT_FALSE(providers.phone->connected());
    EXPECT_FALSE(providers.captions->line());
    EXPECT_FALSE(providers.graphics->filesHeld(std::nullopt));
    EXPECT_EQ(providers.graphics->openingScene({"A"}), std::nullopt);
    EXPECT_TRUE(providers.scenes->sceneIDs().empty());
    // Without tabs every source shows and none waits.
    EXPECT_TRUE(providers.sourceTabs->sourceHasContent(StageFill::media()));
    EXPECT_FALSE(providers.sourceTabs->isWaiting(StageFill::media()));
    providers.scenes = std::make_shared<TestScenes>();
    providers.captions = std::make_shared<TestCaptions>();
    EXPECT_FALSE(providers.outputs->recording());
    EXPECT_EQ(providers.captureSlots->camera("cam1"), nullptr);
    providers.sourceTabs = std::make_shared<TestSourceTabs>();
    providers.outputs = std::make_shared<TestOutputs>();
    EXPECT_EQ(providers.missingConcerns(),
              (std::vector<std::string> {"decks", "media", "web", "graphics", "guests", "phone", "stage", "shell", "slots", "editor"}));
}

// A dropped source goes through the stage's scene commit when there is one; without it the
// program takes the edited boxes itself. Placing the output places the stage's host.
TEST_F(ProgramTest, TheStageTakesThePlacementAndTheSceneCommit) {
    for (const bool withStage : {true, false}) {
        SCOPED_TRACE(withStage);
        auto stage = std::make_shared<TestStage>();
        makeProgram();
        if (withStage) program->providers().stage = stage;
        program->containers() = {box("b1", {StageFill::camera("cam1"), StageFill::screen("scr1")})};
        program->syncAirFromLayout();
        program->placeOutput();
        program->dropFill(StageFill::screen("scr1"));
        EXPECT_EQ(program->containers().front().fills, std::vector<StageFill> {StageFill::camera("cam1")});
        if (withStage) {
            EXPECT_EQ(stage->placed, (std::vector<std::pair<int, int>> {{1280, 720}}));
            ASSERT_FALSE(stage->configured.empty());
            EXPECT_EQ(stage->commits, std::vector<bool> {true});
        } else {
            bool screenOnAir = false;
            for (const LayoutPiece& piece : program->airPieces()) screenOnAir = screenOnAir || piece.fill == StageFill::screen("scr1");
            EXPECT_FALSE(screenOnAir);
        }
    }
}

} // namespace
} // namespace korvessa::test
