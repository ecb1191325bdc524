#include "Korvessa/Board/BoardPictures.hpp"
#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/ContainerCard.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/Board/MarginGuideOverlay.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/LooksPanel/CellLookPanel.hpp"
#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/XvfbServer.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;

namespace {

// The board draws on a real X display, as in the studio.
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

ShowContainer box(const std::string& id, Rect r, std::vector<StageFill> fills = {StageFill::camera("cam1")}) {
    ShowContainer b;
    b.id = id;
    b.setRect(r);
    b.fills = std::move(fills);
    return b;
}

struct Reports {
    int willEdit = 0, unfinished = 0, finished = 0;
    std::vector<ShowContainer> last;
};

[[nodiscard]] Connections record(SetColumn& column, Reports& reports) {
    Connections links;
    links += column.onWillEdit.connect([&](const auto&) { ++reports.willEdit; });
    links += column.onBoxes.connect([&](const std::vector<ShowContainer>& boxes, const std::string&, bool finished) {
        ++(finished ? reports.finished : reports.unfinished);
        reports.last = boxes;
    });
    return links;
}

// The studio's previews and air state as a test gives them; the rest as the board's defaults.
struct BoardQuestions final : ContainerBoard::Questions {
    std::function<std::optional<SourcePicture>(const StageFill&)> preview;
    std::function<bool(const StageFill&)> onAir;
    std::optional<SourcePicture> sourcePreview(const StageFill& f) const override { return preview ? preview(f) : std::nullopt; }
    bool sourceOnAir(const StageFill& f) const override { return onAir && onAir(f); }
};

// A card's questions with the names of a people directory.
struct CardQuestions final : ContainerCard::Questions {
    std::function<std::optional<std::string>(const std::string&)> names;
    std::function<bool(const StageFill&, const StageFill&)> same;
    std::optional<std::string> personName(const std::string& id) const override { return names ? names(id) : std::nullopt; }
    bool canArrange(const ContainerCard&, StackMove) const override { return true; }
    bool sameSource(const StageFill& a, const StageFill& b) const override { return same ? same(a, b) : a == b; }
};

// A column's questions with the sources it lists.
struct ColumnQuestions final : SetColumn::Questions {
    std::vector<StageFill> listed;
    std::vector<StageFill> listedSources() const override { return listed; }
    std::optional<SourcePicture> sourcePreview(const StageFill&) const override { return std::nullopt; }
    bool sameSource(const StageFill& a, const StageFill& b) const override { return a == b; }
    std::optional<std::string> personName(const std::string&) const override { return std::nullopt; }
};

std::shared_ptr<const QImage> picture(QColor colour) {
    auto image = std::make_shared<QImage>(64, 36, QImage::Format_ARGB32_Premultiplied);
    image->fill(colour);
    return image;
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// What a menu or button shows of a title: "&&" is an ampersand, a lone "&" marks a mnemonic.
std::string shownText(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) out += text[++i];
    }
    return out.toStdString();
}

} // namespace

