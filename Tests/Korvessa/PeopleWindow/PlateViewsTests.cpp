// The nameplate views on a real X display, drawing through the real graphics store and layer
// rasteriser: the painter's part map, the preview's selecting, dragging, snapping, scaling,
// nudging and Delete, the player's runs and loops, the design tiles, and the people window's
// preview gestures (stored at once, one undo step each) and tile thumbnails.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "../../KorvessaCore/Graphics/StoreFixture.hpp"
#include "Korvessa/PeopleWindow/PeopleDesk.hpp"
#include "Korvessa/PeopleWindow/PlatePlayer.hpp"
#include "Korvessa/PeopleWindow/PlatePreview.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/PlatePaint.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "Support/QtApplication.hpp"
#include "Support/XvfbServer.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtTestWait.hpp"

using namespace korvessa;

namespace {

const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

struct Plates {
    test::DrivenStore graphics;
    PeopleStore people {PeopleStore::Options {graphics.defaults.get(), graphics.dir / "aside"}};
    SceneNameplates nameplates {*graphics.store, people};
    Plates() {
        test::ensureApplication();
        ShowGraphicRaster::attach(*graphics.store);
        PlatePaint::setNameplates(&nameplates);
    }
    ~Plates() {
        PlatePaint::setNameplates(nullptr);
        ShowTextFitting::setMeasure({});
    }
};

Person ada(bool qr = false) {
    Person p("ada");
    p.name = "Ada Lovelace";
    p.title = "Host";
    if (qr) {
        p.website = "example.org";
        p.showQR = true;
    }
    return p;
}

// Bright pixels (a nameplate's white text) inside a rectangle of a picture.
int bright(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y)
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) ++n;
        }
    return n;
}

void moveMouse(QWidget* w, QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &e);
}

struct Preview {
    Plates plates;
    PlatePreview view;
    std::vector<Person> changes;
    std::vector<Person> gestures;
    Connections links;
    explicit Preview(const Person& p) {
        view.resize(700, 360);  // a 640 by 360 frame, 30 points in
        view.setPerson(p);
        links += view.onChange.connect([this](const Person& q) { changes.push_back(q); });
        links += view.onGestureEnd.connect([this](const Person& before) { gestures.push_back(before); });
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.repaint();
    }
    QRectF part(const std::string& name) {
        view.repaint();
        const QRectF* r = PlatePaint::find(view.parts(), name);
        return r ? *r : QRectF();
    }
    PartTweak tweak(const std::string& name) { return view.person().tweaks.at(Person::tweakKey(name, view.group(), view.tall())); }
};

} // namespace

TEST(PlatePaint, SamplesFramesAndLoopPauses) {
    Person blank("b");
    blank.name = "  \n ";
    EXPECT_EQ(PlatePaint::sampled(blank).name, L10n::t("nameplate.sample.name"));
    EXPECT_EQ(PlatePaint::sampled(blank).title, L10n::t("nameplate.sample.title"));
    Person roleOnly("r");
    roleOnly.title = "Guest";
    EXPECT_EQ(PlatePaint::sampled(roleOnly), roleOnly);

    struct Fit {
        QRectF bounds;
        bool tall;
        QRectF frame;
    };
    for (const auto& c : std::vector<Fit> {
             {{0, 0, 400, 100}, false, {111.1111, 0, 177.7778, 100}},  // wider than 16:9: as high as the bounds
             {{0, 0, 320, 400}, false, {0, 110, 320, 180}},
             {{0, 0, 320, 180}, true, {109.375, 0, 101.25, 180}},  // a tall frame in a wide view
         }) {
        QRectF f = PlatePaint::fitted(c.bounds, c.tall);
        EXPECT_NEAR(f.x(), c.frame.x(), 1e-3);
        EXPECT_NEAR(f.y(), c.frame.y(), 1e-3);
        EXPECT_NEAR(f.width(), c.frame.width(), 1e-3);
        EXPECT_NEAR(f.height(), c.frame.height(), 1e-3);
    }
    for (auto [gap, pause] : std::vector<std::pair<double, double>> {{0, 0.9}, {0.04, 0.9}, {2.5, 2.5}, {10, 4}})
        EXPECT_DOUBLE_EQ(PlatePlayer::loopPause(gap), pause) << gap;
}

