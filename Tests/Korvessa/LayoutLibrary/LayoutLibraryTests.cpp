#include "Korvessa/LayoutLibrary/LayoutCard.hpp"
#include "Korvessa/LayoutLibrary/LayoutChip.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/LayoutWell.hpp"
#include "Korvessa/Capture/ScreenPicture.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/XvfbServer.hpp"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

std::vector<std::string> ids(const std::vector<ShowLayout>& layouts) {
    std::vector<std::string> out;
    for (const auto& l : layouts) out.push_back(l.id);
    return out;
}
} // namespace

// Dragging the first card behind the last stores the new order for the shape, leaving the other
// shapes' entries, as "korvessa.showlayout.order" text; the next reload lists that order.
TEST(LayoutLibrary, DragReordersAndStoresTheOrder) {
    test::ensureApplication();
    UserDefaults::standard().set(ShowLayouts::orderKey, std::string("4x3=web.4x3"));
    LayoutLibrary library;
    library.resize(700, 700);
    int reordered = 0;
    std::vector<std::string> used;
    Connections links;
    links += library.onReordered.connect([&] { ++reordered; });
    links += library.onUse.connect([&](const std::string& id) { used.push_back(id); });
    library.reload("", std::nullopt, 16.0 / 9);
    library.setVisible(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&library));
    const auto before = ids(library.layouts());
    ASSERT_GE(before.size(), 3u);
    EXPECT_EQ(library.selectedID(), before.front());
    EXPECT_EQ(library.cards().front()->shortcut, 1);
    // A real drag of the first card far below the last row.
    LayoutCard* first = library.cards().front();
    QTest::mousePress(first, Qt::LeftButton, {}, QPoint(20, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 4000), first->mapToGlobal(QPointF(20, 4000)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(first, &move);
    QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(20, 4000));
    auto after = before;
    std::rotate(after.begin(), after.begin() + 1, after.end());
    EXPECT_EQ(ids(library.layouts()), after);
    EXPECT_EQ(reordered, 1);
    EXPECT_TRUE(used.empty());  // a drag is not a pick
    std::string expected = "16x9=";
    for (std::size_t i = 0; i < after.size(); ++i) expected += (i ? "," : "") + after[i];
    expected += "\n4x3=web.4x3";
    EXPECT_EQ(UserDefaults::standard().string(ShowLayouts::orderKey).value_or(""), expected);
    library.reload("", std::nullopt, 16.0 / 9);
    EXPECT_EQ(ids(library.layouts()), after);
    // A click picks; the tools follow the lock.
    QTest::mouseClick(library.cards()[1], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(used, (std::vector<std::string> {after[1]}));
    EXPECT_TRUE(library.cards()[1]->onAir);
    library.recording = true;
    library.updateTools();
    EXPECT_FALSE(library.tool("new")->isEnabled());
    UserDefaults::standard().remove(ShowLayouts::orderKey);
}

// Counts the camera previews bound and unbound; no pictures.
struct CountedPictures final : LayoutLivePictures {
    int binds = 0, unbinds = 0;
    std::optional<std::pair<QImage, Rect>> picture(const StageFill&) const override { return std::nullopt; }
    void bindCamera(const StageFill&, FrameDisplayLayer*) override { ++binds; }
    void unbindCamera(const StageFill&, FrameDisplayLayer*) override { ++unbinds; }
    void bindScreen(const StageFill&, ScreenPicture*) override {}
    void unbindScreen(const StageFill&, ScreenPicture*) override {}
    double cameraAspect(const StageFill&) const override { return 16.0 / 9.0; }
};

TEST(LayoutLibrary, VisibilityReportsAndBindsPreviews) {
    test::ensureApplication();
    CountedPictures live;
    LayoutLibrary library;
    library.resize(700, 500);
    int& binds = live.binds;
    int& unbinds = live.unbinds;
    std::vector<bool> reports;
    library.live = &live;
    Connection visibility = library.onVisibility.connect([&](bool v) { reports.push_back(v); });
    library.reload("", std::nullopt, 16.0 / 9);
    library.setVisible(true);
    EXPECT_GT(binds, 0);
    library.setVisible(false);
    library.setVisible(false);
    EXPECT_EQ(unbinds, binds);  // the second hide detaches nothing
    EXPECT_EQ(reports, (std::vector<bool> {true, false, false}));
}

// A camera's well shows its device's preview, a screen's well its picture, every other kind's
// its colour only.
TEST(LayoutWell, EveryKindShowsWhatItHasLive) {
    test::ensureApplication();
    QWidget canvas;
    using F = StageFill;
    for (const F& fill : {F::web(), F::slide(), F::camera("cam1"), F::screen("scr1"), F::media(), F::conference(), F::elem("e1"),
                          F::guest("g1")}) {
        LayoutWell well(fill, &canvas);
        EXPECT_EQ(well.preview() != nullptr, fill.kind() == F::Kind::camera) << fill.token();
        EXPECT_EQ(well.screen() != nullptr, fill.kind() == F::Kind::screen) << fill.token();
    }
}

// A round screen well lets the editor show through its corners: the live picture is a child of
// the well and must keep to the well's shape, not stay square over it.
TEST(LayoutWell, ARoundScreenWellShowsTheCanvasInItsCorners) {
    test::ensureApplication();
    QWidget canvas;
    canvas.resize(240, 160);
    canvas.setAutoFillBackground(true);
    QPalette palette = canvas.palette();
    palette.setColor(QPalette::Window, Qt::red);
    canvas.setPalette(palette);
    LayoutWell well(StageFill::screen("scr1"), &canvas);
    well.setGeometry(20, 20, 200, 120);
    well.corner = 1;
    PixelBuffer frame = PixelBuffer::create(36, 36, PixelFormat::bgra);
    ASSERT_TRUE(frame);
    std::fill(frame.plane(0).begin(), frame.plane(0).end(), std::uint8_t(0xff));
    well.screen()->show(frame);
    well.relayout();
    const QImage shot = canvas.grab().toImage();
    EXPECT_EQ(shot.pixelColor(21, 21), QColor(Qt::red));  // the corner is cut away
    EXPECT_EQ(shot.pixelColor(30, 80), QColor(Qt::black));  // the bars beside the square picture
    EXPECT_EQ(shot.pixelColor(120, 80), QColor(Qt::white));  // the picture
    well.corner = 0;
    well.relayout();
    EXPECT_EQ(canvas.grab().toImage().pixelColor(21, 21), QColor(Qt::black));
}

// The zoom buttons' symbols are 13 points inside their 26-point buttons.
TEST(LayoutWell, ZoomSymbolsAreThirteenPoints) {
    test::ensureApplication();
    QWidget canvas;
    LayoutWell well(StageFill::camera("cam1"), &canvas);
    for (LayoutZoomButton* button : well.buttons()) {
        button->resize(26, 26);
        QImage shot(26, 26, QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        button->render(&shot, {}, {}, QWidget::DrawChildren);
        QRect ink;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qAlpha(shot.pixel(x, y)) > 0) ink |= QRect(x, y, 1, 1);
        ASSERT_FALSE(ink.isEmpty()) << button->toolTip().toStdString();
        EXPECT_LE(ink.width(), 13) << button->toolTip().toStdString();
        EXPECT_LE(ink.height(), 13) << button->toolTip().toStdString();
        EXPECT_GE(std::max(ink.width(), ink.height()), 9) << button->toolTip().toStdString();
    }
}

TEST(SourceAirStrip, CardsAndEmptyList) {
    test::ensureApplication();
    SourceAirStrip strip;
    strip.resize(900, 176);
    strip.setVisible(true);
    auto layouts = ShowLayouts::forCamera(16.0 / 9);
    ASSERT_FALSE(layouts.empty());
    layouts.resize(2);
    strip.show(layouts, layouts[0].id, {"camera"}, "Camera opened");
    ASSERT_EQ(strip.cards().size(), 2u);
    EXPECT_TRUE(strip.cards()[0]->onAir);
    EXPECT_TRUE(strip.cards()[0]->showsSourceChips);
    EXPECT_EQ(strip.cards()[0]->height(), std::max(strip.scrollArea()->maximumViewportSize().height() - 8, 96));
    strip.show({}, "", {}, "Nothing fits");
    EXPECT_TRUE(strip.scrollArea()->isHidden());
    EXPECT_FALSE(strip.caption()->isHidden());
}

TEST(LayoutChip, ClickReleasedInsideChooses) {
    test::ensureApplication();
    LayoutChip chip(StageLayout::cameraWithWeb);
    chip.resize(chip.sizeHint());
    std::vector<StageLayout> chosen;
    const Connection choosing = chip.onChoose.connect([&](StageLayout k) { chosen.push_back(k); });
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mousePress(&chip, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseRelease(&chip, Qt::LeftButton, {}, QPoint(400, 40));
    EXPECT_EQ(chosen, (std::vector<StageLayout> {StageLayout::cameraWithWeb}));
}

// The header's texts at their sizes: the title at 20 points semibold, the summary at 12 points
// with room for its two lines above the cards, in the longest language too.
TEST(LayoutLibrary, TheHeaderTextsHaveTheirSizesAndTheSummaryItsTwoLines) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::de);
    LayoutLibrary library;
    library.resize(640, 500);
    library.reload("", std::nullopt, 16.0 / 9);
    QLabel *title = nullptr, *summary = nullptr;
    for (auto* label : library.findChildren<QLabel*>()) {
        if (label->text().toStdString() == L10n::t("library.title")) title = label;
        if (label->wordWrap() && label->parentWidget() == (title ? title->parentWidget() : nullptr)) summary = label;
    }
    ASSERT_TRUE(title && summary);
    struct Case {
        QLabel* label;
        double points;
        QFont::Weight weight;
    };
    for (const Case& c : {Case {title, 20, QFont::DemiBold}, Case {summary, 12, QFont::Normal}}) {
        SCOPED_TRACE(c.label->text().toStdString());
        EXPECT_EQ(c.label->font().pointSizeF(), c.points);
        EXPECT_EQ(c.label->font().weight(), c.weight);
    }
    EXPECT_GE(summary->height(), 2 * summary->fontMetrics().lineSpacing());
    EXPECT_LE(summary->geometry().bottom(), summary->parentWidget()->height());
    QWidget* cards = library.findChild<QScrollArea*>();
    ASSERT_TRUE(cards);
    EXPECT_GE(cards->y(), summary->parentWidget()->height()) << "the cards start below the header";
    AppLanguage::setCurrent(AppLanguage::en);
}

