#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/EditorButtons.hpp"
#include "Support/QtApplication.hpp"

#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

} // namespace

TEST(EditorButtons, IconButtonColourFollowsTheFirstRuleThatApplies) {
    test::ensureApplication();
    const QColor pink(255, 45, 85);
    const struct {
        std::optional<QColor> tint;
        bool active, disabled, hovering;
        QColor (*expected)(const QPalette&);
        bool expectTint;
    } cases[] = {
        {std::nullopt, true, true, true, CutTheme::inkFaint, false},  // disabled wins over active
        {std::nullopt, true, false, false, CutTheme::accent, false},
        {pink, true, false, true, nullptr, true},                     // hovering leaves an active one alone
        {std::nullopt, false, false, true, CutTheme::ink, false},
        {std::nullopt, false, false, false, CutTheme::inkMuted, false},
    };
    for (const auto& c : cases) {
        CutIconButton button(QStringLiteral("play.fill"), QStringLiteral("Play"), c.tint, c.active, c.disabled);
        button.resize(button.sizeHint());
        int clicks = 0;
        QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
        hover(&button, c.hovering);
        const QColor want = c.expectTint ? *c.tint : c.expected(button.palette());
        EXPECT_EQ(button.symbolColour(), want);
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(clicks, c.disabled ? 0 : 1);
        EXPECT_EQ(button.toolTip(), QStringLiteral("Play"));
    }
}

TEST(EditorButtons, TextButtonLightsUpUnderThePointer) {
    test::ensureApplication();
    CutTextButton button(QStringLiteral("-10s"), QStringLiteral("Back 10 seconds"), false);
    const QPalette& p = button.palette();
    EXPECT_EQ(button.titleColour(), CutTheme::inkMuted(p));
    hover(&button, true);
    EXPECT_EQ(button.titleColour(), CutTheme::ink(p));
    hover(&button, false);
    EXPECT_EQ(button.titleColour(), CutTheme::inkMuted(p));
    button.setEnabled(false);
    hover(&button, true);
    EXPECT_EQ(button.titleColour(), CutTheme::inkFaint(p));
    EXPECT_GE(button.sizeHint().width(), 32);
}

TEST(EditorButtons, EdgeMarkButtonAndBadgeShowWhetherTheEdgeIsActive) {
    test::ensureApplication();
    const QColor green(52, 199, 89);
    EdgeMarkButton button(QStringLiteral("I"), green, false, QStringLiteral("Go to Start (I)"));
    EXPECT_EQ(button.size(), QSize(18, 18));
    EXPECT_EQ(button.letterColour(), green);
    EXPECT_NEAR(button.fillColour().alphaF(), 0.16, 0.01);
    EXPECT_NEAR(button.outlineColour().alphaF(), 0.55, 0.01);
    const QImage idle = button.grab().toImage();
    button.setActive(true);
    EXPECT_EQ(button.letterColour(), QColor(Qt::white));
    EXPECT_EQ(button.fillColour(), green);
    EXPECT_EQ(button.outlineColour().alpha(), 0);
    const QImage active = button.grab().toImage();
    // Solid square when active, a faint wash when not.
    EXPECT_EQ(active.pixelColor(3, 9).rgb(), green.rgb());
    EXPECT_NE(idle.pixelColor(3, 9).rgb(), green.rgb());
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));  // the whole square takes clicks
    EXPECT_EQ(clicks, 1);

    EXPECT_EQ(EdgeMarkBadge::size(true), QSizeF(18, 14));
    EXPECT_EQ(EdgeMarkBadge::size(false), QSizeF(16, 13));
    QImage canvas(40, 30, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        EdgeMarkBadge::paint(painter, QPointF(20, 5), QStringLiteral("O"), QColor(255, 149, 0), true);
    }
    // Centred on x = 20, from y = 5 for 14 points, in the tint.
    EXPECT_EQ(canvas.pixelColor(20 - 7, 5 + 2).rgb(), QColor(255, 149, 0).rgb());
    EXPECT_EQ(canvas.pixelColor(20 + 12, 10).alpha(), 0);
}