// A real pointer drag on a card: one undo point, unfinished steps, one finished report; the box
// moves by the pointer's travel in scene fractions.
TEST(SceneColumn, CardDragReportsOneEdit) {
    test::ensureApplication();
    QWidget window;
    window.resize(400, 300);
    auto* column = new SetColumn("set1", &window);
    column->setGeometry(0, 0, 400, 300);
    column->boxes = {box("a", {0.1, 0.1, 0.3, 0.3}), box("b", {0.6, 0.6, 0.3, 0.3})};
    column->syncCards();
    column->relayout();
    Reports reports;
    const Connections recorded = record(*column, reports);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContainerCard* card = column->cards().front();
    ASSERT_EQ(card->box().id, "a");
    // The pointer travels in the holder; the card moves under it.
    const QPoint start = card->rect().center();
    const QPoint startInHolder = card->mapToParent(start);
    QTest::mousePress(card, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 4; ++step) {
        const QPointF local = card->mapFromParent(QPointF(startInHolder + QPoint(step * 8, 0)));
        QMouseEvent move(QEvent::MouseMove, local, card->mapToGlobal(local), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(card, &move);
    }
    QTest::mouseRelease(card, Qt::LeftButton, {}, card->mapFromParent(startInHolder + QPoint(32, 0)));
    EXPECT_EQ(reports.willEdit, 1);
    EXPECT_EQ(reports.unfinished, 4);
    EXPECT_EQ(reports.finished, 1);
    ASSERT_EQ(reports.last.size(), 2u);
    const double sceneWidth = column->cardScene().width;
    // Snapping may pull it by at most its 14-point threshold.
    EXPECT_NEAR(reports.last[0].x, 0.1 + 32 / sceneWidth, 14 / sceneWidth);
    EXPECT_DOUBLE_EQ(reports.last[0].w, 0.3);
    EXPECT_FALSE(column->isEditingDrag);
}

// On the editor board the drag snaps at 14 canvas pixels: flush at 10 px from a neighbour, not at
// 15; alignment guides show while aligned and go at the end.
TEST(SceneColumn, EditorDragSnapsWithinFourteenPixels) {
    test::ensureApplication();
    SetColumn column("set1");
    column.setShowsMargins(true);
    const Size board = column.boardSize();
    column.resize(int(board.width), int(board.height));
    column.boxes = {box("a", {0.5, 0.6, 0.2, 0.2}), box("b", {0.1, 0.3, 0.2, 0.2})};
    column.syncCards();
    column.relayout();
    Reports reports;
    const Connections recorded = record(column, reports);
    const Rect scene = column.sceneInBoard();
    // The holder is the whole column: pixels from the top-left, one canvas pixel a point.
    const QPointF grip(scene.x + 0.6 * 1920, board.height - (scene.y + 0.7 * 1080));
    for (const auto& [gap, snaps] : {std::pair {10.0, true}, std::pair {15.0, false}}) {
        column.beginDrag("a", grip, std::nullopt);
        // Move a's left edge to `gap` pixels right of b's right edge (0.3), and off the grid.
        const double dx = (0.3 + gap / 1920 - 0.5) * 1920;
        column.continueDrag(grip + QPointF(dx, 0.137 * 1080));
        EXPECT_NEAR(column.boxes[0].x, snaps ? 0.3 : 0.3 + gap / 1920, 1e-9) << gap;
        if (snaps) {
            EXPECT_FALSE(column.guides()->alignGuides.empty());
        }
        column.endDrag();
        EXPECT_TRUE(column.guides()->alignGuides.empty());
        column.boxes[0].setRect({0.5, 0.6, 0.2, 0.2});
    }
    EXPECT_EQ(reports.willEdit, 2);
    EXPECT_EQ(reports.finished, 2);
}

TEST(SceneColumn, AppliesTitlesAndChromeScale) {
    test::ensureApplication();
    SetColumn column("s");
    column.resize(400, 300);  // wide enough for the whole titles
    ContainerSet set {"s", "  Set 12 ", {box("a", {0, 0, 1, 1})}};
    column.apply(set, 3, true, "a", 16.0 / 9);
    EXPECT_EQ(column.title()->text().toStdString(), "⇧4  " + L10n::t("scenes.numbered", 4));
    column.packageRole = 1;
    column.apply({"s", " Intro ", {}}, 9, false, "", 16.0 / 9);
    EXPECT_EQ(column.title()->text().toStdString(), "Intro  ·  " + L10n::t("scenes.package.badge.closing"));
    EXPECT_TRUE(column.cards().empty());
    EXPECT_FALSE(column.emptyLabel()->isHidden());
}

// A scene's title is never cut: its band is a whole line high in its font, and a title wider
// than the band ends in an ellipsis, on the board's tiles and on full columns, in every language.
TEST(SceneColumn, TheTitleIsWholeOrEndsInAnEllipsis) {
    test::ensureApplication();
    for (const AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        for (const bool compact : {true, false}) {
            for (const char* title : {"", "An interview with the whole panel and its guests"}) {
                SCOPED_TRACE(std::string(language.rawValue()) + (compact ? " tile " : " column ") + title);
                SetColumn column("s");
                column.setCompact(compact);
                column.resize(compact ? 160 : 300, compact ? 110 : 200);
                column.apply({"s", title, {box("a", {0, 0, 1, 1})}}, 7, true, "", 16.0 / 9);
                QLabel* label = column.title();
                const QFontMetrics metrics = label->fontMetrics();
                EXPECT_GE(label->height(), metrics.height()) << "cut at the bottom";
                EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
                EXPECT_FALSE(label->text().isEmpty());
                if (*title) {
                    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
                }
            }
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

namespace {

// A board of five scenes that all show the main camera, in a shown window.
struct PulseFixture {
    // The application exists before the first widget.
    const bool app = (test::ensureApplication(), true);
    // Declared before the window: they outlive the board.
    BoardQuestions answers;
    QWidget window;
    ContainerBoard* board;
    int asked = 0;
    std::shared_ptr<const QImage> frame = picture(Qt::red);

    PulseFixture() {
        window.resize(1400, 150);
        board = new ContainerBoard(&window);
        board->setGeometry(0, 0, 1400, 150);
        answers.preview = [this](const StageFill& f) -> std::optional<SourcePicture> {
            ++asked;
            if (f.kind() != StageFill::Kind::camera) return std::nullopt;
            return BoardSpace::boardPicture(frame, {0, 0, 1, 1});
        };
        board->questions = &answers;
        std::vector<ContainerSet> sets;
        for (int i = 0; i < 5; ++i)
            sets.push_back({"set" + std::to_string(i), "", {box("b" + std::to_string(i), {0, 0, 1, 1}, {StageFill::camera("cam1"), StageFill::screen("scr1")})}});
        board->setActiveSetID("set0");
        board->setSets(sets);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }
};

} // namespace

// One picture question per source per pulse, however many scenes and the editor show it; an
// unchanged picture repaints no card; off-air screens show no picture; hiding stops the pulse.
TEST(BoardPulse, AsksEachSourceOnceAndStopsWhenHidden) {
    PulseFixture f;
    ASSERT_TRUE(f.board->pulseRunning());
    f.board->largeEdit();
    ASSERT_NE(f.board->editorColumn(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.board->editorWindow()));
    settle();
    for (int i = 0; i < 2; ++i) {
        f.asked = 0;
        f.board->pulsePreviews();
        // The editor asks for the screen too (every source is live there); the board never does
        // for an off-air screen; the camera is asked once in all.
        EXPECT_EQ(f.asked, 2) << "tick " << f.board->pulseTick();
    }
    std::vector<int> touched;
    for (const auto& [id, column] : f.board->columns()) {
        ASSERT_EQ(column->cards().size(), 1u);
        const auto& pictures = column->cards()[0]->pictures();
        EXPECT_EQ(pictures.size(), 1u) << id;
        EXPECT_TRUE(pictures.contains(StageFill::camera("cam1")));
        touched.push_back(column->cards()[0]->pictureUpdates());
    }
    for (int i = 0; i < 4; ++i) f.board->pulsePreviews();
    std::size_t k = 0;
    for (const auto& [id, column] : f.board->columns()) EXPECT_EQ(column->cards()[0]->pictureUpdates(), touched[k++]) << id;
    // A new picture object reaches the cards at the next even pulse.
    f.frame = picture(Qt::green);
    f.board->pulsePreviews();
    f.board->pulsePreviews();
    k = 0;
    for (const auto& [id, column] : f.board->columns()) EXPECT_GT(column->cards()[0]->pictureUpdates(), touched[k++]) << id;

    f.board->editorWindow()->close();
    settle();
    f.board->hide();
    EXPECT_FALSE(f.board->pulseRunning());
    for (const auto& [id, column] : f.board->columns()) EXPECT_TRUE(column->cards()[0]->pictures().empty());
    EXPECT_TRUE(f.board->editorColumn()->cards()[0]->pictures().empty());
}

// A source's first picture is there at once; a later one is scaled on the worker while the
// cards keep the last, and it is the same picture as one scaled at once.
TEST(BoardPictures, LaterPicturesAreScaledOffTheMainThreadAndLookTheSame) {
    auto sources = std::make_shared<PictureSources>();
    auto camera = std::make_shared<LatestPicture>();
    sources->add(StageFill::camera("cam1").token(), camera);
    auto frame = [](QColor left, QColor right) {
        QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
        image.fill(left);
        QPainter(&image).fillRect(640, 0, 640, 720, right);
        return pixelBufferFromImage(image);
    };
    BoardPictures pictures(sources);
    const StageFill cam = StageFill::camera("cam1");
    camera->publish(frame(Qt::red, Qt::blue), 1);
    const auto first = pictures(cam);
    ASSERT_TRUE(first);
    const QImage atOnce = *BoardSpace::imageOf(*first);
    EXPECT_EQ(atOnce.size(), QSize(BoardPictures::maxWidth, 216));
    EXPECT_EQ(pictures(cam)->picture, first->picture) << "the same frame, the same picture";

    camera->publish(frame(Qt::red, Qt::blue), 2);
    EXPECT_EQ(pictures(cam)->picture, first->picture) << "the last picture while the new one is scaled";
    pictures.settle();
    const auto second = pictures(cam);
    ASSERT_TRUE(second);
    EXPECT_NE(second->picture, first->picture);
    EXPECT_EQ(*BoardSpace::imageOf(*second), atOnce);

    camera->publish(frame(Qt::green, Qt::yellow), 3, {0, 0, 0.5, 1});
    pictures(cam);
    pictures.settle();
    const auto third = pictures(cam);
    ASSERT_TRUE(third);
    const QImage* image = BoardSpace::imageOf(*third);
    auto near = [](QRgb a, QColor b) {
        return std::abs(qRed(a) - b.red()) <= 3 && std::abs(qGreen(a) - b.green()) <= 3 && std::abs(qBlue(a) - b.blue()) <= 3;
    };
    EXPECT_TRUE(near(image->pixel(10, 100), Qt::green)) << std::hex << image->pixel(10, 100);
    EXPECT_TRUE(near(image->pixel(370, 100), Qt::yellow)) << std::hex << image->pixel(370, 100);
    EXPECT_EQ(third->look, (Rect {0, 0, 0.5, 1}));

    camera->clear();
    EXPECT_FALSE(pictures(cam));
}

TEST(BoardPulse, OtherSourcesShowWhenOnAirOrWithTheSetting) {
    PulseFixture f;
    f.answers.onAir = [](const StageFill& s) { return s.kind() == StageFill::Kind::screen; };
    f.board->pulsePreviews();
    f.board->pulsePreviews();
    // The screen is asked now but has no picture; the camera still has one.
    const auto& pictures = f.board->columns().begin()->second->cards()[0]->pictures();
    EXPECT_EQ(pictures.size(), 1u);
    f.answers.onAir = nullptr;
    f.asked = 0;
    f.board->setLivePreviewOthers(true);
    f.board->pulsePreviews();
    f.board->pulsePreviews();
    EXPECT_EQ(f.asked, 2);  // camera and screen, once each for five scenes
}

TEST(ScenesBoard, StylesListsAndScenesMenu) {
    test::ensureApplication();
    QWidget window;
    window.resize(260, 700);
    auto* board = new ContainerBoard(&window);
    board->setGeometry(0, 0, 252, 700);
    board->setStyle(ContainerBoard::Style::sidebar);
    EXPECT_FALSE(board->compact());
    std::vector<std::string> selected;
    int renamed = 0;
    Connections links;
    links += board->onSelectSet.connect([&](const std::string& id) { selected.push_back(id); });
    links += board->onEditSet.connect([&] { ++renamed; });
    std::vector<ContainerSet> sets;
    for (int i = 0; i < 6; ++i) sets.push_back({"s" + std::to_string(i), "", {box("b", {0.1, 0.1, 0.5, 0.5})}});
    board->setActiveSetID("s0");
    board->setSets(sets);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(board->columns().size(), 6u);
    // Sidebar columns stack downward, the first 12 from the top of the strip.
    SetColumn* first = board->columns().at("s0");
    SetColumn* second = board->columns().at("s1");
    EXPECT_EQ(first->geometry().top(), 12);
    EXPECT_GT(second->geometry().top(), first->geometry().bottom());
    // A right click selects the scene (click and menu) and opens Rename, Duplicate, Large edit, Delete.
    QTest::mouseClick(second, Qt::RightButton, {}, QPoint(40, 40));
    EXPECT_EQ(selected, (std::vector<std::string> {"s1", "s1"}));
    ASSERT_NE(board->lastSceneMenu(), nullptr);
    const auto actions = board->lastSceneMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_TRUE(actions[3]->isSeparator());
    actions[0]->trigger();
    EXPECT_EQ(renamed, 1);
    board->lastSceneMenu()->close();
    // Rail: compact; adding a scene reveals the active column; a vanished scene's column goes.
    board->setStyle(ContainerBoard::Style::rail);
    EXPECT_TRUE(board->compact());
    // A right press on a compact card and the context menu event of the same click: one menu.
    // The column builds its compact cards anew; the old ones go later, so take a compact one.
    SetColumn* third = board->columns().at("s2");
    ContainerCard* card = nullptr;
    for (int round = 0; round < 100 && !card; ++round) {
        settle();
        // A card has no meta-object of its own: findChildren<ContainerCard*> would list every widget.
        for (QWidget* child : third->findChildren<QWidget*>())
            if (auto* candidate = dynamic_cast<ContainerCard*>(child); candidate && candidate->compact && candidate->isVisible())
                card = candidate;
    }
    ASSERT_NE(card, nullptr) << "no compact card in the rail";
    QTest::mousePress(card, Qt::RightButton, {}, QPoint(5, 5));
    QMenu* shown = board->lastSceneMenu();
    ASSERT_NE(shown, nullptr);
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), card->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(card, &context);
    EXPECT_EQ(board->lastSceneMenu(), shown) << "no second scene menu";
    shown->close();
    sets.pop_back();
    board->setSets(sets);
    EXPECT_EQ(board->columns().size(), 5u);
    EXPECT_FALSE(board->columns().contains("s5"));
    // Editing vertical hides layouts and analysis and shows the reset.
    board->setVertical(true);
    EXPECT_TRUE(board->findChildren<QPushButton*>().size() > 0);
}

// What a card draws over its picture: the mask cuts it, the cell border lies inside the shape,
// the presenter lens puts a white-rimmed magnifier over the point it shows.
TEST(ContainerCard, DrawsMasksBordersAndTheLens) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    const auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    const auto green = [](QColor c) { return c.green() > 200 && c.red() < 60; };
    const auto white = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
    const struct {
        const char* name;
        ShowImageMask mask;
        std::optional<CellFrame> frame;
        std::optional<ProgramLens> lens;
        QPoint at;
        std::function<bool(QColor)> want;
    } cases[] = {
        {"no mask: the picture to the edge", ShowImageMask::none, {}, {}, {6, 90}, red},
        {"circle: the corner is cut", ShowImageMask::circle, {}, {}, {30, 90}, [&](QColor c) { return !red(c); }},
        {"circle: the middle shows", ShowImageMask::circle, {}, {}, {160, 90}, red},
        {"a border 20 output pixels wide at half height", ShowImageMask::none, CellFrame {20, "00FF00", 0}, {}, {3, 90}, green},
        {"the lens rim", ShowImageMask::none, {}, ProgramLens {cam, {0.5, 0.5}, LensShape::circle, {200, 200}, 2}, {160 - 45, 90},
         white},
        {"no lens on another source", ShowImageMask::none, {},
         ProgramLens {StageFill::screen("scr1"), {0.5, 0.5}, LensShape::circle, {200, 200}, 2}, {160 - 44, 90}, red},
    };
    for (const auto& c : cases) {
        ContainerCard card;
        card.resize(320, 180);
        ShowContainer b = box("b", {0.25, 0.25, 0.5, 0.5}, {cam});
        b.masks[cam.token()] = c.mask;
        if (c.frame) b.cellFrames[cam.token()] = *c.frame;
        card.setBox(b);
        card.setPictures({{cam, BoardSpace::boardPicture(picture(Qt::red), {0, 0, 1, 1})}});
        card.setLens(c.lens);
        const QImage drawn = card.grab().toImage();
        EXPECT_TRUE(c.want(drawn.pixelColor(c.at))) << c.name << ": " << drawn.pixelColor(c.at).name().toStdString();
    }
    // Whether a lens on another source shows here is the kinds' answer, which the board hands in.
    ContainerCard shared;
    shared.resize(320, 180);
    CardQuestions kinds;
    kinds.same = [&](const StageFill& a, const StageFill& b) { return a == StageFill::screen("scr1") && b == cam; };
    shared.questions = &kinds;
    shared.setBox(box("b", {0.25, 0.25, 0.5, 0.5}, {cam}));
    shared.setPictures({{cam, BoardSpace::boardPicture(picture(Qt::red), {0, 0, 1, 1})}});
    shared.setLens(ProgramLens {StageFill::screen("scr1"), {0.5, 0.5}, LensShape::circle, {200, 200}, 2});
    EXPECT_TRUE(white(shared.grab().toImage().pixelColor(160 - 45, 90))) << "a lens on a source shown here too";
}

// Resting on a cropped picture with Alt held shows the open hand; letting go of Alt (without a
// move) or a picture shown whole gives the arrow back.
TEST(ContainerCard, TheOpenHandShowsWhereAltDragPans) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1"), scr = StageFill::screen("scr1");
    QWidget window;
    window.resize(400, 200);
    auto* card = new ContainerCard(&window);
    card->compact = false;
    card->setGeometry(0, 0, 400, 200);
    // Two cells of 200 × 200: the camera's 16:9 picture is cropped, the screen's square one is whole.
    card->setBox(box("b", {0, 0, 1, 1}, {cam, scr}));
    card->setPictures({{cam, BoardSpace::boardPicture(picture(Qt::red), {0, 0, 1, 1})},
                       {scr, BoardSpace::boardPicture(std::make_shared<QImage>(QImage(40, 40, QImage::Format_ARGB32_Premultiplied)),
                                                      {0, 0, 1, 1})}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto move = [&](QPoint at, Qt::KeyboardModifiers keys) {
        QMouseEvent event(QEvent::MouseMove, at, card->mapToGlobal(at), Qt::NoButton, Qt::NoButton, keys);
        QApplication::sendEvent(card, &event);
        return card->cursor().shape();
    };
    QEnterEvent enter(QPointF(100, 100), QPointF(100, 100), card->mapToGlobal(QPointF(100, 100)));
    QApplication::sendEvent(card, &enter);
    EXPECT_EQ(move({100, 100}, Qt::AltModifier), Qt::OpenHandCursor);
    EXPECT_EQ(move({300, 100}, Qt::AltModifier), Qt::ArrowCursor) << "a whole picture has nothing to pan";
    EXPECT_EQ(move({100, 100}, Qt::NoModifier), Qt::ArrowCursor);
    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(&window, &altDown);
    EXPECT_EQ(card->cursor().shape(), Qt::OpenHandCursor) << "Alt pressed without a move";
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(&window, &altUp);
    EXPECT_EQ(card->cursor().shape(), Qt::ArrowCursor) << "Alt released without a move";
}

// A container without sources is a plain grey field (faint over the scene in the editor) with
// "Empty" in its middle on a full card.
TEST(ContainerCard, AnEmptyContainerShowsWhereItIs) {
    test::ensureApplication();
    const struct {
        const char* name;
        bool compact, seeThrough;
        int grey;
    } cases[] = {{"board tile", true, false, 46}, {"full card", false, false, 31}};
    for (const auto& c : cases) {
        ContainerCard card;
        card.compact = c.compact;
        card.seeThrough = c.seeThrough;
        card.resize(320, 180);
        card.setBox(box("b", {0.25, 0.25, 0.5, 0.5}, {}));
        const QImage drawn = card.grab().toImage();
        const QColor side = drawn.pixelColor(40, 90);
        EXPECT_NEAR(side.red(), c.grey, 3) << c.name;
        EXPECT_NEAR(side.blue(), c.grey, 3) << c.name;
        bool lettered = false;
        for (int x = 130; x < 190 && !lettered; ++x) lettered = std::abs(drawn.pixelColor(x, 90).red() - c.grey) > 20;
        EXPECT_EQ(lettered, !c.compact) << c.name;
    }
}

// An Alt press pans only a cropped picture; on a whole picture, with Fit on or on a compact
// card it is a plain press that moves the container. Ctrl+wheel zooms a picture of a full card
// with Fit off, up to the zoom a stored scene keeps.
TEST(ContainerCard, PanAndZoomOnlyWhereThePictureAllowsIt) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    const struct {
        const char* name;
        bool fit, compact;
        QSize size;
        bool pans, zooms;
    } cases[] = {
        {"a 16:9 picture cropped to a square cell", false, false, {180, 180}, true, true},
        {"Fit on shows it whole", true, false, {180, 180}, false, false},
        {"a 16:9 cell shows it whole", false, false, {320, 180}, false, true},
        {"a board tile", false, true, {180, 180}, false, false},
    };
    for (const auto& c : cases) {
        QWidget holder;
        holder.resize(400, 400);
        auto* card = new ContainerCard(&holder);
        card->compact = c.compact;
        card->resize(c.size);
        ShowContainer b = box("b", {0.25, 0.25, 0.5, 0.5}, {cam});
        b.fit = c.fit;
        card->setBox(b);
        card->setPictures({{cam, BoardSpace::boardPicture(picture(Qt::red), {0, 0, 1, 1})}});
        int pans = 0, moves = 0;
        Connections links;
        links += card->onPanBegin.connect([&] { ++pans; });
        links += card->onBegin.connect([&](QPointF, std::optional<ContainerCorner>) { ++moves; });
        QTest::mousePress(card, Qt::LeftButton, Qt::AltModifier, QPoint(c.size.width() / 2, c.size.height() / 2));
        QTest::mouseRelease(card, Qt::LeftButton, Qt::AltModifier, QPoint(c.size.width() / 2, c.size.height() / 2));
        EXPECT_EQ(pans, c.pans ? 1 : 0) << c.name;
        EXPECT_EQ(moves, c.pans ? 0 : 1) << c.name;

        std::optional<double> zoomed;
        links += card->onFocus.connect([&](const ShowContainer& next, bool) { zoomed = next.zoom.contains(cam.token()) ? next.zoom.at(cam.token()) : 1; });
        for (int notch = 0; notch < 20; ++notch) {
            card->setBox(zoomed ? [&] { ShowContainer z = b; z.zoom[cam.token()] = *zoomed; return z; }() : b);
            const QPointF at(c.size.width() / 2.0, c.size.height() / 2.0);
            QWheelEvent wheel(at, card->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(card, &wheel);
        }
        if (c.zooms) EXPECT_EQ(zoomed, std::optional<double>(ShowContainers::maxZoom)) << c.name;
        else EXPECT_FALSE(zoomed) << c.name;
    }
}

// The mask panel starts from the stored style held to the sliders' ranges, offers only the rows
// of the picture's shape, and OK reports the sliders' values (the cell-shape box gives aspect 0).
TEST(ContainerCard, MaskAdjustmentPanel) {
    test::ensureApplication();
    QWidget window;
    auto* card = new ContainerCard(&window);
    card->setGeometry(0, 0, 320, 180);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const StageFill cam = StageFill::camera("cam1");
    std::vector<CellMaskStyle> reported;
    const Connection link = card->onMaskStyle.connect([&](const StageFill&, const CellMaskStyle& style) { reported.push_back(style); });
    const auto run = [&](ShowImageMask mask, CellMaskStyle stored, const std::function<void(QWidget&)>& act) {
        ShowContainer b = box("b", {0.1, 0.1, 0.5, 0.5}, {cam});
        b.masks[cam.token()] = mask;
        b.maskStyles[cam.token()] = stored;
        card->setBox(b);
        QTimer::singleShot(0, [&] {
            QWidget* panel = QApplication::activeModalWidget();
            ASSERT_NE(panel, nullptr);
            act(*panel);
        });
        card->openMaskAdjust(cam);
    };
    const auto slider = [](QWidget& panel, const char* name) { return panel.findChild<QSlider*>(name); };
    const auto accept = [](QWidget& panel) { static_cast<QDialog&>(panel).accept(); };

    // Rounded, corner stored above the range: the slider starts at 0.5 and OK stores 0.5.
    run(ShowImageMask::rounded, {0.8, 1, 0}, [&](QWidget& panel) {
        EXPECT_TRUE(slider(panel, "mask.corner")->isEnabled());
        EXPECT_FALSE(slider(panel, "mask.ellipseShape")->isEnabled());
        EXPECT_EQ(panel.findChild<QLabel*>("mask.corner.value")->text(), "80%") << "the stored value before clamping";
        slider(panel, "mask.shapeSize")->setValue(0);
        EXPECT_EQ(panel.findChild<QLabel*>("mask.shapeSize.value")->text(), "20%") << "the label follows its slider";
        accept(panel);
    });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.back(), (CellMaskStyle {0.5, 0.2, 0}));

    // An ellipse that follows its cell: starts at 1.78:1 with the box on; OK keeps aspect 0.
    run(ShowImageMask::ellipse, {0.12, 1, 0}, [&](QWidget& panel) {
        EXPECT_FALSE(slider(panel, "mask.corner")->isEnabled());
        EXPECT_EQ(panel.findChild<QLabel*>("mask.ellipseShape.value")->text(), "1.78:1");
        EXPECT_TRUE(panel.findChild<QCheckBox*>("mask.cellShape")->isChecked());
        accept(panel);
    });
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported.back().aspect, 0);

    // Cancel reports nothing; a picture without a mask opens no panel.
    run(ShowImageMask::star, {}, [&](QWidget& panel) { static_cast<QDialog&>(panel).reject(); });
    EXPECT_EQ(reported.size(), 2u);
    ShowContainer plain = box("b", {0.1, 0.1, 0.5, 0.5}, {cam});
    card->setBox(plain);
    card->openMaskAdjust(cam);
    EXPECT_EQ(reported.size(), 2u);
}

// The side rows' buttons never run over one another or out of their row: in every language, in
// both orientations, at the narrowest sidebar and in the rail; a wide sidebar keeps its titles.
// The user picks another icon for a kind in the settings: the scene cards showing that kind draw
// it at once, without anything else on the board changing.
TEST(ScenesBoard, CardsRepaintWhenASourceIconIsChosen) {
    test::ensureApplication();
    QWidget window;
    window.resize(260, 400);
    auto* board = new ContainerBoard(&window);
    board->setGeometry(0, 0, 252, 400);
    board->setStyle(ContainerBoard::Style::sidebar);
    board->setActiveSetID("s0");
    board->setSets({{"s0", "", {box("main", {0.03, 0.04, 0.94, 0.92}, {StageFill::slide()})}}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(board->columns().size(), 1u);
    ASSERT_FALSE(board->columns().at("s0")->cards().empty());
    ContainerCard* card = board->columns().at("s0")->cards().front();
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } count;
    card->installEventFilter(&count);
    QApplication::processEvents();
    count.paints = 0;
    SourceIconStore& icons = SourceIconStore::shared();
    icons.choose("ph.file-pdf-fill", SourceKind::slide);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count.paints > 0; }, 5000)) << "the card kept the old icon";
    icons.choose(std::string(SourceKind(SourceKind::slide).defaultIconID()), SourceKind::slide);
    card->removeEventFilter(&count);
}

