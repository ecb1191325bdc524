/*
 * Checks how the appearance, layout and language choices are read and stored, and how widgets
 * follow a switch between dark and light. The settings tests work on the shared standard defaults,
 * and the first of them also counts the notifications a change posts. The widget tests apply a
 * look or a palette and then read palette colours or grabbed pixels from widgets that are not
 * rebuilt in between. Both tests that call applyAppearance() end with the system look and no
 * window, because the application's palette outlives them.
 */
#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/Theme/LanguageDirection.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace korvessa;

TEST(AppAppearance, ChoicesReadDefaultsAndAnnounceOnlyRealChanges) {
    auto& defaults = UserDefaults::standard();
    int appearancePosts = 0, layoutPosts = 0;
    auto a = NotificationCenter::defaultCenter().addObserver("korvessa.appearance", nullptr, nullptr,
                                                             [&](const Notification&) { ++appearancePosts; });
    auto l = NotificationCenter::defaultCenter().addObserver("korvessa.appLayout", nullptr, nullptr,
                                                             [&](const Notification&) { ++layoutPosts; });
    // The store is shared, so both keys are cleared first; a leftover value would hide the
    // fallback.
    defaults.remove("korvessa.appearance");
    defaults.remove("korvessa.appLayout");
    EXPECT_EQ(AppAppearance::current(), AppAppearance::dark);
    EXPECT_EQ(AppLayoutMode::current(), AppLayoutMode::sidebar);
    // Neither spelling matches a choice, so each reads like a missing value and gives the default.
    defaults.set("korvessa.appearance", "Drak");
    defaults.set("korvessa.appLayout", "sidebarleft");
    EXPECT_EQ(AppAppearance::current(), AppAppearance::dark);
    EXPECT_EQ(AppLayoutMode::current(), AppLayoutMode::sidebar);

    // The misspelt value has to go first, or contains() could not tell whether setCurrent() wrote
    // anything. A count still at 0 also shows that setting and removing the key directly announced
    // nothing.
    defaults.remove("korvessa.appearance");
    AppAppearance::setCurrent(AppAppearance::dark);  // already the answer: nothing written
    EXPECT_FALSE(defaults.contains("korvessa.appearance"));
    EXPECT_EQ(appearancePosts, 0);
    AppAppearance::setCurrent(AppAppearance::light);
    EXPECT_EQ(defaults.string("korvessa.appearance"), "light");
    // The same choice a second time posts nothing, so the count stays at 1.
    AppAppearance::setCurrent(AppAppearance::light);
    EXPECT_EQ(appearancePosts, 1);

    AppLayoutMode::setCurrent(AppLayoutMode::rail);
    AppLayoutMode::setCurrent(AppLayoutMode::rail);
    EXPECT_EQ(layoutPosts, 1);
    EXPECT_EQ(defaults.string("korvessa.appLayout"), "rail");

    // A mode added to allCases() is expected to be resizable unless this line is changed too.
    for (AppLayoutMode mode : AppLayoutMode::allCases()) EXPECT_EQ(mode.resizable(), mode != AppLayoutMode::rail);
    EXPECT_EQ(AppLayoutMode(AppLayoutMode::rail).detailKey(), "layout.rail.detail");
    EXPECT_EQ(AppAppearance(AppAppearance::system).titleKey(), "appearance.system");
}

TEST(Appearance, MenusAndPopUpListsTakeTheWindowsPalette) {
    test::ensureApplication();
    // Kept from before the first change, to compare with once the system look is back.
    const QColor desktop = QApplication::palette().color(QPalette::Window);
    QWidget window;
    applyAppearance(&window, AppAppearance::dark);
    // A menu and a pop-up list are windows of their own, opened after or before the change.
    QMenu menu;
    QComboBox list;
    list.addItem("one");
    // The menu and the combo box have no parent, so a look applied to the window has to reach them
    // through the application.
    for (const QWidget* view : {static_cast<const QWidget*>(&window), static_cast<const QWidget*>(&menu),
                                static_cast<const QWidget*>(list.view())})
        EXPECT_EQ(view->palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    applyAppearance(&window, AppAppearance::light);
    QCoreApplication::processEvents();  // open menus hear of the change as an event
    EXPECT_EQ(menu.palette().color(QPalette::Window), lightPalette().color(QPalette::Window));
    applyAppearance(nullptr, AppAppearance::system);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), desktop);
}

TEST(ThemedView, RepaintsForTheAppearanceWithoutBeingRebuilt) {
    test::ensureApplication();
    // The first colour is for dark, the second for light; ink(1) comes out white on dark and black
    // on light.
    ThemedView view(ThemedColor::themed(QColor(200, 0, 0), QColor(0, 0, 200)), ThemedColor::ink(1), 4, 0);
    view.resize(40, 40);
    view.setPalette(darkPalette());
    QImage dark = view.grab().toImage();
    EXPECT_EQ(dark.pixelColor(20, 20), QColor(200, 0, 0));
    EXPECT_EQ(dark.pixelColor(1, 20), QColor(Qt::white));  // border inside the bounds
    // Only the palette changes between the two pictures: the same view has to look its colours up
    // again when it paints.
    view.setPalette(lightPalette());
    QImage light = view.grab().toImage();
    EXPECT_EQ(light.pixelColor(20, 20), QColor(0, 0, 200));
    EXPECT_EQ(light.pixelColor(1, 20), QColor(Qt::black));

    // Rounded corners leave the very corner unpainted; square ones fill it.
    view.setBorderWidth(0);
    view.setCornerRadius(10);
    // With radius 10 the arc's centre is at (10, 10). The middle of pixel (0, 0) is about 13.4
    // away from it, so the fill must not cover that pixel.
    EXPECT_NE(view.grab().toImage().pixelColor(0, 0), QColor(0, 0, 200));
    view.setCornerRadius(0);
    EXPECT_EQ(view.grab().toImage().pixelColor(0, 0), QColor(0, 0, 200));
}

