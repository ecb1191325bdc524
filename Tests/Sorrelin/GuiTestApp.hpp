#pragma once
// The Qt application object that fonts and widgets need, made once per test process.

#include <QApplication>

#include <memory>

namespace sorrelin::test {

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "sorrelin-tests";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> app;
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
}

} // namespace sorrelin::test
