#pragma once
// The Qt application object that fonts and widgets need, made once per test process.

#include <QApplication>


namespace sorrelin::test {

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "sorrelin-tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Kept to the end of the process: tearing it down among other static objects at exit
        // crashes inside Qt.
        new QApplication(argc, argv);
    }
}

} // namespace sorrelin::test
