// What a full container card draws itself: the title along its bottom edge, the colour, icon
// and name of a source without a picture, the name tag over a picture and the pan and zoom
// hint under the pointer. Rendered with QWidget::grab on the test's X display.

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Board/ContainerCard.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace korvessa;

namespace {

ShowContainer cardBox(std::vector<StageFill> fills) {
    ShowContainer b;
    b.id = "b";
    b.setRect({0, 0, 1, 1});
    b.fills = std::move(fills);
    return b;
}

SourcePicture solid(QColor colour, int w = 64, int h = 36) {
    auto image = std::make_shared<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
    image->fill(colour);
    return BoardSpace::boardPicture(image, {0, 0, 1, 1});
}

// Pixels in the rectangle that pass the test.
int count(const QImage& image, QRect area, const std::function<bool(QColor)>& test) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

bool near(QColor a, QColor b, int slack = 6) {
    return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack && std::abs(a.blue() - b.blue()) <= slack;
}

const auto pureRed = [](QColor c) { return c.red() > 240 && c.green() < 15 && c.blue() < 15; };
const auto whitish = [](QColor c) { return c.red() > 180 && c.green() > 180 && c.blue() > 180; };
// Red under the title pill's black at 0.45.
const auto shadedRed = [](QColor c) { return c.red() > 110 && c.red() < 170 && c.green() < 30 && c.blue() < 30; };

} // namespace

// The title pill spans the card 18 pixels in from each side (22 less its 4 of margin) along the
// bottom edge; the rest of the picture above it stays clear.
TEST(CardDrawing, TheTitleLiesAlongTheBottomEdge) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    ContainerCard card;
    card.compact = false;
    card.resize(320, 180);
    ShowContainer b = cardBox({cam});
    b.title = "Interview";
    card.setBox(b);
    // A tall picture in a wide cell: filled, so red reaches every edge.
    card.setPictures({{cam, solid(Qt::red)}});
    const QImage drawn = card.grab().toImage();
    const int H = drawn.height(), W = drawn.width();
    EXPECT_TRUE(shadedRed(drawn.pixelColor(20, H - 14))) << drawn.pixelColor(20, H - 14).name().toStdString();
    EXPECT_TRUE(shadedRed(drawn.pixelColor(W - 20, H - 14)));
    EXPECT_TRUE(pureRed(drawn.pixelColor(14, H - 14))) << "the pill starts 18 pixels in";
    EXPECT_GT(count(drawn, {100, H - 22, 120, 16}, whitish), 10) << "the title's letters in the pill";
    EXPECT_EQ(count(drawn, {40, 40, W - 80, H - 80}, [](QColor c) { return !pureRed(c); }), 0) << "nothing over the picture's middle";
}

// A source without a picture fills its cell with its colour and shows its icon above its name in
// light ink, black ink on the pale slide; with live previews of every source on, the name sits
// in the middle with "No preview" under it instead of the icon.
// A guest's placeholder on the program with four guests side by side: each strip shows the
// middle quarter of it, which must hold the whole icon and title.
TEST(CardDrawing, APlaceholderKeepsItsTitleInTheMiddleQuarter) {
    test::ensureApplication();
    const StageFill guest = StageFill::guest("guest4");
    const QImage drawn = BoardSpace::placeholder(guest, QSize(1280, 720));
    const QRgb background = drawn.pixel(2, 2);
    int outside = 0, inside = 0;
    for (int y = 0; y < drawn.height(); y += 2)
        for (int x = 0; x < drawn.width(); x += 2) {
            if (drawn.pixel(x, y) == background) continue;
            (x >= 480 && x < 800 ? inside : outside) += 1;
        }
    EXPECT_GT(inside, 100) << "no icon or title";
    EXPECT_EQ(outside, 0) << "the icon or title reaches beyond the middle quarter";
}

