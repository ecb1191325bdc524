#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/Theme/LanguageDirection.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace korvessa;

TEST(AppAppearance, ChoicesReadDefaultsAndAnnounceOnlyRealChanges) {
    auto& defaults = UserDefaults::standard();
    int appearancePosts = 0, layoutPosts = 0;
    auto a = NotificationCenter::defaultCenter().addObserver("korvessa.appearance", nullptr, nullptr,
                                                             [&](const Notification&) { ++appearancePosts; });
    auto l = NotificationCenter::defaultCenter().addObserver("korvessa.appLayout", nullptr, nullptr,
                                                             [&](const Notification&) { ++layoutPosts; });
    defaults.remove("korvessa.appearance");
    defaults.remove("korvessa.appLayout");
    EXPECT_EQ(AppAppearance::current(), AppAppearance::dark);
    EXPECT_EQ(AppLayoutMode::current(), AppLayoutMode::sidebar);
    defaults.set("korvessa.appearance", "Drak");
    defaults.set("korvessa.appLayout", "sidebarleft");
    EXPECT_EQ(AppAppearance::current(), AppAppearance::dark);
    EXPECT_EQ(AppLayoutMode::current(), AppLayoutMode::sidebar);

    defaults.remove("korvessa.appearance");
    AppAppearance::setCurrent(AppAppearance::dark);  // already the answer: nothing written
    EXPECT_FALSE(defaults.contains("korvessa.appearance"));
    EXPECT_EQ(appearancePosts, 0);
    AppAppearance::setCurrent(AppAppearance::light);
    EXPECT_EQ(defaults.string("korvessa.appearance"), "light");
    AppAppearance::setCurrent(AppAppearance::light);
    EXPECT_EQ(appearancePosts, 1);

    AppLayoutMode::setCurrent(AppLayoutMode::rail);
    AppLayoutMode::setCurrent(AppLayoutMode::rail);
    EXPECT_EQ(layoutPosts, 1);
    EXPECT_EQ(defaults.string("korvessa.appLayout"), "rail");

    for (AppLayoutMode mode : AppLayoutMode::allCases()) EXPECT_EQ(mode.resizable(), mode != AppLayoutMode::rail);
    EXPECT_EQ(AppLayoutMode(AppLayoutMode::rail).detailKey(), "layout.rail.detail");
    EXPECT_EQ(AppAppearance(AppAppearance::system).titleKey(), "appearance.system");
}

TEST(Appearance, MenusAndPopUpListsTakeTheWindowsPalette) {
    test::ensureApplication();
    const QColor desktop = QApplication::palette().color(QPalette::Window);
    QWidget window;
    applyAppearance(&window, AppAppearance::dark);
    // A menu and a pop-up list are windows of their own, opened after or before the change.
    QMenu menu;
    QComboBox list;
    list.addItem("one");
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
    ThemedView view(ThemedColor::themed(QColor(200, 0, 0), QColor(0, 0, 200)), ThemedColor::ink(1), 4, 0);
    view.resize(40, 40);
    view.setPalette(darkPalette());
    QImage dark = view.grab().toImage();
    EXPECT_EQ(dark.pixelColor(20, 20), QColor(200, 0, 0));
    EXPECT_EQ(dark.pixelColor(1, 20), QColor(Qt::white));  // border inside the bounds
    view.setPalette(lightPalette());
    QImage light = view.grab().toImage();
    EXPECT_EQ(light.pixelColor(20, 20), QColor(0, 0, 200));
    EXPECT_EQ(light.pixelColor(1, 20), QColor(Qt::black));

    // Rounded corners leave the very corner unpainted; square ones fill it.
    view.setBorderWidth(0);
    view.setCornerRadius(10);
    EXPECT_NE(view.grab().toImage().pixelColor(0, 0), QColor(0, 0, 200));
    view.setCornerRadius(0);
    EXPECT_EQ(view.grab().toImage().pixelColor(0, 0), QColor(0, 0, 200));
}

TEST(LanguageDirection, ArabicLaysOutRightToLeft) {
    test::ensureApplication();
    UserDefaults::standard().set("korvessa.language", "ar");
    applyLanguageDirection();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    UserDefaults::standard().set("korvessa.language", "de");
    applyLanguageDirection();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}