TEST(PlatePaint, TextLinesMergeIntoOnePartAndPicturesLandWhereTheCanvasHasThem) {
    Plates plates;
    const Person person = ada(true);
    auto pictures = plates.nameplates.nameplatePictures(person, Size {1280, 720}, "p");
    const auto texts = std::count_if(pictures.begin(), pictures.end(), [](auto& p) { return p.part == "text"; });
    ASSERT_GE(texts, 2) << "a name and a title";
    QImage image(700, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QRectF rect(30, 20, 640, 360);
    auto parts = PlatePaint::paint(painter, person, rect, false, "p");
    painter.end();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first, "text");
    EXPECT_EQ(parts[1].first, "qr");
    QRectF expected;
    for (const auto& p : pictures)
        if (p.part == "text")  // canvas y up, view y down, half size
            expected = expected.united(QRectF(30 + p.rect.x / 2, 20 + 360 - (p.rect.y + p.rect.height) / 2, p.rect.width / 2, p.rect.height / 2));
    EXPECT_NEAR(parts[0].second.top(), expected.top(), 1e-6);
    EXPECT_NEAR(parts[0].second.bottom(), expected.bottom(), 1e-6);
    EXPECT_NEAR(parts[0].second.left(), expected.left(), 1e-6);
    EXPECT_GT(parts[0].second.center().y(), rect.center().y()) << "a lower third is drawn in the lower half";
    EXPECT_GT(bright(image, parts[0].second.toAlignedRect()), 50);
    EXPECT_EQ(bright(image, QRect(0, 0, 700, 20)), 0) << "nothing outside the rectangle";
}

TEST(PlatePreview, AClickSelectsTheSmallestPartWithinThreePoints) {
    Preview p(ada(true));
    const QRectF text = p.part("text"), qr = p.part("qr");
    ASSERT_FALSE(text.isEmpty());
    ASSERT_FALSE(qr.isEmpty());
    EXPECT_EQ(p.view.partAt(QPointF(text.left() - 2.5, text.center().y())), "text");
    EXPECT_EQ(p.view.partAt(QPointF(text.left() - 3.5, text.center().y())), std::nullopt);
    // The QR code moved over the text (freely, Ctrl held) is still picked there.
    QTest::mousePress(&p.view, Qt::LeftButton, {}, qr.center().toPoint());
    moveMouse(&p.view, text.center(), Qt::ControlModifier);
    QTest::mouseRelease(&p.view, Qt::LeftButton, {}, text.center().toPoint());
    const QRectF over = p.part("qr");
    ASSERT_TRUE(text.intersects(over));
    QTest::mouseClick(&p.view, Qt::LeftButton, {}, QPoint(10, 10));  // outside the frame: deselects
    EXPECT_EQ(p.view.selected(), std::nullopt);
    QTest::mouseClick(&p.view, Qt::LeftButton, {}, over.center().toPoint());
    EXPECT_EQ(p.view.selected(), "qr");
}