TEST(CardDrawing, ACellWithoutAPictureShowsItsSource) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1"), slide = StageFill::slide();
    const struct {
        const char* name;
        bool livePreviews;
        int iconInk, nameInk, middleInk, noPreviewInk;  // ink pixels expected (> 0) or none (0)
    } cases[] = {
        {"icon and name", false, 1, 1, -1, -1},
        {"name and no preview", true, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        UserDefaults::standard().set("korvessa.livePreviewOthers", c.livePreviews);
        ContainerCard card;
        card.compact = false;
        card.resize(400, 200);
        card.setBox(cardBox({cam, slide}));
        const QImage drawn = card.grab().toImage();
        for (const auto& [left, source] : {std::pair {0, cam}, std::pair {200, slide}}) {
            const QColor colour = BoardSpace::sourceColour(source);
            const QColor ink = source.kind() == StageFill::Kind::slide ? Qt::black : Qt::white;
            EXPECT_GT(count(drawn, {left + 20, 40, 160, 120}, [&](QColor p) { return near(p, ink, 40); }), 10) << c.name << ": light ink except on a slide";
            const std::string what = std::string(c.name) + ", " + source.kindName();
            EXPECT_TRUE(near(drawn.pixelColor(left + 12, 100), colour)) << what << ": " << drawn.pixelColor(left + 12, 100).name().toStdString();
            // Ink, whole or faint, stands out from the cell's colour.
            const auto inked = [&](QColor p) { return !near(p, colour, 50); };
            // Cells of 200 × 200: the icon's band is 92 high from y 40, the name's 21 from y 140.
            const auto check = [&](int expected, QRect area, const char* band) {
                if (expected < 0) return;
                const int n = count(drawn, area.translated(left, 0), inked);
                if (expected) {
                    EXPECT_GT(n, 10) << what << ": " << band;
                } else {
                    EXPECT_EQ(n, 0) << what << ": " << band;
                }
            };
            check(c.iconInk, {70, 45, 60, 40}, "icon");
            check(c.nameInk, {20, 142, 160, 16}, "name");
            check(c.middleInk, {20, 93, 160, 14}, "name in the middle");
            check(c.noPreviewInk, {20, 113, 160, 13}, "no preview");
        }
    }
    UserDefaults::standard().set("korvessa.livePreviewOthers", nullptr);
}

// Each picture carries its source's name in a dark tag 4 pixels in from its cell's top-left
// corner; a cell no more than twice the tag's height has none.
TEST(CardDrawing, PicturesCarryTheirSourceTag) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1"), screen = StageFill::screen("scr1");
    const struct {
        const char* name;
        QSize card;
        ContainerFlow flow;
        QRect tag;  // inside the second cell's tag
        bool drawn;
    } cases[] = {
        {"cell 100 high", {400, 200}, ContainerFlow::vertical, {6, 106, 24, 10}, true},
        {"cell 30 high", {400, 60}, ContainerFlow::vertical, {6, 35, 10, 6}, false},
    };
    for (const auto& c : cases) {
        ContainerCard card;
        card.compact = false;
        card.resize(c.card);
        ShowContainer b = cardBox({cam, screen});
        b.flow = c.flow;
        card.setBox(b);
        card.setPictures({{cam, solid(Qt::red)}, {screen, solid(Qt::red)}});
        const QImage drawn = card.grab().toImage();
        // Red under black at 0.55, and the name's white letters.
        const int shaded = count(drawn, c.tag, [](QColor p) { return p.red() > 80 && p.red() < 150 && p.green() < 30; });
        const int lettered = count(drawn, c.tag, whitish);
        EXPECT_EQ(shaded > 0 && lettered > 0, c.drawn) << c.name << ": " << shaded << " shaded, " << lettered << " lettered";
        if (!c.drawn) {
            EXPECT_EQ(count(drawn, c.tag, [](QColor p) { return !pureRed(p); }), 0) << c.name;
        }
    }
}