TEST(ScenesBoard, SideRowsFitInEveryLanguage) {
    test::ensureApplication();
    SymbolImages::ensureIconTheme();
    QWidget window;
    window.resize(420, 600);
    auto* board = new ContainerBoard(&window);
    board->setShowsOrientation(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto overlaps = [&] {
        std::vector<std::string> faults;
        std::vector<QPushButton*> shown;
        for (QPushButton* b : board->findChildren<QPushButton*>())
            if (b->isVisibleTo(board) && b->parentWidget() != board) shown.push_back(b);
        for (QPushButton* b : shown) {
            if (!b->parentWidget()->rect().contains(b->geometry())) faults.push_back("out: " + b->text().toStdString());
            for (QPushButton* other : shown)
                if (other != b && other->parentWidget() == b->parentWidget() && other->geometry().intersects(b->geometry()))
                    faults.push_back("over: " + b->text().toStdString());
        }
        return faults;
    };
    const struct {
        ContainerBoard::Style style;
        int width;
    } sizes[] = {{ContainerBoard::Style::sidebar, 208}, {ContainerBoard::Style::sidebar, 420}, {ContainerBoard::Style::rail, 168}};
    for (AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        board->applyLanguage();
        for (const auto& size : sizes)
            for (bool vertical : {false, true}) {
                board->setStyle(size.style);
                board->setVertical(vertical);
                board->setGeometry(0, 0, size.width, 600);
                settle();
                EXPECT_EQ(overlaps(), std::vector<std::string> {})
                    << language.rawValue() << " width " << size.width << (vertical ? " vertical" : "");
            }
    }
    AppLanguage::setCurrent(AppLanguage::en);
    board->applyLanguage();
    board->setStyle(ContainerBoard::Style::sidebar);
    board->setVertical(false);
    board->setGeometry(0, 0, 420, 600);
    settle();
    const auto buttons = board->findChildren<QPushButton*>();
    EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](QPushButton* b) {
        return b->isVisible() && b->text() == QString::fromStdString(L10n::t("layouts.button"));
    })) << "a wide sidebar shows the layouts button's title";
}

