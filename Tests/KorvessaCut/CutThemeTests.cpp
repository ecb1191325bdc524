#include "KorvessaCut/CutSectionLabel.hpp"
#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/KeyCatcher.hpp"
#include "Support/QtApplication.hpp"
#include "WaitFor.hpp"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;

namespace {

QPalette paletteWithWindow(QColor window, QColor text) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    return p;
}

const QPalette dark = paletteWithWindow(QColor(30, 30, 30), QColor(240, 240, 240));
const QPalette light = paletteWithWindow(QColor(236, 236, 236), QColor(20, 20, 20));

int greyLevel(const QColor& c) { return c.red(); }

// A widget that records the keys that reach it.
class KeyLog : public QWidget {
public:
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Control && key != Qt::Key_Meta)
            keys.push_back(key);
    }
};

} // namespace

TEST(CutTheme, ColoursFollowTheAppearanceOfThePalette) {
    const struct {
        QColor (*colour)(const QPalette&);
        double darkWhite, lightWhite;
    } greys[] = {
        {CutTheme::window, 0.115, 0.96}, {CutTheme::stage, 0.075, 0.905}, {CutTheme::panel, 0.145, 0.985},
        {CutTheme::panelRaised, 0.185, 1.0}, {CutTheme::track, 0.2, 0.925}, {CutTheme::trackRail, 0.26, 0.87},
    };
    for (const auto& g : greys) {
        EXPECT_NEAR(greyLevel(g.colour(dark)), g.darkWhite * 255, 1);
        EXPECT_NEAR(greyLevel(g.colour(light)), g.lightWhite * 255, 1);
        EXPECT_EQ(g.colour(dark).alpha(), 255);
    }
    EXPECT_EQ(CutTheme::hairline(dark), QColor::fromRgbF(1, 1, 1, 0.13f));
    EXPECT_EQ(CutTheme::hairline(light), QColor::fromRgbF(0, 0, 0, 0.13f));
    EXPECT_EQ(CutTheme::hairlineStrong(light), QColor::fromRgbF(0, 0, 0, 0.24f));
    EXPECT_EQ(CutTheme::ink(dark), QColor(240, 240, 240));
    EXPECT_LT(CutTheme::inkFaint(light).alpha(), CutTheme::inkMuted(light).alpha());
    EXPECT_LT(CutTheme::inkMuted(light).alpha(), CutTheme::ink(light).alpha());
    EXPECT_EQ(CutTheme::accent(dark), QColor(10, 132, 255));
    // The signal colours are told apart in both appearances.
    for (const QPalette& p : {dark, light}) {
        const QColor signal[] = {CutTheme::markIn(p), CutTheme::markOut(p), CutTheme::removed(p), CutTheme::playhead(p),
                                 CutTheme::keyframe(p)};
        for (std::size_t i = 0; i < std::size(signal); ++i)
            for (std::size_t j = i + 1; j < std::size(signal); ++j) EXPECT_NE(signal[i], signal[j]);
        EXPECT_GT(CutTheme::markIn(p).green(), CutTheme::markIn(p).red());
    }
}

TEST(CutTheme, AppearanceChangeShowsAtTheNextPaint) {
    test::ensureApplication();
    CutDivider divider(false);
    divider.resize(40, 1);
    divider.setAutoFillBackground(true);
    divider.setPalette(light);
    const QColor onLight = divider.grab().toImage().pixelColor(20, 0);
    divider.setPalette(dark);
    const QColor onDark = divider.grab().toImage().pixelColor(20, 0);
    // Black ink darkens the light window, white ink lightens the dark one.
    EXPECT_LT(onLight.red(), 236);
    EXPECT_GT(onDark.red(), 30);
    EXPECT_EQ(divider.height(), 1);

    CutDivider vertical(true);
    EXPECT_EQ(vertical.maximumWidth(), 1);
}

TEST(CutTheme, SectionLabelShowsTheTitleInCapitalsAndTheDetailBeside) {
    test::ensureApplication();
    CutSectionLabel label(QStringLiteral("Timeline"));
    EXPECT_EQ(label.shownTitle(), QStringLiteral("TIMELINE"));
    const int bare = label.sizeHint().width();
    label.setDetail(QStringLiteral("00:01:00:00"));
    EXPECT_GT(label.sizeHint().width(), bare + 20);

    // Drawn from the leading edge; the rest of the width stays empty.
    label.setPalette(light);
    label.resize(400, label.sizeHint().height());
    const QImage image = label.grab().toImage();
    auto inkIn = [&](int x0, int x1) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (image.pixelColor(x, y).alpha() > 0 && image.pixelColor(x, y) != light.color(QPalette::Window)) ++count;
        return count;
    };
    EXPECT_GT(inkIn(0, bare), 0);
    EXPECT_EQ(inkIn(label.sizeHint().width() + 2, 400), 0);
}