TEST(PlatePreview, DraggingMovesThePartStoresItsCentreAndSnapsWithGuides) {
    Person short_("s");
    short_.name = "Ada";
    short_.title = "Host";
    Preview p(short_);
    const QRectF text = p.part("text");
    const QRectF frame = p.view.frameRect();
    ASSERT_EQ(frame, QRectF(30, 0, 640, 360));
    // Positions below are chosen so that only the named edge comes near a frame line.
    auto clear = [&](QPointF topLeft, bool skipLeft) {
        const QRectF r(topLeft, text.size());
        for (double x : {r.left(), r.center().x(), r.right()})
            for (double line : {frame.left(), frame.center().x(), frame.right()})
                if (!(skipLeft && x == r.left()) && std::abs(x - line) <= 8) return false;
        for (double y : {r.top(), r.center().y(), r.bottom()})
            for (double line : {frame.top(), frame.center().y(), frame.bottom()})
                if (std::abs(y - line) <= 8) return false;
        return true;
    };
    auto spot = [&](double x, bool skipLeft) {
        for (double y = 10; y < 300; y += 5)
            if (clear({x, y}, skipLeft)) return y;
        return -1.0;
    };
    double freeX = 60;
    while (freeX < 400 && spot(freeX, false) < 0) freeX += 5;
    const QPointF open(freeX, spot(freeX, false));
    const QPointF edge(frame.left() + 4, spot(frame.left() + 4, true));
    ASSERT_GE(open.y(), 0);
    ASSERT_GE(edge.y(), 0);
    const QPointF down = text.center();
    QTest::mousePress(&p.view, Qt::LeftButton, {}, down.toPoint());
    ASSERT_EQ(p.view.selected(), "text");
    const QPointF downAt = down.toPoint();

    struct Step {
        const char* what;
        QPointF to;  // the part's wanted left and top
        Qt::KeyboardModifiers mods;
        QPointF landed;  // where its left and top end
        bool guides;
    };
    const double midX = frame.center().x() - text.width() / 2, midY = frame.center().y() - text.height() / 2;
    for (const auto& s : std::vector<Step> {
             {"free", open, Qt::NoModifier, open, false},
             {"near the left edge", edge, Qt::NoModifier, {frame.left(), edge.y()}, true},
             {"near it with Ctrl", edge, Qt::ControlModifier, edge, false},
             {"past the edges", {-50, 500}, Qt::ControlModifier, {frame.left(), frame.bottom() - text.height()}, false},
             {"near the centre", {midX + 5, midY - 5}, Qt::NoModifier, {midX, midY}, true},
         }) {
        moveMouse(&p.view, downAt + (s.to - text.topLeft()), s.mods);
        const QRectF now = p.part("text");
        EXPECT_NEAR(now.left(), s.landed.x(), 1.0) << s.what;
        EXPECT_NEAR(now.top(), s.landed.y(), 1.0) << s.what;
        EXPECT_EQ(!p.view.guideLines().empty(), s.guides) << s.what;
        const PartTweak t = p.tweak("text");
        EXPECT_NEAR(*t.cx, (now.center().x() - frame.left()) / frame.width(), 0.01) << s.what;
        EXPECT_NEAR(*t.cy, (frame.bottom() - now.center().y()) / frame.height(), 0.01) << s.what;
        EXPECT_EQ(t.scale, 1) << s.what;
    }
    // Centre on the frame's centre: a vertical and a horizontal guide, each with its two marks.
    const auto& lines = p.view.guideLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& g) { return g.vertical && std::abs(g.position - frame.center().x()) < 1e-6; }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& g) { return !g.vertical && std::abs(g.position - frame.center().y()) < 1e-6; }));
    EXPECT_EQ(p.view.guideMarks().size(), 4u);
    const auto steps = p.changes.size();
    EXPECT_EQ(steps, 5u) << "every drag step is handed on";
    EXPECT_TRUE(p.gestures.empty());
    QTest::mouseRelease(&p.view, Qt::LeftButton, {}, downAt.toPoint());
    EXPECT_TRUE(p.view.guideLines().empty());
    EXPECT_EQ(p.changes.size(), steps) << "nothing is stored at release";
    ASSERT_EQ(p.gestures.size(), 1u);
    EXPECT_TRUE(p.gestures[0].tweaks.empty()) << "the person before the gesture";
    EXPECT_EQ(p.view.selected(), "text");
}

TEST(PlatePreview, ACornerHandleScalesBetweenTheFloorAndTheCeiling) {
    Preview p(ada());
    const QRectF text = p.part("text");
    QTest::mouseClick(&p.view, Qt::LeftButton, {}, text.center().toPoint());
    ASSERT_EQ(p.view.selected(), "text");
    // The top right handle; the bottom left corner stays.
    const QPoint handle = (text.topRight() + QPointF(-3, 3)).toPoint();
    QTest::mousePress(&p.view, Qt::LeftButton, {}, handle);
    ASSERT_TRUE(p.view.drag() && std::holds_alternative<PlatePreview::Scale>(*p.view.drag()));
    struct Case {
        QPointF to;
        double scale;
    };
    const QPointF anchor = text.bottomLeft();
    const double grow = 1.2;
    for (const auto& c : std::vector<Case> {
             {anchor + QPointF(text.width() * grow, -text.height() * grow), grow},
             {anchor + QPointF(2000, -2000), 3},  // the ceiling
             {anchor + QPointF(1, -1), 0.4},      // the floor, and a mouse at the anchor
         }) {
        moveMouse(&p.view, c.to);
        EXPECT_NEAR(p.tweak("text").scale, c.scale, 1e-6) << c.to.x();
    }
    QTest::mouseRelease(&p.view, Qt::LeftButton, {}, handle);
    EXPECT_EQ(p.gestures.size(), 1u);
}

