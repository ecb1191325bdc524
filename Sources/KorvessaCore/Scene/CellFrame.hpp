#pragma once
// The border and shadow drawn around one source's cell.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace korvessa {

struct CellFrame {
    double border = 0;
    std::string borderHex = "FFFFFF";
    double shadow = 0;

    // A cell frame is drawn when it has a border of half a pixel or a noticeable shadow.
    bool isVisible() const { return border >= 0.5 || shadow >= 0.01; }

    nlohmann::json toJSON() const;
    // All three keys are required.
    static std::optional<CellFrame> fromJSON(const nlohmann::json& json);

    bool operator==(const CellFrame&) const = default;
};

} // namespace korvessa