// Stepping the editor: targets by step; nothing at the ends; a commit before each step.
TEST(LargeEditor, StepsAndCommits) {
    test::ensureApplication();
    QWidget window;
    auto* board = new ContainerBoard(&window);
    std::vector<ContainerSet> sets;
    for (int i = 0; i < 4; ++i) sets.push_back({"s" + std::to_string(i), "", {box("b", {0.1, 0.1, 0.5, 0.5})}});
    board->setSets(sets);
    board->setActiveSetID("s2");
    int commits = 0;
    std::vector<std::string> chosen;
    Connections links;
    links += board->onBoxes.connect([&](const std::string&, const std::vector<ShowContainer>&, const std::string&, bool save) { commits += save; });
    links += board->onSelectSet.connect([&](const std::string& id) { chosen.push_back(id); });
    board->largeEdit();
    ASSERT_NE(board->editorCanvas(), nullptr);
    EXPECT_EQ(board->editorWindow()->minimumSize(), QSize(1120, 640));
    EXPECT_EQ(board->editorColumn()->setID(), "s2");
    const int before = commits;
    for (SceneStep step : {SceneStep::previous, SceneStep::next, SceneStep::first, SceneStep::last}) board->stepEditor(step);
    EXPECT_EQ(chosen, (std::vector<std::string> {"s1", "s3", "s0", "s3"}));
    EXPECT_EQ(commits - before, 4);
    board->setActiveSetID("s3");
    board->reloadColumns();
    board->stepEditor(SceneStep::next);
    board->stepEditor(SceneStep::last);
    EXPECT_EQ(chosen.size(), 4u);
    // Closing commits even without a change.
    const int open = commits;
    board->editorWindow()->close();
    EXPECT_EQ(commits, open + 1);
    EXPECT_FALSE(board->editorWindow()->isVisible());
}