// Resting on a cropped picture shows a pill in the middle of its cell: dark while it only tells
// how to pan, in the accent colour while Alt is held; it leaves with the pointer.
TEST(CardDrawing, ThePanHintFollowsThePointerAndAlt) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    QWidget window;
    window.resize(400, 200);
    auto* card = new ContainerCard(&window);
    card->compact = false;
    card->setGeometry(0, 0, 400, 200);
    card->setBox(cardBox({cam}));
    // 16:9 in a 2:1 cell: the height is cropped.
    card->setPictures({{cam, solid(Qt::red)}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QColor accent = card->palette().color(QPalette::Highlight);
    const auto move = [&](QPoint at, Qt::KeyboardModifiers keys) {
        QMouseEvent event(QEvent::MouseMove, at, card->mapToGlobal(at), Qt::NoButton, Qt::NoButton, keys);
        QApplication::sendEvent(card, &event);
    };
    // Just inside the pill's top edge, above its text, at the middle of the cell.
    const auto pillAt = [&] {
        const QImage drawn = card->grab().toImage();
        return drawn.pixelColor(200, 100 - QFontMetrics(card->font()).height() / 2 - 3);
    };
    EXPECT_TRUE(pureRed(pillAt())) << "no pointer, no hint";
    EXPECT_FALSE(card->hoverSource().has_value());
    move({100, 60}, Qt::NoModifier);
    EXPECT_EQ(card->hoverSource(), cam);
    const QColor dark = pillAt();
    EXPECT_TRUE(dark.red() > 80 && dark.red() < 130 && dark.green() < 20) << "red under black at 0.6: " << dark.name().toStdString();
    move({100, 60}, Qt::AltModifier);
    const QColor lit = pillAt();
    EXPECT_TRUE(near(lit, QColor::fromRgbF(0.85f * accent.redF() + 0.15f, 0.85f * accent.greenF(), 0.85f * accent.blueF()), 12))
        << "accent at 0.85 over red: " << lit.name().toStdString();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    EXPECT_FALSE(card->hoverSource().has_value());
    EXPECT_TRUE(pureRed(pillAt()));
}

// A board tile is a plan of its cells with a thin outline: no title over the picture, no chips,
// no grips, whatever its size.
TEST(CardDrawing, ABoardTileIsAPlainPlanWithoutATitle) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1"), screen = StageFill::screen("scr1");
    for (const QSize size : {QSize(96, 54), QSize(320, 180)}) {
        ContainerCard card;
        card.compact = true;
        card.resize(size);
        ShowContainer b = cardBox({cam, screen});
        b.title = "Interview with a long name";
        card.setBox(b);
        card.setPictures({{cam, solid(Qt::red)}, {screen, solid(Qt::red)}});
        const QImage drawn = card.grab().toImage();
        const int W = drawn.width(), H = drawn.height();
        EXPECT_EQ(count(drawn, {3, 3, W - 6, H - 6}, [](QColor c) { return !pureRed(c); }), 0)
            << size.width() << " wide: something is drawn over the tile's picture";
        for (QWidget* child : card.findChildren<QWidget*>())
            EXPECT_FALSE(child->isVisible()) << size.width() << " wide: " << child->metaObject()->className();
    }
}

// The border: a faint white line 1.5 wide, or 3 wide in the accent colour on a chosen card with
// a solid accent mark in each corner.
TEST(CardDrawing, TheBorderShowsTheChoice) {
    test::ensureApplication();
    const StageFill cam = StageFill::camera("cam1");
    for (const bool chosen : {false, true}) {
        ContainerCard card;
        card.compact = false;
        card.chosen = chosen;
        card.resize(320, 180);
        card.setBox(cardBox({cam}));
        card.setPictures({{cam, solid(Qt::red)}});
        const QImage drawn = card.grab().toImage();
        const QColor accent = card.palette().color(QPalette::Highlight);
        const QColor edge = drawn.pixelColor(1, 90), rim = drawn.pixelColor(2, 90), mark = drawn.pixelColor(4, 170);
        if (chosen) {
            EXPECT_TRUE(near(edge, accent, 12)) << edge.name().toStdString();
            EXPECT_FALSE(pureRed(rim)) << "3 wide";
            EXPECT_TRUE(near(mark, accent, 12)) << "the mark's edge is accent, not white: " << mark.name().toStdString();
        } else {
            // Red under white at 0.28, three quarters of the pixel covered.
            EXPECT_TRUE(edge.green() > 30 && edge.green() < 90) << edge.name().toStdString();
            EXPECT_TRUE(pureRed(mark));
        }
    }
}
