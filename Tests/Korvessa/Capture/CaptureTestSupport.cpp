#include "CaptureTestSupport.hpp"

#include "Platform/UserDefaults.hpp"

#include <QApplication>

namespace korvessa::test {

QApplication& application() {
    static int argc = 1;
    static char name[] = "capture_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down after the test root is gone crashes at exit.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

void clearDefaults() {
    auto& defaults = UserDefaults::standard();
    auto all = defaults.dictionaryRepresentation();
    for (auto it = all.begin(); it != all.end(); ++it) defaults.remove(it.key());
}

} // namespace korvessa::test