// The container's own frame around its card: a solid line scaled from output pixels, the
// gradient styles along the same ring, nothing under half a pixel; a faded container keeps a trace.
TEST(ContainerCard, DrawsTheContainerFrame) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    const auto frame = [](double width, ContainerFrameStyle style, const char* c1, const char* c2) {
        ContainerFrame f;
        f.width = width;
        f.style = style;
        f.colorHex = c1;
        f.color2Hex = c2;
        f.speed = 0;
        return f;
    };
    const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    const auto isGreen = [](QColor c) { return c.green() > 200 && c.red() < 60; };
    const auto isBlue = [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; };
    const struct {
        const char* name;
        ContainerFrame frame;
        QPoint at;
        std::function<bool(QColor)> want;
    } cases[] = {
        // 180 points for half the scene's height: 40 output pixels are 13.3 points.
        {"solid, inside the line", frame(40, ContainerFrameStyle::solid, "00FF00", "0000FF"), {6, 90}, isGreen},
        {"solid, past the line", frame(40, ContainerFrameStyle::solid, "00FF00", "0000FF"), {20, 90}, isRed},
        {"gradient along the ring", frame(40, ContainerFrameStyle::gradient, "0000FF", "0000FF"), {160, 4}, isBlue},
        {"flowing along the ring", frame(40, ContainerFrameStyle::flowing, "0000FF", "0000FF"), {316, 90}, isBlue},
        {"glow keeps its line", frame(40, ContainerFrameStyle::glow, "00FF00", "0000FF"), {160, 176}, isGreen},
        {"under half a pixel: no frame", frame(0.4, ContainerFrameStyle::solid, "00FF00", "0000FF"), {6, 90}, isRed},
    };
    for (const auto& c : cases) {
        ContainerCard card;
        card.resize(320, 180);
        ShowContainer b = box("b", {0.25, 0.25, 0.5, 0.5}, {cam});
        b.frame = c.frame;
        card.setBox(b);
        card.setPictures({{cam, BoardSpace::boardPicture(picture(Qt::red), {0, 0, 1, 1})}});
        const QImage drawn = card.grab().toImage();
        EXPECT_TRUE(c.want(drawn.pixelColor(c.at))) << c.name << ": " << drawn.pixelColor(c.at).name().toStdString();
    }
}

// A card's grips and a Ctrl-drag move a source along the cells: one undo point for the drag,
// unfinished steps, one finished report; a container of one source has no grips.
TEST(ContainerCard, GripsAndCtrlDragReorderTheSources) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1"), scr = StageFill::screen("scr1");
    QWidget window;
    auto* column = new SetColumn("set1", &window);
    column->setShowsMargins(true);
    column->setZoom(0.25);
    column->chromeScale = 4;  // chrome at its size on screen, as the large editor sets it
    const Size board = column->boardSize();
    column->setGeometry(0, 0, int(board.width * 0.25), int(board.height * 0.25));
    window.resize(column->size());
    column->boxes = {box("a", {0.1, 0.1, 0.8, 0.8}, {cam, scr})};
    column->syncCards();
    column->relayout();
    Reports reports;
    const Connections recorded = record(*column, reports);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContainerCard* card = column->cards().front();
    ASSERT_EQ(card->grips().size(), 2u);
    CellGrip* grip = card->grips().at(cam.token());
    ASSERT_TRUE(grip->isVisible());
    // Centred at the bottom of the first (left) cell.
    EXPECT_NEAR(grip->geometry().center().x(), card->width() / 4.0, 2);
    EXPECT_GT(grip->geometry().top(), card->height() / 2);

    const auto dragTo = [&](QWidget* from, QPointF cardPoint) {
        const QPointF local = from->mapFrom(card, cardPoint);
        QMouseEvent move(QEvent::MouseMove, local, from->mapToGlobal(local), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(from, &move);
    };
    QTest::mousePress(grip, Qt::LeftButton, {}, grip->rect().center());
    dragTo(grip, QPointF(card->width() * 0.3, card->height() / 2.0));  // still over the first cell
    dragTo(grip, QPointF(card->width() * 0.8, card->height() / 2.0));
    QTest::mouseRelease(grip, Qt::LeftButton, {}, grip->rect().center());
    EXPECT_EQ(reports.willEdit, 1);
    EXPECT_EQ(reports.unfinished, 1);
    EXPECT_EQ(reports.finished, 1);
    ASSERT_EQ(reports.last.size(), 1u);
    EXPECT_EQ(reports.last[0].fills, (std::vector<StageFill> {scr, cam}));
    EXPECT_EQ(card->box().fills, (std::vector<StageFill> {scr, cam}));
    EXPECT_FALSE(column->isEditingDrag);

    // Ctrl-drag on the right picture (now the camera) brings it back to the left.
    const QPoint right(int(card->width() * 0.75), card->height() / 3);
    QTest::mousePress(card, Qt::LeftButton, Qt::ControlModifier, right);
    dragTo(card, QPointF(card->width() * 0.1, card->height() / 3.0));
    QTest::mouseRelease(card, Qt::LeftButton, Qt::ControlModifier, QPoint(int(card->width() * 0.1), card->height() / 3));
    EXPECT_EQ(reports.willEdit, 2);
    EXPECT_EQ(reports.finished, 2);
    EXPECT_EQ(column->boxes[0].fills, (std::vector<StageFill> {cam, scr}));

    column->boxes = {box("a", {0.1, 0.1, 0.8, 0.8}, {cam})};
    column->syncCards();
    column->relayout();
    EXPECT_FALSE(card->grips().at(cam.token())->isVisible()) << "hidden, kept for when a second source comes";
}