TEST(PlatePreview, KeysNudgeInCanvasPixelsAndDeletePutsThePartBack) {
    Preview p(ada());
    const QRectF frame = p.view.frameRect();
    const double f = frame.width() / 1280;
    QTest::keyClick(&p.view, Qt::Key_Delete);  // nothing selected
    QTest::keyClick(&p.view, Qt::Key_Left);
    EXPECT_TRUE(p.changes.empty());
    QRectF text = p.part("text");
    const QRectF designed = text;
    QTest::mouseClick(&p.view, Qt::LeftButton, {}, text.center().toPoint());
    QTest::keyClick(&p.view, Qt::Key_Delete);  // no tweak to remove
    EXPECT_TRUE(p.changes.empty());

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QPointF by;  // view points
    };
    for (const auto& k : std::vector<Key> {{Qt::Key_Right, Qt::ShiftModifier, {10 * f, 0}},
                                          {Qt::Key_Up, Qt::NoModifier, {0, -f}},
                                          {Qt::Key_Down, Qt::ShiftModifier, {0, 10 * f}},
                                          {Qt::Key_Left, Qt::NoModifier, {-f, 0}}}) {
        text = p.part("text");
        QTest::keyClick(&p.view, k.key, k.mods);
        const PartTweak t = p.tweak("text");
        EXPECT_NEAR(*t.cx, (text.center().x() + k.by.x() - frame.left()) / frame.width(), 1e-9);
        EXPECT_NEAR(*t.cy, (frame.bottom() - text.center().y() - k.by.y()) / frame.height(), 1e-9);
    }
    EXPECT_EQ(p.gestures.size(), 4u) << "each press is a step";
    for (int i = 0; i < 200; ++i) QTest::keyClick(&p.view, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_NEAR(p.part("text").left(), frame.left(), 1.0) << "stops at the frame's edge";

    const auto before = p.changes.size();
    QTest::keyClick(&p.view, Qt::Key_Backspace);
    ASSERT_EQ(p.changes.size(), before + 1);
    EXPECT_TRUE(p.changes.back().tweaks.empty());
    EXPECT_EQ(p.part("text"), designed) << "back where the design places it";
}

TEST(PlatePreview, SwitchingOrientationOrGroupClearsTheSelection) {
    Preview p(ada());
    for (auto change : std::vector<std::function<void()>> {[&] { p.view.setTall(true); }, [&] { p.view.setGroup(NameplateGroup::slide); }}) {
        QTest::mouseClick(&p.view, Qt::LeftButton, {}, p.part("text").center().toPoint());
        ASSERT_EQ(p.view.selected(), "text");
        change();
        EXPECT_EQ(p.view.selected(), std::nullopt);
    }
    // Edits in the tall slide nameplate go under that group's tall key.
    const QRectF text = p.part("text");
    QTest::mouseClick(&p.view, Qt::LeftButton, {}, text.center().toPoint());
    QTest::keyClick(&p.view, Qt::Key_Up);
    ASSERT_EQ(p.view.person().tweaks.size(), 1u);
    EXPECT_EQ(p.view.person().tweaks.begin()->first, "v/slide:text");
}

TEST(PlatePlayer, RunsLoopsAfterThePauseAndStopsOnceWhenClosed) {
    Plates plates;
    double now = 100;
    PlatePlayer player(nullptr, [&] { return now; });
    Person person = ada();
    person.motion = ShowGraphicMotion::slide;
    person.gapSeconds = 2.5;
    player.person = person;
    std::vector<bool> states;
    const Connection playing = player.onPlayState.connect([&](bool on) { states.push_back(on); });
    player.resize(300, 300);
    player.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&player));
    EXPECT_TRUE(PlatePaint::moves(person.resolved(NameplateGroup::person, false), false, "x"));

    player.playStart = now;
    player.startPulse();
    player.startPulse();
    EXPECT_EQ(player.findChildren<QTimer*>().size(), 1) << "one pulse";
    const QImage early = player.grab().toImage();
    now += 0.45;
    const QImage entering = player.grab().toImage();
    EXPECT_NE(early, entering) << "the entrance moves";

    player.loops = true;
    now += 60;  // long past the run's end
    player.grab();
    EXPECT_DOUBLE_EQ(*player.playStart, now + 2.5) << "the next run waits for the pause";
    const QImage pausing = player.grab().toImage();
    EXPECT_GT(bright(pausing, pausing.rect()), 50) << "the finished nameplate stays during the pause";

    player.loops = false;
    now += 60;
    player.grab();
    ASSERT_TRUE(test::eventually([&] { return !player.playStart; }, std::chrono::milliseconds(20000), test::qtWaitBetween));
    EXPECT_EQ(states, std::vector<bool> {false});
    EXPECT_FALSE(player.pulsing());

    player.playStart = now;
    player.startPulse();
    player.hide();  // the window closes during a run
    player.show();
    player.hide();  // and while idle
    EXPECT_EQ(states, (std::vector<bool> {false, false}));
}