namespace {

// The painted colour farthest in lightness from the picture's corner (its background).
QColor inkOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // The corner must be background: a picture whose ink reaches pixel (0, 0) would be measured
    // from the wrong ground.
    const int ground = image.pixelColor(0, 0).lightness();
    QColor ink = image.pixelColor(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels with an alpha of 200 or less, such as the soft edges of a symbol, do not
            // count. On a ground of 255, pixels of 140 and 25 differ by 115 and 230, so 25 is
            // returned. If nothing differs from the corner, the corner's own colour is returned.
            if (c.alpha() > 200 && std::abs(c.lightness() - ground) > std::abs(ink.lightness() - ground)) ink = c;
        }
    return ink;
}

} // namespace

// A text ink or a symbol's colour set once follows every later switch of the appearance: for a
// view made before its window had one, one with a style sheet of its own, and a hidden one.
TEST(ThemedInk, TextsAndSymbolsFollowEverySwitchOfTheAppearance) {
    test::ensureApplication();
    const ThemedColor ink = ThemedColor::themed(QColor(245, 245, 245), QColor(25, 25, 25));
    applyAppearance(nullptr, AppAppearance::dark);
    QWidget window;
    auto* label = new QLabel("Camera 1");
    // The label has no parent yet, so the ink is set before it belongs to any window.
    setThemedInk(label, ink);
    auto* button = new QPushButton("Office/PDF");
    button->setFlat(true);
    button->setStyleSheet("QPushButton { border: none; padding: 0px; background: transparent; }");
    setThemedInk(button, ink);
    auto* hidden = new QLabel("Guest 1");
    setThemedInk(hidden, ink);
    int repaints = 0;
    auto* baked = new QWidget;
    followAppearance(baked, [&] { ++repaints; });
    auto* row = new QHBoxLayout(&window);
    // The layout is already installed on the window, so adding a view also makes it the window's
    // child, which the window then deletes.
    for (QWidget* view : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(hidden), baked})
        row->addWidget(view);
    hidden->hide();
    window.resize(420, 40);
    window.show();
    // Made once the window shows: its style sheet's first polish comes after the switch.
    auto* late = new QPushButton("Media");
    late->setStyleSheet("QPushButton { border: none; padding: 0px; background: transparent; }");
    setThemedInk(late, ink);
    row->addWidget(late);
    // Made once and never replaced: the pixmaps asked of it after each switch must come in the new
    // colour.
    const QIcon symbol = themedSymbol("scope", ink);
    ASSERT_FALSE(symbol.isNull());
    // The callback has run once before any switch, which is why the expected count starts at 1.
    EXPECT_EQ(repaints, 1);

    int expectedRepaints = 1;
    // Starting from dark, the steps flip, stay, flip and flip, so the count goes 2, 2, 3, 4. The
    // repeated light shows that applying the same look again repaints nothing.
    for (const AppAppearance look : {AppAppearance::light, AppAppearance::light, AppAppearance::dark, AppAppearance::light}) {
        // Has to be read before the look is applied; afterwards the two sides would agree.
        const bool flips = isDarkAppearance(&window) != (look == AppAppearance::dark);
        applyAppearance(&window, look);
        QCoreApplication::processEvents();
        const QColor want = ink.resolve(look == AppAppearance::dark);
        SCOPED_TRACE(std::string(look.rawValue()));
        for (const QWidget* view : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(hidden),
                                    static_cast<QWidget*>(late)}) {
            EXPECT_EQ(view->palette().color(QPalette::WindowText), want);
            EXPECT_EQ(view->palette().color(QPalette::ButtonText), want);
        }
        // Text edges blend with the background, so the lightness need not match exactly. The two
        // inks are 220 apart (245 and 25), so a tolerance of 40 cannot let the wrong one pass.
        EXPECT_LT(std::abs(inkOf(label->grab().toImage()).lightness() - want.lightness()), 40);
        for (QWidget* view : {button, late}) EXPECT_LT(std::abs(inkOf(view->grab().toImage()).lightness() - want.lightness()), 40);
        EXPECT_LT(std::abs(inkOf(symbol.pixmap(24, 24).toImage()).lightness() - want.lightness()), 40);
        if (flips) ++expectedRepaints;
        EXPECT_EQ(repaints, expectedRepaints);
    }
    // Hidden through all the switches, the label must already have the last look's ink when it is
    // shown.
    hidden->show();
    EXPECT_EQ(hidden->palette().color(QPalette::WindowText), ink.light);
    applyAppearance(nullptr, AppAppearance::system);
}

TEST(LanguageDirection, ArabicLaysOutRightToLeft) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", "ar");
    applyLanguageDirection();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    // Going back to a left-to-right language shows that the direction is reset too, not only
    // turned on.
    UserDefaults::standard().set("korvessa.language", "de");
    applyLanguageDirection();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}