// The card's look item opens the shared look panel next to the picture; its frame edits come
// back as one undo point and reach the card; no outline and no shadow removes the frame.
TEST(SceneColumn, TheLookPanelEditsACellFrame) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    QWidget window;
    auto* column = new SetColumn("set1", &window);
    column->setShowsMargins(true);
    column->setZoom(0.25);
    const Size board = column->boardSize();
    column->setGeometry(0, 0, int(board.width * 0.25), int(board.height * 0.25));
    window.resize(column->size());
    column->boxes = {box("a", {0.1, 0.1, 0.8, 0.8}, {cam})};
    column->syncCards();
    column->relayout();
    Reports reports;
    const Connections recorded = record(*column, reports);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContainerCard* card = column->cards().front();
    card->openLook(cam);
    CellLookPanel& panel = CellLookPanel::shared();
    EXPECT_TRUE(panel.isVisible());
    ASSERT_FALSE(panel.frameSection()->isHidden());
    // Edits through the panel's frame controls: during a drag (unfinished) or at its end.
    const auto edit = [&](int border, double shadow, bool finished) {
        QSlider* borderSlider = panel.slider("border");
        QSlider* shadowSlider = panel.slider("shadow");
        {
            const QSignalBlocker a(borderSlider), b(shadowSlider);
            borderSlider->setValue(border);
            shadowSlider->setValue(static_cast<int>(std::lround(shadow * shadowSlider->maximum())));
        }
        panel.changeFrame(finished);
    };
    panel.setBorderColour(QColor(255, 0, 0));
    edit(4, 0, false);
    edit(6, 0.5, true);
    EXPECT_EQ(reports.willEdit, 1);
    EXPECT_EQ(reports.unfinished, 1);
    EXPECT_EQ(reports.finished, 1);
    EXPECT_EQ(card->box().cellFrames.at(cam.token()), (CellFrame {6, "FF0000", 0.5}));
    edit(0, 0, true);
    EXPECT_FALSE(column->boxes[0].cellFrames.contains(cam.token()));
    EXPECT_EQ(reports.willEdit, 2);
    panel.hide();
}

// Person chips near the top of each picture: the directory's name or the invitation, a click
// asks for that picture's person; none on a compact card or without a place to choose one.
TEST(ContainerCard, PersonChipsNameEachPicture) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    const StageFill cam = StageFill::camera("cam1"), scr = StageFill::screen("scr1");
    QWidget window;
    auto* card = new ContainerCard(&window);
    card->setGeometry(0, 0, 400, 200);
    card->compact = false;
    std::vector<StageFill> asked;
    Connection choosing = card->onPerson.connect([&](const StageFill& f) { asked.push_back(f); });
    CardQuestions directory;
    directory.names = [](const std::string& id) -> std::optional<std::string> {
        if (id == "p1") return std::string("Ada Lovelace");
        return std::nullopt;
    };
    card->questions = &directory;
    ShowContainer b = box("b", {0, 0, 1, 1}, {cam, scr});
    b.people[cam.token()] = "p1";
    b.people[scr.token()] = "gone";  // an id the directory does not know
    card->setBox(b);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(card->personChips().size(), 2u);
    QPushButton* named = card->personChips().at(cam.token());
    QPushButton* invite = card->personChips().at(scr.token());
    EXPECT_EQ(named->text().trimmed().toStdString(), "Ada Lovelace");
    EXPECT_EQ(invite->text().trimmed().toStdString(), L10n::t("nameplate.add"));
    EXPECT_TRUE(named->isVisible());
    // 6 points below the top of each cell; the right chip keeps clear of the card's right edge.
    EXPECT_EQ(named->geometry().top(), 6);
    EXPECT_LE(invite->geometry().right(), 400 - 6);
    EXPECT_GE(invite->geometry().left(), 200 + 6);
    EXPECT_GE(invite->width(), int(1.9 * 22) - 1) << "never narrower than 1.9 chip heights";
    QTest::mouseClick(invite, Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<StageFill> {scr});

    // The picture's context menu offers the same choice for the picture under the pointer, its
    // title shown as written ("Name & title…": the ampersand is no mnemonic).
    asked.clear();
    bool offered = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll.stop();
        for (QAction* action : menu->actions())
            if (shownText(action->text()) == L10n::t("nameplate.menu")) {
                offered = true;
                action->trigger();
            }
        menu->close();
    });
    poll.start();
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(100, 100), card->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(card, &context);
    EXPECT_TRUE(offered);
    EXPECT_EQ(asked, std::vector<StageFill> {cam});

    card->compact = true;
    card->layoutGrips();
    EXPECT_FALSE(named->isVisible()) << "a compact card shows no chips";
    card->compact = false;
    choosing.disconnect();
    card->layoutGrips();
    EXPECT_FALSE(invite->isVisible()) << "nowhere to choose a person: no chips";
}

// Toggling a source of a container: an on-air one leaves (the first off-air one shows when none
// is left on air), an off-air one leaves the container, a new one goes on air.
TEST(SceneColumn, TogglingASourceKeepsOffAirSourcesOffAir) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1"), scr = StageFill::screen("scr1"), web = StageFill::web(), slide = StageFill::slide();
    struct Case {
        std::vector<StageFill> shown, kept;
        StageFill toggled;
        std::vector<StageFill> shownAfter, keptAfter;
    };
    const std::vector<Case> cases {
        {{cam}, {scr, web}, cam, {scr}, {web}},
        {{cam, slide}, {scr}, cam, {slide}, {scr}},
        {{cam}, {scr}, scr, {cam}, {}},
        {{cam}, {}, scr, {cam, scr}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SetColumn column("set1");
        ShowContainer b = box("a", {0.1, 0.1, 0.5, 0.5}, cases[i].shown);
        b.waiting = cases[i].kept;
        column.boxes = {b};
        column.syncCards();
        Reports reports;
        const Connections recorded = record(column, reports);
        column.toggle(cases[i].toggled, "a");
        ASSERT_EQ(reports.last.size(), 1u) << "case " << i;
        EXPECT_EQ(reports.last[0].fills, cases[i].shownAfter) << "case " << i;
        EXPECT_EQ(reports.last[0].waiting, cases[i].keptAfter) << "case " << i;
    }
}

// Edits that would leave the containers as they are report nothing and take no undo point; the
// default mask look and a frame too faint to draw leave no entry behind.
TEST(SceneColumn, EditsThatChangeNothingReportNothing) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    SetColumn column("set1");
    ShowContainer full = box("full", {0, 0, 1, 1});
    full.fit = false;
    ShowContainer fitted = box("fitted", {0.1, 0.1, 0.4, 0.4});
    fitted.fit = true;
    column.boxes = {full, fitted, box("empty", {0.5, 0.5, 0.3, 0.3}, {})};
    column.syncCards();
    Reports reports;
    const Connections recorded = record(column, reports);
    int maximized = 0;
    const Connection link = column.onMaximized.connect([&] { ++maximized; });
    const std::vector<std::string> order = column.stackOrder();

    column.maximize("full");
    column.maximize("empty");
    column.restack(order);
    column.restack({order[0], order[1]});
    column.restack({order[2], order[1], order[0], "other"});
    EXPECT_EQ(reports.willEdit + reports.finished + maximized, 0);

    column.maximize("fitted");
    ASSERT_EQ(reports.finished, 1);
    EXPECT_EQ(maximized, 1);
    EXPECT_FALSE(reports.last[1].fit);  // a maximized container fills its cells
    EXPECT_EQ(reports.last[1].rect(), (Rect {0, 0, 1, 1}));

    struct FrameCase {
        CellFrame frame;
        bool kept;
    };
    const FrameCase frames[] {{{0.4, "FFFFFF", 0.005}, false}, {{0.5, "FFFFFF", 0}, true}, {{0, "FFFFFF", 0.01}, true}};
    for (const auto& c : frames) {
        column.setFrame(c.frame, cam, "full", true);
        EXPECT_EQ(reports.last[0].cellFrames.contains(cam.token()), c.kept) << c.frame.border << " " << c.frame.shadow;
    }
    column.setMaskStyle({0.12, 1, 0.01}, cam, "full");
    EXPECT_TRUE(reports.last[0].maskStyles.contains(cam.token()));
    column.setMaskStyle({0.12, 1, 0}, cam, "full");
    EXPECT_FALSE(reports.last[0].maskStyles.contains(cam.token()));
}

