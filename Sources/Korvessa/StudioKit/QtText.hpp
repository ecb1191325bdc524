#pragma once
// Model text (UTF-8 std::string) as a QString for the widgets. One definition, so that the
// window sources that use it can share a unity batch.

#include <QString>

#include <string>

namespace korvessa {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace korvessa