TEST(CutSymbols, EverySymbolDrawsInItsColourAndUnknownNamesDrawNothing) {
    test::ensureApplication();
    const char* used[] = {"arrow.right", "arrow.left.and.right", "arrow.down.doc", "backward.end.fill", "forward.end.fill",
                          "chevron.backward", "chevron.forward", "circle.fill", "clock", "exclamationmark.triangle",
                          "film", "film.fill", "film.stack", "folder", "keyboard", "location", "minus.magnifyingglass",
                          "plus.magnifyingglass", "pause.fill", "play.fill", "plus.circle.fill", "rectangle.stack",
                          "scissors", "sidebar.right", "square.grid.3x3", "trash", "xmark.circle", "xmark.circle.fill"};
    for (const char* name : used) {
        ASSERT_TRUE(CutSymbols::has(name)) << name;
        const QImage image = CutSymbols::pixmap(name, QColor(255, 0, 0), 24).toImage();
        ASSERT_EQ(image.size(), QSize(24, 24)) << name;
        int red = 0, other = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 128) continue;
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
                else if (!(c.red() > 200 && std::abs(c.green() - c.blue()) < 30)) ++other;  // white cut-outs
            }
        EXPECT_GT(red, 12) << name;
        EXPECT_EQ(other, 0) << name;
    }
    EXPECT_FALSE(CutSymbols::has("no.such.symbol"));
    EXPECT_TRUE(CutSymbols::pixmap("no.such.symbol", Qt::red, 24).isNull());
    EXPECT_TRUE(CutSymbols::icon("no.such.symbol", Qt::red, 24).isNull());
    // Half-transparent colours draw half-transparent.
    const QImage faint = CutSymbols::pixmap("circle.fill", QColor(0, 0, 0, 128), 24).toImage();
    EXPECT_NEAR(faint.pixelColor(12, 12).alpha(), 128, 3);
    // A symbol is drawn once per look: asked again, it is the same picture.
    EXPECT_EQ(CutSymbols::pixmap("scissors", Qt::red, 24).cacheKey(), CutSymbols::pixmap("scissors", Qt::red, 24).cacheKey());
    EXPECT_NE(CutSymbols::pixmap("scissors", Qt::red, 24).cacheKey(), CutSymbols::pixmap("scissors", Qt::blue, 24).cacheKey());
    // Drawn straight into a widget at each repaint: the same pixels, the drawing read only once.
    const auto painted = [](const QColor& colour) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        CutSymbols::paint(painter, QRectF(3, 5, 30, 30), "location", colour);
        return image;
    };
    const QImage first = painted(QColor(10, 200, 30));
    const std::size_t read = CutSymbols::drawingsRead();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(painted(QColor(10, 200, 30)), first);
    EXPECT_EQ(CutSymbols::drawingsRead() - read, 0u);
    EXPECT_NE(painted(QColor(200, 10, 30)), first);
}

TEST(KeyCatcher, TransportKeysStopThereOthersGoOn) {
    test::ensureApplication();
    KeyLog parent;
    auto* catcher = new KeyCatcher(&parent);
    parent.resize(200, 100);
    catcher->setGeometry(0, 0, 200, 100);
    std::vector<std::pair<int, Qt::KeyboardModifiers>> handled;

    // Without a handler the four keys are still taken.
    for (int key : {Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right}) QTest::keyClick(catcher, Qt::Key(key));
    EXPECT_TRUE(parent.keys.empty());

    catcher->setOnKey([&](int key, Qt::KeyboardModifiers mods) { handled.emplace_back(key, mods); });
    QTest::keyClick(catcher, Qt::Key_Left, Qt::ShiftModifier | Qt::AltModifier);
    QTest::keyClick(catcher, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(catcher, Qt::Key_Home);
    QTest::keyClick(catcher, Qt::Key_End);
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_EQ(handled[0].first, Qt::Key_Left);
    EXPECT_EQ(handled[0].second, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(handled[1].second, Qt::ControlModifier);
    EXPECT_TRUE(parent.keys.empty());

    for (int key : {Qt::Key_Space, Qt::Key_A, Qt::Key_Escape}) QTest::keyClick(catcher, Qt::Key(key));
    EXPECT_EQ(parent.keys, (std::vector<int>{Qt::Key_Space, Qt::Key_A, Qt::Key_Escape}));
    EXPECT_EQ(handled.size(), 4u);
}

TEST(KeyCatcher, TakesTheFocusWhenShownAndWhenClicked) {
    test::ensureApplication();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QWidget;
    other->setFocusPolicy(Qt::StrongFocus);
    auto* catcher = new KeyCatcher;
    layout->addWidget(other);
    layout->addWidget(catcher);
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.focusWidget() == static_cast<QWidget*>(catcher); })) << "window.focusWidget()";
    other->setFocus();
    EXPECT_EQ(window.focusWidget(), other);
    QTest::mouseClick(catcher, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(window.focusWidget(), static_cast<QWidget*>(catcher));

    // A catcher removed before its deferred focus request is simply skipped.
    auto* gone = new KeyCatcher;
    layout->addWidget(gone);
    gone->show();
    delete gone;
    QTest::qWait(20);
    EXPECT_EQ(window.focusWidget(), static_cast<QWidget*>(catcher));
}
