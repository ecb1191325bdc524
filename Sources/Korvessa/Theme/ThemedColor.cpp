#include "Korvessa/Theme/ThemedColor.hpp"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace korvessa {

namespace {

QColor grey(double white, double alpha) {
    QColor c;
    c.setRgbF(static_cast<float>(white), static_cast<float>(white), static_cast<float>(white), static_cast<float>(alpha));
    return c;
}

} // namespace

ThemedColor ThemedColor::themed(double darkWhite, double lightWhite, double alpha) {
    return {grey(darkWhite, alpha), grey(lightWhite, alpha)};
}

ThemedColor ThemedColor::ink(double alpha) { return {grey(1, alpha), grey(0, alpha)}; }

QColor ThemedColor::resolve(const QWidget* widget) const { return resolve(isDarkAppearance(widget)); }

bool isDarkAppearance(const QWidget* widget) {
    // Qt passes no later palette change to a widget with a style sheet (or under one), and a
    // background its sheet sets says nothing of the appearance: such a widget shows the
    // application's.
    const bool own = widget && !widget->testAttribute(Qt::WA_StyleSheet);
    const QPalette palette = own ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e), base(0x28, 0x28, 0x28), text(0xf0, 0xf0, 0xf0);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x41, 0x9c, 0xff));
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Mid, QColor(0x2c, 0x2c, 0x2c));
    p.setColor(QPalette::Dark, QColor(0x14, 0x14, 0x14));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

QPalette lightPalette() {
    QPalette p;
    const QColor text(0x1d, 0x1d, 0x1f);
    p.setColor(QPalette::Window, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf5));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfb));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::Highlight, QColor(0x00, 0x7a, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x68, 0xda));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xa0, 0xa0, 0xa0));
    return p;
}

void applyAppearance(QWidget* window, AppAppearance appearance) {
    // The platform's own palette, kept from before the studio first changed it.
    static const QPalette systemPalette = QApplication::palette();
    QPalette palette = systemPalette;
    switch (appearance) {
    case AppAppearance::dark: palette = darkPalette(); break;
    case AppAppearance::light: palette = lightPalette(); break;
    case AppAppearance::system: break;
    }
    // Menus, pop-up lists, dialogs and the other windows are top-level widgets of their own:
    // the application palette makes them match the window that opened them.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setPalette(palette);
    if (window) window->setPalette(palette);
}

} // namespace korvessa