TEST(StyleTile, DrawsItsOwnDesignAndAClickPicks) {
    Plates plates;
    std::vector<NameplateTemplate> picks;
    StyleTile classic(NameplateTemplate::classic), news(NameplateTemplate::news);
    Connections picking;
    for (auto* tile : {&classic, &news}) {
        tile->person = ada();
        picking += tile->onPick.connect([&](NameplateTemplate t) { picks.push_back(t); });
    }
    classic.picked = true;
    const QImage a = classic.grab().toImage(), b = news.grab().toImage();
    EXPECT_EQ(a.size(), QSize(138, 100));
    EXPECT_GT(bright(b, QRect(0, 0, 138, 82)), 10) << "a nameplate in the picture area";
    EXPECT_NE(a.copy(4, 4, 130, 74), b.copy(4, 4, 130, 74)) << "each tile its own design";
    EXPECT_EQ(news.toolTip().toStdString(), L10n::t("nameplate.tpl.news"));
    news.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&news));
    QTest::mouseClick(&news, Qt::LeftButton);
    EXPECT_EQ(picks, std::vector<NameplateTemplate> {NameplateTemplate::news});
    EXPECT_FALSE(news.picked) << "the owner decides";
}

TEST(PeopleWindowPlates, ADragInThePreviewIsStoredAndUndoneInOneStepAndTilesShowThePerson) {
    Plates plates;
    PeopleDesk desk(plates.people);
    plates.people.add(ada());
    desk.present(std::nullopt, {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.window()));
    PlatePreview* preview = desk.preview();
    ASSERT_TRUE(test::eventually([&] { return !desk.tilesPending(); }, std::chrono::milliseconds(20000), test::qtWaitBetween));
    for (auto* tile : desk.tiles()) EXPECT_EQ(tile->person.name, "Ada Lovelace");
    StyleTile* news = desk.tiles()[static_cast<std::size_t>(NameplateTemplate::news)];
    const QImage thumb = news->grab().toImage();
    EXPECT_GT(bright(thumb, QRect(0, 0, 138, 82)), 10) << "a thumbnail, not a name";

    preview->repaint();
    const QRectF text = *PlatePaint::find(preview->parts(), "text");
    const QPoint from = text.center().toPoint();
    QTest::mousePress(preview, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i) moveMouse(preview, QPointF(from) + QPointF(10 * i, -6 * i), Qt::ControlModifier);
    QTest::mouseRelease(preview, Qt::LeftButton, {}, from + QPoint(40, -24));
    const auto stored = plates.people.person("ada")->tweaks;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored, preview->person().tweaks) << "the store has what the preview shows";
    EXPECT_EQ(desk.undoSteps(), 1u) << "one gesture, one step";

    QTest::keySequence(desk.window(), QKeySequence::Undo);
    EXPECT_TRUE(plates.people.person("ada")->tweaks.empty());
    EXPECT_TRUE(preview->person().tweaks.empty());
    EXPECT_EQ(desk.undoSteps(), 0u);
    QTest::keySequence(desk.window(), QKeySequence::Redo);
    EXPECT_EQ(plates.people.person("ada")->tweaks, stored);

    // Typing reaches the preview at once and the tiles once the edits pause.
    desk.fields().name->setFocus();
    desk.fields().name->selectAll();
    QTest::keyClicks(desk.fields().name, "Grace");
    EXPECT_EQ(preview->person().name, "Grace");
    EXPECT_TRUE(desk.tilesPending());
    EXPECT_EQ(news->person.name, "Ada Lovelace");
    ASSERT_TRUE(test::eventually([&] { return !desk.tilesPending(); }, std::chrono::milliseconds(20000), test::qtWaitBetween));
    EXPECT_EQ(news->person.name, "Grace");
    desk.window()->close();
}

TEST(PeopleWindowPlates, PlayIsOfferedOnlyForAMovingNameplate) {
    Plates plates;
    PeopleDesk desk(plates.people);
    Person still = ada();
    still.motion = ShowGraphicMotion::none;
    plates.people.add(still);
    desk.present(std::nullopt, {});
    EXPECT_FALSE(desk.playButton()->isEnabled());
    std::vector<bool> states;
    desk.fields().motion->setCurrentIndex(3);  // a motion: the player replays at once
    EXPECT_TRUE(desk.playButton()->isEnabled());
    EXPECT_TRUE(desk.player()->playStart);
    EXPECT_TRUE(desk.player()->pulsing());
    desk.window()->close();
    EXPECT_FALSE(desk.player()->playStart) << "closing the window stops the player";
    EXPECT_FALSE(desk.player()->pulsing());
}
