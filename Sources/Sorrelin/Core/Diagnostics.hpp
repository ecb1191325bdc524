#pragma once
// Diagnostic lines of the module ("Warning: ...") on standard output.

#include <QString>

namespace sorrelin {

void diagnostic(const QString& line);

} // namespace sorrelin
