// The store on a driven clock: saves, the damaged document, assets, scene switches with
// transitions, stingers and packages, the opening hold, jingles, countdowns and emphasis.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <QImage>

#include "StoreFixture.hpp"

using namespace korvessa;
using korvessa::test::DrivenStore;

namespace {

// An empty result stands both for a document that was never saved and for a stored value that is
// not a string, so the tests compare with "" to show that no save has happened yet.
std::string storedText(DrivenStore& d) {
    auto value = d.defaults->object(ShowGraphicsStore::documentKey);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The default colour FF0000 is what the tint check below relies on: it must come back as {1, 0,
// 0}. A test that needs a sound sets padID on the result.
ShowTransition transition(std::string style, bool onExit, double seconds = 1, std::string color = "FF0000") {
    ShowTransition t;
    t.style = ShowTransitionStyle(style);
    t.onExit = onExit;
    t.seconds = seconds;
    t.colorHex = std::move(color);
    return t;
}

} // namespace

TEST(GraphicsStore, EditsSaveOnceAfterQuietAndListenersFollowTheRules) {
    DrivenStore d;
    auto& store = *d.store;
    // Reading an unknown set gives a default one and must not create it, which is why hasGraphics
    // is asked again after the read.
    EXPECT_FALSE(store.hasGraphics("a"));
    EXPECT_EQ(store.graphics("a"), ShowSetGraphics {});
    EXPECT_FALSE(store.hasGraphics("a"));
    // Ten edits 0.1 s apart keep pushing the save back. The fixture's timers cannot be cancelled,
    // so a task scheduled by an early edit still runs when its time comes and must not write while
    // newer edits keep arriving.
    for (int i = 0; i < 10; ++i) {
        store.update("a", true, true, [&](ShowSetGraphics& s) { s.savedColors = {std::to_string(i)}; });
        d.advance(0.1);
        EXPECT_EQ(storedText(d), "") << "saved early at edit " << i;
    }
    // The last edit was 0.1 s ago, so this reaches 0.39 s of quiet and nothing may be stored. The
    // next 0.02 s takes it to 0.41 s, and the single save then holds only the last value, "9".
    d.advance(0.29);
    EXPECT_EQ(storedText(d), "");
    d.advance(0.02);
    auto read = ShowGraphicsCodec::readDocument(storedText(d));
    ASSERT_EQ(read.sets.size(), 1u);
    EXPECT_EQ(read.sets.at("a").savedColors, std::vector<std::string> {"9"});
    EXPECT_EQ(d.notified, 10);

    // With both flags false the edit is kept in memory, but it neither tells the listeners nor
    // schedules a save. The empty timer list below confirms the second half.
    store.update("b", false, false, [](ShowSetGraphics&) {});
    EXPECT_TRUE(store.hasGraphics("b"));
    EXPECT_EQ(d.notified, 10);
    // Copying a set onto itself and discarding an unknown one change nothing, so they must stay
    // silent and leave no timer behind.
    store.copySet("a", "a");
    store.discard("nothing");
    EXPECT_EQ(d.notified, 10);
    EXPECT_TRUE(d.timers.empty());
    // A real copy creates the target set and tells the listeners once, taking the count from 10 to
    // 11.
    store.copySet("a", "c");
    EXPECT_EQ(store.graphics("c"), store.graphics("a"));
    EXPECT_EQ(d.notified, 11);
}

TEST(GraphicsStore, AStoredTransitionIsCompiledBeforeTheNextSwitch) {
    DrivenStore d;
    auto& store = *d.store;
    std::vector<std::string> warmed;
    store.warmTransition = [&](const std::string& style) { warmed.push_back(style); };
    store.update("a", false, false, [](ShowSetGraphics& s) { s.savedColors = {"FFFFFF"}; });
    // A default transition has the style none, so storing it is an edit with nothing to compile.
    store.update("a", false, false, [](ShowSetGraphics& s) { s.transition = ShowTransition {}; });
    EXPECT_TRUE(warmed.empty()) << "no set or the style none has nothing to compile";
    // The callback gets the resolved style id, not the text that was passed in: "wipe" arrives as
    // gl_directionalwipe.
    store.update("a", false, false, [](ShowSetGraphics& s) { s.transition->style = ShowTransitionStyle("wipe"); });
    EXPECT_EQ(warmed, std::vector<std::string> {"gl_directionalwipe"});

    // Every style the stored sets use, once each, when the canvases are wired at launch.
    for (const char* id : {"b", "c"})
        store.update(id, false, false, [](ShowSetGraphics& s) {
            s.transition = ShowTransition {};
            s.transition->style = ShowTransitionStyle("iris");
        });
    // The two edits above may have warmed iris themselves. Clearing the list leaves only what the
    // launch pass asks for: one entry from set a, and one shared by b and c.
    warmed.clear();
    store.warmStoredTransitions();
    EXPECT_EQ(warmed, (std::vector<std::string> {"gl_directionalwipe", "iris"}));
}

// What a first drawing loads is prepared when a layer comes: new, with a new picture, font or
// kind; a moved or retyped layer, or another set's edit, prepares nothing.
TEST(GraphicsStore, NewLayersArePreparedBeforeTheyEnter) {
    DrivenStore d;
    auto& store = *d.store;
    struct Warming final : ShowGraphicsStore::LayerWarming {
        // The id and asset are joined into one string, so "third:" means no picture and
        // "third:logo.png" means the same layer with one. The box is kept apart for the size
        // check.
        void warm(const ShowGraphic& layer, Size box) override { asked.emplace_back(layer.id + ":" + layer.assetID, box); }
        std::vector<std::pair<std::string, Size>> asked;
    };
    const auto warming = std::make_shared<Warming>();
    store.layerWarming = warming;
    // This refers to the vector inside the shared object, so clearing it here also clears what the
    // store will append to next.
    auto& warmed = warming->asked;
    auto third = ShowGraphic::make("third", ShowGraphicKind::text, ShowWidgetKind::lowerThird, "News");
    third.norm = {0.1, 0.7, 0.5, 0.2};
    using Edit = std::function<void(ShowSetGraphics&)>;
    struct Case {
        const char* what;
        Edit edit;
        std::vector<std::string> warmed;
    };
    // The cases build on one another in the same set: "moved" needs the layer that the first case
    // added, and "removed" takes away the clock that the case before it pushed. They cannot be
    // reordered or run alone.
    const Case cases[] = {
        {"a new layer", [&](ShowSetGraphics& s) { s.overlays = {third}; }, {"third:"}},
        {"moved", [](ShowSetGraphics& s) { s.overlays[0].norm.x = 0.3; }, {}},
        {"retyped", [](ShowSetGraphics& s) { s.overlays[0].title = "Weather"; }, {}},
        {"a new font", [](ShowSetGraphics& s) { s.overlays[0].fontName = "Carlito"; }, {"third:"}},
        {"a picture", [](ShowSetGraphics& s) { s.overlays[0].assetID = "logo.png"; }, {"third:logo.png"}},
        {"a second layer", [&](ShowSetGraphics& s) {
             auto clock = ShowGraphic::make("clock", ShowGraphicKind::widget, ShowWidgetKind::clock);
             s.overlays.push_back(clock);
         }, {"clock:"}},
        {"removed", [](ShowSetGraphics& s) { s.overlays.pop_back(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        warmed.clear();
        store.update("a", false, false, c.edit);
        std::vector<std::string> ids;
        for (const auto& [id, box] : warmed) ids.push_back(id);
        EXPECT_EQ(ids, c.warmed);
    }
    // A font change is used because it is known from the cases above to prepare the layer again.
    // The box follows from the layer's norm: 0.5 of 1920 is 960 wide and 0.2 of 1080 is 216 high.
    warmed.clear();
    store.update("a", false, false, [](ShowSetGraphics& s) { s.overlays[0].fontName = "Caladea"; });
    ASSERT_EQ(warmed.size(), 1u);
    EXPECT_EQ(warmed[0].second, (Size {0.5 * 1920, 0.2 * 1080})) << "its size on a 1080p program";
    store.update("b", false, false, [&](ShowSetGraphics& s) { s.overlays = {third}; });
    // Every stored layer of every set at launch.
    warmed.clear();
    // Set a is back to one layer after the clock was removed, and b has one, which makes two. Both
    // have the id "third", so equal ids in different sets must not be merged.
    store.warmStoredLayers();
    EXPECT_EQ(warmed.size(), 2u);
}

TEST(GraphicsStore, DamagedDocumentKeepsReadableSetsAndItsAsideCopyOutlivesTheNextSave) {
    auto dir = korvessa::test::makeTempDir("damaged");
    // The defaults are made outside the fixture so that the damaged document is already there when
    // the store is constructed.
    auto defaults = std::make_shared<UserDefaults>(dir / "defaults.json", "");
    ShowSetGraphics good;
    good.savedColors = {"ABCDEF"};
    auto goodJSON = ShowGraphicsCodec::write(good);
    auto bad = goodJSON;
    // One layer without its widget is enough to lose the whole set: "bad" is reported as lost and
    // is not loaded with the layer left out.
    bad["overlays"].push_back({{"id", "x"}, {"kind", "text"}});  // no widget
    ShowGraphicsCodec::Json doc = {{"good", goodJSON}, {"bad", bad}};
    auto original = doc.dump();
    defaults->set(ShowGraphicsStore::documentKey, original);

    DrivenStore d(defaults);
    auto& store = *d.store;
    EXPECT_TRUE(store.hasGraphics("good"));
    EXPECT_FALSE(store.hasGraphics("bad"));
    ASSERT_TRUE(store.documentProblem());
    EXPECT_EQ(store.documentProblem()->lostSets, std::vector<std::string> {"bad"});
    EXPECT_FALSE(store.documentProblem()->message().empty());
    // The path is copied because the later checks need it after another save. The copy must match
    // the original text byte for byte, including the set that could not be read.
    auto aside = store.documentProblem()->keptAside;
    ASSERT_FALSE(aside.empty());
    std::stringstream kept;
    kept << std::ifstream(aside).rdbuf();
    EXPECT_EQ(kept.str(), original);

    // This save replaces the stored document with the two readable sets, good and new. From then
    // on the aside copy is the only place that still holds "bad", so it must survive unchanged.
    store.update("new", true, true, [](ShowSetGraphics&) {});
    d.advance(0.5);
    auto read = ShowGraphicsCodec::readDocument(storedText(d));
    EXPECT_TRUE(read.isClean());
    EXPECT_EQ(read.sets.size(), 2u);
    ASSERT_TRUE(std::filesystem::exists(aside));
    std::stringstream after;
    after << std::ifstream(aside).rdbuf();
    EXPECT_EQ(after.str(), original);
}

TEST(GraphicsStore, FailedSavesAreReportedAndImportsReload) {
    DrivenStore d;
    auto& store = *d.store;
    store.update("a", false, false, [](ShowSetGraphics& s) { s.savedColors = {"111111"}; });
    // An explicit save writes at once, without the quiet period, and gives the text that the
    // failed save below must leave untouched.
    ASSERT_TRUE(store.save());
    auto before = storedText(d);
    int failures = 0;
    const Connection failing = store.onSaveFailed.connect([&](const ShowGraphicsError& e) {
        ++failures;
        EXPECT_EQ(e.code, ShowGraphicsError::Code::notFinite);
    });
    // JSON cannot express NaN, so the write has to be refused as a whole. The edit stays in
    // memory, the error handler runs once and the earlier stored text remains.
    store.update("a", false, false, [](ShowSetGraphics& s) { s.background.intensity = std::nan(""); });
    EXPECT_FALSE(store.save());
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(storedText(d), before);

    // A settings import writes another document: the store takes it instead of saving over it.
    ShowSetGraphics imported;
    imported.savedColors = {"222222"};
    auto text = *ShowGraphicsCodec::writeDocument({{"imported", imported}});
    int heard = d.notified;
    // The change is handled on the main queue, so nothing is reloaded until it is drained. The
    // import replaces the sets and does not merge with them: "a" disappears along with its unsaved
    // NaN edit.
    d.defaults->set(ShowGraphicsStore::documentKey, text);
    DispatchQueue::main().drain();
    EXPECT_TRUE(store.hasGraphics("imported"));
    EXPECT_FALSE(store.hasGraphics("a"));
    EXPECT_GT(d.notified, heard);
    // Its own saves do not make it reload.
    store.update("imported", false, false, [](ShowSetGraphics& s) { s.savedColors = {"333333"}; });
    ASSERT_TRUE(store.save());
    // Draining gives a reload triggered by the store's own write the chance to run, so the check
    // would notice if it disturbed the set.
    DispatchQueue::main().drain();
    EXPECT_EQ(store.graphics("imported").savedColors, std::vector<std::string> {"333333"});
}

TEST(GraphicsStore, AssetsAreBareNamesAndAnAbsentOneIsFoundOnceTheFolderChanges) {
    DrivenStore d;
    auto& store = *d.store;
    // The file really exists one level above the graphics folder, so "../outside.png" is refused
    // because of its form and not because nothing is there.
    std::ofstream(d.dir / "outside.png") << "x";
    EXPECT_FALSE(store.fileURL("../outside.png"));
    EXPECT_FALSE(store.fileURL("/etc/passwd"));
    EXPECT_FALSE(store.fileURL(""));
    // This first lookup fails, and the file is then written without telling the store. A
    // remembered "absent" must not outlast that change.
    EXPECT_FALSE(store.fileURL("later.png"));
    d.asset("later.png");
    EXPECT_TRUE(store.fileURL("later.png"));

    std::ofstream(d.dir / "Clip.MOV") << "x";
    std::ofstream(d.dir / "noext") << "x";
    // Imported names get a lower-case extension, so Clip.MOV ends in .mov, and a source without
    // one gets .bin. A missing source gives no name at all.
    auto mov = store.importFile(d.dir / "Clip.MOV");
    auto bin = store.importFile(d.dir / "noext");
    ASSERT_TRUE(mov && bin);
    EXPECT_TRUE(mov->ends_with(".mov"));
    EXPECT_TRUE(bin->ends_with(".bin"));
    EXPECT_TRUE(store.fileExists(*mov));
    EXPECT_FALSE(store.importFile(d.dir / "missing.png"));

    // A known length can still be refused: 0.15 s is too short for a package. At the other end a
    // 30 s stinger is cut to 8 s.
    d.asset("short.mp4", 0.15);
    d.asset("long.mp4", 30);
    EXPECT_FALSE(store.packageDuration("short.mp4"));
    EXPECT_FALSE(store.packageDuration("gone.mp4"));
    EXPECT_EQ(store.stingerDuration("long.mp4"), 8);
}

TEST(GraphicsPlayout, TransitionsChooseArmClampAndTint) {
    ShowSetGraphics plain, enters, leaves, noneStyle;
    enters.transition = transition("iris", false);
    leaves.transition = transition("gl_Bounce", true);
    noneStyle.transition = transition("none", false);
    // The first argument is the set being left and the second the one being entered. An entry
    // transition wins over an exit one, an exit transition on the entered set is ignored, and an
    // entry style of none lets the exit transition through.
    EXPECT_EQ(ShowGraphicsStore::chooseTransition(leaves, plain)->style.id, "gl_Bounce");
    EXPECT_FALSE(ShowGraphicsStore::chooseTransition(plain, leaves));
    EXPECT_EQ(ShowGraphicsStore::chooseTransition(leaves, enters)->style.id, "iris");
    EXPECT_EQ(ShowGraphicsStore::chooseTransition(leaves, noneStyle)->style.id, "gl_Bounce");

    struct Tint {
        const char* text;
        std::array<float, 3> rgb;
    };
    const std::array<float, 3> fallback {31 / 255.f, 111 / 255.f, 235 / 255.f};
    // Empty or unreadable text falls back to the default blue, and # signs are stripped from both
    // ends, so "##00FF00##" is pure green.
    for (auto [text, rgb] : {Tint {"", fallback}, Tint {"zz", fallback}, Tint {"#FF0000", {1, 0, 0}}, Tint {"##00FF00##", {0, 1, 0}}})
        EXPECT_EQ(ShowGraphicsStore::tint(text), rgb) << text;

    DrivenStore d;
    auto& store = *d.store;
    std::vector<std::string> pads;
    const Connection sounding = store.onTransitionSound.connect([&](const std::string& pad) { pads.push_back(pad); });
    // An empty style arms nothing and plays no pad, even if a drawing follows. It does not use up
    // a generation either: the real transition below is still number 1.
    store.startTransition(transition("", false));
    EXPECT_FALSE(store.transitionDraw(true));
    EXPECT_TRUE(pads.empty());

    auto t = transition("iris", false, 10);
    t.padID = "whoosh";
    store.startTransition(t);
    EXPECT_EQ(pads, std::vector<std::string> {"whoosh"});
    // The pad sounded when the transition was armed, but its clock starts only with the first
    // transitionDraw(true). These 5 s of waiting therefore cost nothing and progress begins at 0.
    d.advance(5);
    EXPECT_FALSE(store.transitionDraw(false));  // armed, not started
    auto first = store.transitionDraw(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 1);
    EXPECT_EQ(first->progress, 0);
    EXPECT_EQ(first->tint, (std::array<float, 3> {1, 0, 0}));
    d.advance(2);
    // The requested 10 s were cut to 4 s, so 2 s after the start is exactly half way.
    EXPECT_FLOAT_EQ(store.transitionDraw(false)->progress, 0.5f);
    d.advance(2);
    EXPECT_FALSE(store.transitionDraw(false));  // clamped to 4 s
    // The lower limit: 0.1 s is raised to 0.3 s, so the transition still draws at 0.29 s and is
    // gone at 0.31 s.
    store.startTransition(transition("iris", false, 0.1));
    store.transitionDraw(true);
    d.advance(0.29);
    EXPECT_TRUE(store.transitionDraw(false));
    d.advance(0.02);
    EXPECT_FALSE(store.transitionDraw(false));
}

TEST(GraphicsPlayout, StingersChainAndSkipMissingFiles) {
    DrivenStore d;
    auto& store = *d.store;
    d.asset("out.mov", 1);
    d.asset("in.mov", 1);
    // The number beside the file name is the stinger's time, and it is used instead of the 1 s
    // media length. For the exit 0.2 s is raised to 0.4 s, while the entry keeps its 2 s.
    store.update("A", false, false, [](ShowSetGraphics& s) { s.stingerOut = {"out.mov", 0.2}; });
    store.update("B", false, false, [](ShowSetGraphics& s) { s.stingerIn = {"in.mov", 2}; });
    int heard = d.notified;

    // With the last argument false the switch starts no stinger, although both sets have one
    // ready.
    store.switchSet("A", "B", false);
    EXPECT_TRUE(d.plays.empty());

    store.switchSet("A", "B", true);
    EXPECT_EQ(d.plays, std::vector<std::string> {"out.mov"});
    EXPECT_DOUBLE_EQ(store.stingUntil(), d.clock + 0.4);
    EXPECT_TRUE(store.pendingEnter());
    // The end of the exit stinger starts the pending entry stinger. Listeners hear nothing at this
    // hand-over and are told once, when the whole chain is over and stingUntil is back to 0.
    d.end("out.mov");
    EXPECT_EQ(d.plays.back(), "in.mov");
    EXPECT_DOUBLE_EQ(store.stingUntil(), d.clock + 2);
    EXPECT_EQ(d.notified, heard);
    d.end("in.mov");
    EXPECT_EQ(store.stingUntil(), 0);
    EXPECT_EQ(d.notified, heard + 1);

    // The exit stinger's file is gone: the entry stinger plays at once.
    std::filesystem::remove(d.dir / "Graphics" / "out.mov");
    // The store has already used this file, so the test also tells it that the file is gone and
    // does not depend on when a remembered answer would expire.
    store.rememberAsset("out.mov", false);
    d.plays.clear();
    store.switchSet("A", "B", true);
    EXPECT_EQ(d.plays, std::vector<std::string> {"in.mov"});

    // A ready package takes the entry's place.
    store.update("B", false, false, [](ShowSetGraphics& s) { s.package = ShowPackage {}, s.package->duration = 3; });
    d.plays.clear();
    // in.mov still exists and played a moment ago, so the silence with either flag comes from the
    // package alone.
    store.replayStinger("B", true);
    EXPECT_TRUE(d.plays.empty());
    store.replayStinger("B", false);
    EXPECT_TRUE(d.plays.empty());
}

TEST(GraphicsPlayout, PackageEndsFollowTheirVideoTimerAndRole) {
    struct Case {
        double duration;
        double endAt;        // when the package ends
        bool videoEndsIt;    // the end of the 12 s video ends it
    };
    // Without a duration the package lasts as long as its 12 s video. A 20 s one outlives the
    // video and a 5 s one cuts it off. At 12.2 s the difference is small enough for the end of the
    // video to end the package, though packageLength still says 12.2.
    const Case cases[] = {{0, 12, true}, {20, 20, false}, {12.2, 12, true}, {5, 5, false}};
    for (const auto& c : cases) {
        DrivenStore d;
        auto& store = *d.store;
        d.asset("intro.mp4", 12);
        ShowPackage package;
        package.assetID = "intro.mp4";
        package.duration = c.duration;
        package.end = ShowPackageEnd::hold;
        store.update("S", false, false, [&](ShowSetGraphics& s) { s.package = package; });
        store.syncPlayback("S", true);
        ASSERT_TRUE(store.packagePlaying()) << c.duration;
        EXPECT_DOUBLE_EQ(store.packageLength(), c.duration > 0 ? c.duration : 12);
        // A timer that is shorter than the video has to pause the player too, otherwise the
        // picture would run on after the package has ended.
        if (c.endAt < 12) {
            d.advance(c.endAt + 0.01);
            EXPECT_FALSE(store.packagePlaying()) << c.duration;
            EXPECT_TRUE(d.engineFor("intro.mp4")->paused);
            continue;
        }
        d.advance(12);
        // The fake engine never ends by itself, so the test reports the end of the file. For the
        // 20 s case the package must still be playing after this.
        d.end("intro.mp4");
        EXPECT_EQ(store.packagePlaying(), !c.videoEndsIt) << c.duration;
        // This passes the planned end by 2.1 s: the 20 s package is checked 22.1 s after its
        // start. The set id stays because the package's end is hold.
        d.advance(c.endAt - 12 + 2.1);
        EXPECT_FALSE(store.packagePlaying()) << c.duration;
        EXPECT_EQ(store.packageSetID(), "S");  // holding
    }
}

TEST(GraphicsPlayout, PackagePadsScenesAndTheOpeningHold) {
    DrivenStore d;
    auto& store = *d.store;
    std::vector<std::string> events;
    Connections told;
    // The gain is logged in whole tenths, so "play music 10" means 1.0, which shows that the pad
    // volume of 1.7 was limited to 1.
    told += store.onPackageSound.connect([&](const std::string& pad, float gain) { events.push_back("play " + pad + " " + std::to_string(int(gain * 10))); });
    told += store.onPackageSoundStop.connect([&](const std::string& pad, bool force) { events.push_back(std::string(force ? "stop! " : "stop ") + pad); });
    told += store.onPackageEnded.connect([&](const std::string& set, const std::string& next) { events.push_back("ended " + set + ">" + next); });

    ShowPackage padOnly;
    padOnly.soundPadID = "music";
    padOnly.soundVolume = 1.7;
    padOnly.nextSetID = "B";
    store.update("A", false, false, [&](ShowSetGraphics& s) { s.package = padOnly; });
    ShowPackage other = padOnly;
    other.soundPadID = "drums";
    store.update("C", false, false, [&](ShowSetGraphics& s) { s.package = other; });
    store.update("E", false, false, [&](ShowSetGraphics& s) { s.package = ShowPackage {}; });

    // A package with neither a video nor a sound pad has nothing to play and never becomes
    // current.
    store.startPackage("E", ShowPackage {});
    EXPECT_FALSE(store.packageSetID());
    store.startPackage("A", padOnly);
    // Starting the current package again must not restart its sound, hence the single "play". With
    // no video and no duration set it has ended by 5.01 s, with a plain stop first and then the
    // notice that names the next set.
    store.startPackage("A", padOnly);  // already current
    d.advance(5.01);
    EXPECT_EQ(events, (std::vector<std::string> {"play music 10", "stop music", "ended A>B"}));
    events.clear();

    // Another set's package stops the sound pad of the one before.
    store.stopPackage();
    events.clear();
    store.startPackage("A", padOnly);
    store.startPackage("C", other);
    EXPECT_EQ(events, (std::vector<std::string> {"play music 10", "stop! music", "play drums 10"}));
    // Package C has run out by now, yet stopPackage still sends a forced stop for its pad.
    // Clearing the events first leaves only that one to compare.
    d.advance(10);
    events.clear();
    store.stopPackage();
    EXPECT_EQ(events, (std::vector<std::string> {"stop! drums"}));
    EXPECT_EQ(store.loop().volume(), 1);

    // E is skipped because its package is empty and "missing" because there is no such set. C wins
    // over A by its place in the list.
    EXPECT_EQ(store.openingSetID({"E", "missing", "C", "A"}), "C");

    // The hold: 4 s without a picture, or 0.08 s after the opening video's first picture.
    EXPECT_FALSE(store.filesHeld());
    store.armOpeningHold();
    EXPECT_TRUE(store.filesHeld());
    d.advance(4);
    EXPECT_FALSE(store.filesHeld());

    d.asset("open.mp4", 6);
    ShowPackage video;
    video.assetID = "open.mp4";
    store.update("V", false, false, [&](ShowSetGraphics& s) { s.package = video; });
    store.armOpeningHold();
    store.syncPlayback("V", true);
    EXPECT_TRUE(store.filesHeld());
    // The picture arrives without the clock moving, so the files are still held right after it.
    // The 0.1 s that follow are past the short delay but far below the 4 s limit.
    d.engineFor("open.mp4")->sink.picture(PixelBuffer::create(16, 16, PixelFormat::bgra));
    EXPECT_TRUE(store.filesHeld());
    d.advance(0.1);
    EXPECT_FALSE(store.filesHeld());
}

TEST(GraphicsPlayout, JinglesCountdownsAndEmphasis) {
    DrivenStore d;
    auto& store = *d.store;
    d.asset("blip.mov", 0.05);
    d.asset("jingle.mov", 3);
    // A 0.05 s file is too short to be played as a jingle. For one that is accepted the volume is
    // kept within 0 to 1, so 1.7 gives 1 and -0.2 gives 0.
    EXPECT_FALSE(store.playJingle(d.dir / "Graphics" / "blip.mov", 1));
    EXPECT_TRUE(store.playJingle(d.dir / "Graphics" / "jingle.mov", 1.7f));
    EXPECT_EQ(store.jinglePlayer().volume(), 1);
    EXPECT_TRUE(store.jingleOn());
    int heard = d.notified;
    d.end("jingle.mov");
    EXPECT_FALSE(store.jingleOn());
    EXPECT_EQ(d.notified, heard + 1);
    store.playJingle(d.dir / "Graphics" / "jingle.mov", -0.2f);
    EXPECT_EQ(store.jinglePlayer().volume(), 0);

    auto countdown = ShowGraphic::make("cd", ShowGraphicKind::widget, ShowWidgetKind::countdown);
    // The call with false must not start the count. Had it started at 90, the next line would give
    // 10 instead of 0. The first call with true fixes the start at 100, so 107.5 gives 7.5.
    EXPECT_EQ(store.countdownElapsed(countdown, 90, false), 0);
    EXPECT_EQ(store.countdownElapsed(countdown, 100, true), 0);
    EXPECT_EQ(store.countdownElapsed(countdown, 107.5, true), 7.5);
    auto clock = ShowGraphic::make("c", ShowGraphicKind::widget, ShowWidgetKind::clock);
    EXPECT_EQ(store.countdownElapsed(clock, 107.5, true), 0);

    using U = ShowCountdownUnit;
    const U units[] = {U::days, U::hours, U::minutes, U::seconds};
    // All zeros give no total. 400 days would be 34560000 s and are limited to 366 days, 31622400
    // s. A negative part counts as zero, so -1 day and 5 seconds make 5.
    const std::int64_t day[] = {1, 0, 0, 0}, zero[] = {0, 0, 0, 0}, many[] = {400, 0, 0, 0}, negative[] = {-1, 0, 0, 5};
    EXPECT_EQ(ShowGraphicsStore::countdownTotal(day, units), 86400);
    EXPECT_FALSE(ShowGraphicsStore::countdownTotal(zero, units));
    EXPECT_EQ(ShowGraphicsStore::countdownTotal(many, units), 31622400);
    EXPECT_EQ(ShowGraphicsStore::countdownTotal(negative, units), 5);

    auto pulse = ShowGraphic::make("p", ShowGraphicKind::text, ShowWidgetKind::lowerThird);
    pulse.emphasis = ShowEmphasis::pulse;
    pulse.emphasisEvery = 0;
    // The first motionState call records when the layer came on air, and the emphasis below is
    // timed from that moment.
    store.motionState(pulse, 0);  // on air from 0
    struct At {
        double t;
        std::optional<double> phase;
    };
    // A pulse starts at 1.3 s and lasts 1.1 s, so 1.85 is half way: 0.55 / 1.1. An interval of 0
    // is raised to 2.1 s, which puts the next start at 3.4, and 3.455 is then 0.055 / 1.1 = 0.05
    // into it.
    for (auto [t, phase] : {At {1.29, {}}, At {1.3, 0.0}, At {1.85, 0.5}, At {2.41, {}}, At {3.39, {}}, At {3.455, 0.05}}) {
        auto got = store.emphasisPhase(pulse, t, false);
        ASSERT_EQ(got.has_value(), phase.has_value()) << t;
        if (phase) {
            EXPECT_NEAR(*got, *phase, 1e-9) << t;
        }
    }
    // The interval runs from start to start: with 6 s the second pulse begins at 1.3 + 6 = 7.3,
    // and 3.4 falls into the pause.
    pulse.emphasisEvery = 6;
    EXPECT_FALSE(store.emphasisPhase(pulse, 3.4, false));
    EXPECT_TRUE(store.emphasisPhase(pulse, 7.3, false));
}

TEST(GraphicsTiming, EntrancesCyclesAndRehearsals) {
    DrivenStore d;
    auto& store = *d.store;
    auto layer = ShowGraphic::make("l", ShowGraphicKind::text, ShowWidgetKind::lowerThird);
    layer.animation = ShowGraphicMotion::slide;
    layer.motionDelay = 1;
    // The first call at 0 sets the start. The layer waits out its 1 s delay, is half way in 0.25 s
    // later and is fully in by 1.6 s.
    EXPECT_EQ(store.motionState(layer, 0), (MotionState {0, false, true}));
    EXPECT_EQ(store.motionState(layer, 1.25), (MotionState {0.5, false, false}));
    EXPECT_EQ(store.motionState(layer, 1.6).progress, 1);

    auto still = layer;
    still.id = "s";
    // Without an animation the delay has no effect either: the layer is complete at its first
    // moment and is not waiting.
    still.animation = ShowGraphicMotion::none;
    EXPECT_EQ(store.motionState(still, 0), (MotionState {1, false, false}));

    auto cycling = layer;
    // Each variant gets an id of its own so that a start time remembered for another layer cannot
    // shift its cycle.
    cycling.id = "c";
    cycling.motionDelay = 0;
    cycling.holdSeconds = 4;
    cycling.gapSeconds = 2;
    store.motionState(cycling, 0);
    struct At {
        double t;
        MotionState state;
    };
    // The hold of 4 s includes the entrance and the exit, so the layer is already half out at
    // 3.75. It is hidden from 4 to 6, and the next round is half way in at 6.25.
    for (auto [t, state] : {At {0.25, {0.5, false, false}}, At {2, {1, false, false}}, At {3.75, {0.5, true, false}},
                            At {5, {0, false, false}}, At {6.25, {0.5, false, false}}}) {
        auto got = store.motionState(cycling, t);
        EXPECT_NEAR(got.progress, state.progress, 1e-9) << t;
        EXPECT_EQ(got.exiting, state.exiting) << t;
    }
    auto shortHold = cycling;
    shortHold.id = "h";
    // The motion cannot take more than half of the hold: 1 s is cut to 0.3 s, so that entrance and
    // exit both fit into 0.6 s.
    shortHold.holdSeconds = 0.6;
    shortHold.motionSeconds = 1;
    store.motionState(shortHold, 0);
    EXPECT_NEAR(store.motionState(shortHold, 0.15).progress, 0.5, 1e-9);  // length 0.3 s
    auto once = cycling;
    once.id = "o";
    // A gap this small means that the layer shows once and stays away. If it repeated every 4.04
    // s, it would be visible again at 6.5.
    once.gapSeconds = 0.04;
    store.motionState(once, 0);
    EXPECT_TRUE(store.cycleVisible(once, 3.9));
    EXPECT_FALSE(store.cycleVisible(once, 6.5));

    auto rehearsed = ShowGraphic::make("r", ShowGraphicKind::text, ShowWidgetKind::lowerThird);
    rehearsed.emphasis = ShowEmphasis::pulse;
    // The rehearsal is a static calculation from the time since it began and needs no on-air
    // start. With the pulse it is over at about 4.6 s, after which there is no state.
    EXPECT_TRUE(ShowGraphicsStore::rehearsalState(rehearsed, 4.59));
    EXPECT_FALSE(ShowGraphicsStore::rehearsalState(rehearsed, 4.61));
    rehearsed.holdSeconds = 1;
    EXPECT_EQ(ShowGraphicsStore::rehearsalState(rehearsed, 0.7)->progress, 1);   // shown 0.3 s
    EXPECT_TRUE(ShowGraphicsStore::rehearsalState(rehearsed, 0.85)->exiting);

    ShowSetGraphics set;
    auto fresh = layer;
    fresh.id = "never";
    set.overlays = {fresh};
    // A layer the store has not yet been asked about counts as fading, since its entrance is still
    // to come.
    EXPECT_TRUE(store.overlayFading(set, 0));
}

TEST(GraphicsPlayout, TheSceneAfterAPackage) {
    DrivenStore d;
    auto& store = *d.store;
    store.update("B", false, false, [](ShowSetGraphics& s) { s.package = ShowPackage {}; });
    const std::vector<std::string> scenes {"A", "B", "C"};
    // B is passed over because it has a package of its own, so C follows. An unknown next scene
    // such as "deleted" falls back to the same search, while naming B outright is obeyed despite
    // its package.
    EXPECT_EQ(store.sceneAfterPackage(scenes, "A", "A", ""), "C");
    EXPECT_EQ(store.sceneAfterPackage(scenes, "A", "A", "deleted"), "C");
    EXPECT_EQ(store.sceneAfterPackage(scenes, "A", "A", "B"), "B");
    EXPECT_FALSE(store.sceneAfterPackage(scenes, "C", "A", ""));  // no longer on air
    // A lone scene is not its own successor. The same empty answer comes at the end of the test,
    // when both other scenes have packages.
    EXPECT_FALSE(store.sceneAfterPackage({"A"}, "A", "A", ""));
    store.update("C", false, false, [](ShowSetGraphics& s) { s.package = ShowPackage {}; });
    EXPECT_FALSE(store.sceneAfterPackage(scenes, "A", "A", ""));
}

TEST(GraphicsStore, PictureBackgroundsAreImportedAtTheCanvasSize) {
    DrivenStore d;
    auto& store = *d.store;
    // The 4:1 source does not match the 16:9 canvas, so the exact size check shows that the stored
    // picture fills the canvas size and is not merely scaled down in its own proportions.
    QImage wide(4000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(QString::fromStdString((d.dir / "wide.jpg").string())));
    auto id = store.importStill(d.dir / "wide.jpg", {1920, 1080});
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->ends_with(".png"));
    QImage stored(QString::fromStdString((d.dir / "Graphics" / *id).string()));
    EXPECT_EQ(stored.size(), QSize(1920, 1080));
    // A canvas of 1 by 1 is raised to 2 by 2, the smallest size checked here.
    auto tiny = store.importStill(d.dir / "wide.jpg", {1, 1});
    EXPECT_EQ(QImage(QString::fromStdString((d.dir / "Graphics" / *tiny).string())).size(), QSize(2, 2));
    EXPECT_EQ(store.stillImage(*id).width(), 1920);
}
