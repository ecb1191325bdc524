#pragma once
// What the panel tests share: one application on the offscreen platform, and pixels of a
// rendered widget.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace korvessa::test {

inline QApplication& panelApp() {
    static int argc = 1;
    static char name[] = "audio_panel_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down after the test root is gone crashes at exit.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

inline QImage rendered(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Opaque colours close enough to count as the same.
inline bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace korvessa::test