// The full card's chips: the sources chip opens a popover of the offered sources, where an
// off-air source is ticked and says so and unticking it takes it out; the flow buttons set the
// flow. A narrow card gives up "Max" before "Fit"; the compact card has no chips at all.
TEST(ContainerCard, SourceChipsAndPopover) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    const StageFill cam = StageFill::camera("cam1"), scr = StageFill::screen("scr1");
    QWidget window;
    auto* column = new SetColumn("set1", &window);
    column->setShowsMargins(true);
    column->setZoom(0.25);
    column->chromeScale = 4;
    ColumnQuestions listing;
    listing.listed = {StageFill::camera("cam1"), StageFill::slide(), StageFill::media(), StageFill::web()};
    column->questions = &listing;
    const Size board = column->boardSize();
    column->setGeometry(0, 0, int(board.width * 0.25), int(board.height * 0.25));
    window.resize(column->size());
    ShowContainer held = box("a", {0.1, 0.1, 0.8, 0.8}, {cam});
    held.waiting = {scr};
    column->boxes = {held};
    column->syncCards();
    column->relayout();
    Reports reports;
    const Connections recorded = record(*column, reports);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContainerCard* card = column->cards().front();
    for (QWidget* chip : std::initializer_list<QWidget*> {card->addButton(), card->removeButton(), card->fitCheck(), card->maxButton()})
        EXPECT_TRUE(chip->isVisible());
    // The sources chip in the top-right corner, the remove chip left of it, then Fit and Max.
    EXPECT_NEAR(card->addButton()->geometry().right(), card->width() - 6, 2);
    EXPECT_LT(card->addButton()->geometry().top(), card->height() / 4);
    EXPECT_LT(card->removeButton()->geometry().right(), card->addButton()->geometry().left());
    EXPECT_LT(card->fitCheck()->geometry().right(), card->removeButton()->geometry().left());
    EXPECT_LT(card->maxButton()->geometry().right(), card->fitCheck()->geometry().left());

    QTest::mouseClick(card->addButton(), Qt::LeftButton);
    ASSERT_TRUE(card->sourcePopover()->isVisible());
    EXPECT_EQ(card->sourcePopover()->size(), QSize(260, 80 + 28 * 5));  // four listed and the off-air screen
    ASSERT_EQ(card->sourceChecks().size(), 5u);
    QCheckBox* offAir = card->sourceChecks()[4];
    EXPECT_EQ(offAir->text().toStdString(), scr.localizedTitle() + " · " + L10n::t("scenes.standby"));
    EXPECT_TRUE(offAir->isChecked());
    EXPECT_TRUE(card->sourceChecks()[0]->isChecked());
    EXPECT_FALSE(card->sourceChecks()[1]->isChecked());

    offAir->click();
    ASSERT_EQ(reports.last.size(), 1u);
    EXPECT_EQ(reports.last[0].fills, (std::vector<StageFill> {cam}));
    EXPECT_TRUE(reports.last[0].waiting.empty()) << "the off-air source leaves, it does not go on air";
    column->boxes = reports.last;
    column->syncCards();
    EXPECT_EQ(card->sourceChecks().size(), 4u);
    EXPECT_EQ(card->sourcePopover()->height(), 80 + 28 * 4);
    card->sourceChecks()[1]->click();  // the slide goes on air
    EXPECT_EQ(reports.last[0].fills, (std::vector<StageFill> {cam, StageFill::slide()}));
    ASSERT_EQ(card->flowButtons().size(), 2u);
    card->flowButtons()[1]->click();
    EXPECT_EQ(reports.last[0].flow, ContainerFlow::vertical);
    card->sourcePopover()->hide();

    // A new chrome scale or language paints the chips again at the next layout.
    const int side = card->addButton()->height();
    column->chromeScale = 8;
    AppLanguage::setCurrent(AppLanguage::de);
    column->relayout();
    EXPECT_NEAR(card->addButton()->height(), 2 * side, 2);
    EXPECT_EQ(card->fitCheck()->text().toStdString(), L10n::t("scenes.fit"));
    AppLanguage::setCurrent(AppLanguage::en);
    column->chromeScale = 4;
    column->relayout();
    EXPECT_EQ(card->addButton()->height(), side);
    EXPECT_EQ(card->fitCheck()->text().toStdString(), "Fit");

    // Narrowing the card: Max goes first, then Fit; never Max without Fit.
    bool maxGone = false, fitGone = false;
    for (int width = card->width(); width > 40; width -= 4) {
        card->resize(width, card->height());
        const bool fit = !card->fitCheck()->isHidden(), max = !card->maxButton()->isHidden();
        EXPECT_FALSE(max && !fit) << width;
        if (!max && fit) maxGone = true;
        if (!fit) fitGone = true;
        if (fitGone) {
            EXPECT_TRUE(maxGone) << width;
        }
    }
    EXPECT_TRUE(fitGone);

    // The board's compact card shows no chip, even where it could be removed.
    auto* tile = new SetColumn("set2", &window);
    tile->setGeometry(0, 0, 320, 200);
    tile->boxes = {box("b", {0.1, 0.1, 0.8, 0.8}, {cam})};
    tile->syncCards();
    tile->relayout();
    ContainerCard* compact = tile->cards().front();
    compact->canRemove = true;
    compact->layoutChips();
    for (QWidget* chip : std::initializer_list<QWidget*> {compact->addButton(), compact->removeButton(), compact->fitCheck(), compact->maxButton()})
        EXPECT_TRUE(chip->isHidden());
}

// A quarter-size column in `window` filling it, with one camera container.
static SetColumn* cameraColumn(QWidget& window) {
    auto* column = new SetColumn("set1", &window);
    column->setShowsMargins(true);
    column->setZoom(0.25);
    column->chromeScale = 4;
    const Size board = column->boardSize();
    column->setGeometry(0, 0, int(board.width * 0.25), int(board.height * 0.25));
    window.resize(column->size());
    column->boxes = {box("a", {0.1, 0.1, 0.8, 0.8}, {StageFill::camera("cam1")})};
    column->syncCards();
    column->relayout();
    return column;
}

// The source popover keeps the light appearance inside the dark studio: its list reads dark on
// light whatever the window around it shows.
TEST(ContainerCard, SourcePopoverIsLightInTheDarkStudio) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    applyAppearance(nullptr, AppAppearance::dark);
    QWidget window;
    window.setPalette(darkPalette());
    SetColumn* column = cameraColumn(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContainerCard* card = column->cards().front();
    QTest::mouseClick(card->addButton(), Qt::LeftButton);
    QFrame* popover = card->sourcePopover();
    ASSERT_TRUE(popover->isVisible());
    const QImage shot = popover->grab().toImage();
    EXPECT_GT(shot.pixelColor(shot.width() / 2, shot.height() - 4).lightness(), 200) << "the popover's background";
    ASSERT_FALSE(card->sourceChecks().empty());
    for (QCheckBox* check : card->sourceChecks())
        EXPECT_LT(check->palette().color(QPalette::WindowText).lightness(), 100) << check->text().toStdString();
    for (QPushButton* button : card->flowButtons())
        EXPECT_LT(button->palette().color(QPalette::ButtonText).lightness(), 100) << button->text().toStdString();
    popover->hide();
    applyAppearance(nullptr, AppAppearance::system);
}

