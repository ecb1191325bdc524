#pragma once
// A status line that keeps every message it is shown, for tests of what the studio tells the
// operator.

#include "Korvessa/StudioKit/StatusLine.hpp"

#include <string>
#include <vector>

namespace korvessa::test {

class StatusLog final : public StatusLine {
public:
    void showStatus(const QString& text) override { lines.push_back(text.toStdString()); }
    void endStatus(std::string_view key) override { ended.emplace_back(key); }
    std::vector<std::string> lines;
    std::vector<std::string> ended;  // the keys whose lines were taken back
};

} // namespace korvessa::test
