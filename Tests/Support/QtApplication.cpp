#include "Support/QtApplication.hpp"

#include <cerrno>

namespace korvessa::test {

QApplication& ensureApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    // Never destroyed: tearing Qt down among the static objects at exit, after the test root
    // is gone, crashes inside Qt.
    return *new QApplication(argc, argv);
}

} // namespace korvessa::test