// A library made in one language follows a change to another: its title, buttons and summary
// take the new texts, and a right-to-left language puts Done at the left edge.
TEST(LayoutLibrary, FollowsALanguageChangeAndItsDirection) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    LayoutLibrary library;
    library.resize(800, 500);
    library.reload("", std::nullopt, 16.0 / 9);
    const QString englishNew = library.tool("new")->text();
    QPushButton* done = nullptr;
    for (auto* button : library.findChildren<QPushButton*>())
        if (button->text() == QString::fromStdString(L10n::t("library.done"))) done = button;
    ASSERT_TRUE(done);
    EXPECT_GT(done->x(), 400) << "Done sits right in a left-to-right language";

    struct Case {
        AppLanguage language;
        bool rightToLeft;
    };
    for (const Case& c : {Case {AppLanguage::de, false}, Case {AppLanguage::ar, true}}) {
        AppLanguage::setCurrent(c.language);
        QApplication::setLayoutDirection(c.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        library.applyLanguage();
        SCOPED_TRACE(std::string(c.language.rawValue()));
        EXPECT_EQ(library.tool("new")->text().toStdString(), L10n::t("library.new"));
        EXPECT_NE(library.tool("new")->text(), englishNew);
        EXPECT_EQ(done->text().toStdString(), L10n::t("library.done"));
        bool titled = false;
        for (auto* label : library.findChildren<QLabel*>()) titled = titled || label->text().toStdString() == L10n::t("library.title");
        EXPECT_TRUE(titled);
        if (c.rightToLeft) EXPECT_LT(done->x(), 400) << "Done moves to the left edge";
        else EXPECT_GT(done->x(), 400);
    }
    AppLanguage::setCurrent(AppLanguage::en);
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// Back, Done and the six tools each show their symbol before the title, at every style's size.
TEST(LayoutLibrary, EveryButtonShowsItsSymbol) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    LayoutLibrary library;
    library.resize(800, 500);
    library.reload("", std::nullopt, 16.0 / 9);
    const auto buttons = library.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 8);
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_FALSE(button->text().isEmpty());
        ASSERT_FALSE(button->icon().isNull());
        const QImage ink = button->icon().pixmap(QSize(14, 14)).toImage().convertToFormat(QImage::Format_ARGB32);
        bool drawn = false;
        for (int y = 0; y < ink.height() && !drawn; ++y)
            for (int x = 0; x < ink.width() && !drawn; ++x) drawn = qAlpha(ink.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn);
    }
}

// Every kind of source leaves its mark inside a piece big enough for one: the symbol of the
// camera, screen, element, guest, web page and meeting, the deck and media badges.
TEST(LayoutMark, EveryKindOfSourceDrawsItsMark) {
    test::ensureApplication();
    for (const StageFill& source : {StageFill::camera("cam1"), StageFill::screen("scr1"), StageFill::elem("e1"),
                                    StageFill::guest("g1"), StageFill::web(), StageFill::slide(), StageFill::media(),
                                    StageFill::conference()}) {
        SCOPED_TRACE(source.token());
        QImage picture(120, 80, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter painter(&picture);
            LayoutMark::draw(painter, source, QRectF(0, 0, 120, 80));
        }
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) inked += qAlpha(picture.pixel(x, y)) > 0;
        EXPECT_GT(inked, 60);
    }
}
