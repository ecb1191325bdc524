#include "Sorrelin/Core/Diagnostics.hpp"

#include <cstdio>

namespace sorrelin {

void diagnostic(const QString& line) {
    const QByteArray text = line.toUtf8();
    std::fprintf(stdout, "%s\n", text.constData());
}

} // namespace sorrelin