// A card near the screen's lower edge opens its source popover above the sources chip, so the
// whole list and the flow buttons at its foot stay on the screen.
TEST(ContainerCard, SourcePopoverStaysOnTheScreen) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    SetColumn* column = cameraColumn(window);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    window.move(room.left() + 40, room.top());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContainerCard* card = column->cards().front();
    // The sources chip ends up about 60 points above the screen's lower edge.
    const int chipTop = card->addButton()->mapTo(&window, QPoint(0, 0)).y();
    window.move(room.left() + 40, room.bottom() - 60 - chipTop);
    QTest::qWait(50);
    const QRect chip(card->addButton()->mapToGlobal(QPoint(0, 0)), card->addButton()->size());
    ASSERT_GT(chip.bottom() + 28 * 6 + 80, room.bottom()) << "the chip must sit too low for the popover below it";
    QTest::mouseClick(card->addButton(), Qt::LeftButton);
    QFrame* popover = card->sourcePopover();
    ASSERT_TRUE(popover->isVisible());
    const QRect shown = popover->frameGeometry();
    EXPECT_TRUE(room.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_LE(shown.bottom(), chip.top()) << "above the chip";
    popover->hide();
}

namespace {

// The large editor as the studio opens it: a graphics desk whose canvas lies over the cards, and
// a camera picture in the one container (cropped to its cell, so it pans and zooms).
struct LargeEditorFixture {
    QApplication& application = test::ensureApplication();
    std::filesystem::path folder = test::makeTempDir("large-editor");
    UserDefaults defaults {folder / "defaults.json", ""};
    std::unique_ptr<ShowGraphicsStore> store;
    std::unique_ptr<graphicseditor::GraphicsDesk> desk;
    BoardQuestions answers;
    std::shared_ptr<const QImage> frame = picture(Qt::red);
    QWidget window;
    ContainerBoard* board = nullptr;
    QWidget* editor = nullptr;
    ContainerCard* card = nullptr;

    LargeEditorFixture() {
        ShowGraphicsStore::Options options;
        options.defaults = &defaults;
        options.folder = folder / "Graphics";
        options.asideFolder = folder / "aside";
        options.now = [] { return 0.0; };
        options.after = [](double, std::function<void()>) {};
        options.observeImports = false;
        store = std::make_unique<ShowGraphicsStore>(options);
        desk = std::make_unique<graphicseditor::GraphicsDesk>(*store);
        answers.preview = [this](const StageFill&) -> std::optional<SourcePicture> {
            return BoardSpace::boardPicture(frame, {0, 0, 1, 1});
        };
        window.resize(1200, 200);
        board = new ContainerBoard(&window);
        board->setGeometry(0, 0, 1200, 200);
        board->questions = &answers;
        board->graphics = desk.get();
        board->setActiveSetID("s1");
        board->setSets({{"s1", "", {box("b1", {0, 0, 0.5, 1}, {StageFill::camera("cam1")})}}});
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        board->largeEdit();
        editor = board->editorWindow();
        EXPECT_TRUE(editor && QTest::qWaitForWindowExposed(editor));
        board->pulsePreviews();
        settle();
        if (board->editorColumn() && board->editorColumn()->cards().size() == 1) card = board->editorColumn()->cards()[0];
    }
    ~LargeEditorFixture() {
        if (editor) editor->close();
        // The pointer the wheel and hover tests moved goes to the screen's far corner, clear of
        // the windows later tests open.
        if (const char* display = std::getenv("DISPLAY"); display && test::haveProgram("xdotool")) {
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            const std::string command = std::string("DISPLAY=") + display + " xdotool mousemove " +
                                        std::to_string(screen.right()) + " " + std::to_string(screen.bottom()) + " >/dev/null 2>&1";
            [[maybe_unused]] const int parked = std::system(command.c_str());
        }
        settle();
    }
    QPoint centre() const { return card->mapTo(editor, card->rect().center()); }
};

} // namespace

// In the large editor the graphics canvas lies over the cards. A right click on a picture there,
// as the window system delivers it, still opens the picture's menu with its mask shapes.
TEST(LargeEditor, ARightClickOnAPictureOpensItsMenu) {
    LargeEditorFixture f;
    ASSERT_NE(f.card, nullptr);
    QWidget* editor = f.editor;
    ContainerCard* card = f.card;
    ASSERT_FALSE(card->compact);
    const QPoint at = f.centre();
    ASSERT_NE(editor->childAt(at), card) << "the graphics canvas lies over the card";

    QStringList titles;
    int menus = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ++menus;
        titles.clear();
        for (QAction* action : menu->actions()) titles << action->text();
        menu->close();
    });
    poll.start();
    QTest::mouseClick(editor->windowHandle(), Qt::RightButton, {}, at);
    QTest::qWait(200);
    EXPECT_EQ(menus, 1);
    EXPECT_TRUE(titles.contains(QString::fromStdString(L10n::t("scenes.cellMask")))) << titles.join(" | ").toStdString();

    // Straight on the card, without the canvas over it, the click still opens one menu.
    QWidget* over = editor->childAt(at);
    over->hide();
    ASSERT_EQ(editor->childAt(at), card);
    menus = 0;
    QTest::mouseClick(editor->windowHandle(), Qt::RightButton, {}, at);
    QTest::qWait(200);
    EXPECT_EQ(menus, 1);
    over->show();
    poll.stop();
}

// Ctrl and the wheel over a picture in the large editor zoom that picture, through the graphics
// canvas over the card (the wheel turned on the test display, as the window system sends it);
// the step reaches the scene as a finished edit. Without Ctrl the wheel zooms no picture.
TEST(LargeEditor, ControlAndTheWheelZoomAPictureUnderTheGraphicsCanvas) {
    if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
    LargeEditorFixture f;
    ASSERT_NE(f.card, nullptr);
    ASSERT_FALSE(f.card->pictures().empty());
    Reports reports;
    const Connections links = record(*f.board->editorColumn(), reports);
    const QPoint at = f.centre();
    ASSERT_NE(f.editor->childAt(at), f.card) << "the graphics canvas lies over the card";
    const QPoint global = f.editor->mapToGlobal(at);
    const std::string display = std::getenv("DISPLAY");
    const auto turn = [&](const std::string& keys) {
        const std::string command = "DISPLAY=" + display + " xdotool mousemove " + std::to_string(global.x()) + " " +
                                    std::to_string(global.y()) + " " + keys + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    turn("click 4");
    for (int i = 0; i < 20; ++i) QTest::qWait(10);
    EXPECT_EQ(reports.finished, 0);
    turn("keydown ctrl click 4 keyup ctrl");
    for (int i = 0; i < 200 && reports.finished == 0; ++i) QTest::qWait(10);
    const std::string token = StageFill::camera("cam1").token();
    ASSERT_EQ(reports.finished, 1);
    ASSERT_EQ(reports.last.size(), 1u);
    ASSERT_TRUE(reports.last[0].zoom.contains(token));
    EXPECT_GT(reports.last[0].zoom.at(token), 1.1);
}

// The pointer resting on a picture in the large editor, over the graphics canvas, makes the card
// show that picture's pan and zoom hint; moving off the card takes it away.
TEST(LargeEditor, APictureUnderThePointerShowsItsHintThroughTheGraphicsCanvas) {
    if (!test::haveProgram("xdotool")) GTEST_SKIP() << "xdotool missing";
    LargeEditorFixture f;
    ASSERT_NE(f.card, nullptr);
    ASSERT_FALSE(f.card->pictures().empty());
    const QPoint at = f.centre();
    ASSERT_NE(f.editor->childAt(at), f.card) << "the graphics canvas lies over the card";
    const std::string display = std::getenv("DISPLAY");
    const auto moveTo = [&](QPoint global) {
        const std::string command =
            "DISPLAY=" + display + " xdotool mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y()) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    // From outside the editor onto the picture, as a hand moves the pointer.
    moveTo(f.editor->mapToGlobal(QPoint(-20, -20)));
    QTest::qWait(50);
    moveTo(f.editor->mapToGlobal(at) + QPoint(3, 0));
    QTest::qWait(50);
    moveTo(f.editor->mapToGlobal(at));
    for (int i = 0; i < 200 && !f.card->hoverSource(); ++i) QTest::qWait(10);
    EXPECT_EQ(f.card->hoverSource(), StageFill::camera("cam1"));
    moveTo(f.editor->mapToGlobal(QPoint(2, 2)));
    for (int i = 0; i < 200 && f.card->hoverSource(); ++i) QTest::qWait(10);
    EXPECT_FALSE(f.card->hoverSource().has_value());
}
