#include "KorvessaCore/Scene/SceneModel.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvessa {

std::string titleKey(ContainerFrameStyle style) { return "frame.style." + std::string(rawValue(style)); }

std::vector<std::string> apply(StackMove move, const std::vector<std::string>& ids, const std::string& id) {
    auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) return ids;
    auto i = static_cast<std::size_t>(found - ids.begin());
    std::vector<std::string> out = ids;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
    std::size_t at = 0;
    switch (move) {
    case StackMove::toFront: at = out.size(); break;
    case StackMove::forward: at = std::min(i + 1, out.size()); break;
    case StackMove::backward: at = i == 0 ? 0 : i - 1; break;
    case StackMove::toBack: at = 0; break;
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), id);
    return out;
}

std::vector<Rect> ShowContainer::cellRects() const {
    const auto n = fills.size();
    std::vector<Rect> cells;
    if (n == 0) return cells;
    if (n == 1) return {Rect {0, 0, 1, 1}};
    const double step = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (flow == ContainerFlow::horizontal)
            cells.push_back({static_cast<double>(i) * step, 0, step, 1});
        else
            cells.push_back({0, 1 - static_cast<double>(i + 1) * step, 1, step});
    }
    return cells;
}

EdgeFeather EdgeFeather::overlap(const ShowContainer& c, const std::vector<ShowContainer>& others, double a) {
    EdgeFeather f;
    if (a <= 0.001 || others.empty()) return f;
    const double L = c.x, R = c.x + c.w, B = c.y, T = c.y + c.h;
    const double hw = c.w / 2, hh = c.h / 2, e = 0.002;
    for (const auto& o : others) {
        if (o.id == c.id) continue;
        const double oL = o.x, oR = o.x + o.w, oB = o.y, oT = o.y + o.h;
        if (!(std::min(oR, R) - std::max(oL, L) > e && std::min(oT, T) - std::max(oB, B) > e)) continue;
        if (L + e < oL && oL < R - e && oR > R + e) f.right = std::max(f.right, std::min(hw, a * (R - oL)));
        if (oR < R - e && oR > L + e && oL < L - e) f.left = std::max(f.left, std::min(hw, a * (oR - L)));
        if (B + e < oB && oB < T - e && oT > T + e) f.top = std::max(f.top, std::min(hh, a * (T - oB)));
        if (oT < T - e && oT > B + e && oB < B - e) f.bottom = std::max(f.bottom, std::min(hh, a * (oT - B)));
    }
    return f;
}

nlohmann::json ContainerFrame::toJSON() const {
    return {{"width", width}, {"colorHex", colorHex}, {"color2Hex", color2Hex},
            {"style", std::string(rawValue(style))}, {"glow", glow}, {"speed", speed},
            {"opacity", opacity}, {"radius", radius}, {"shadow", shadow}};
}

std::optional<ContainerFrame> ContainerFrame::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    ContainerFrame frame;
    bool ok = true;
    auto number = [&](const char* key, double& into) {
        auto it = json.find(key);
        if (it == json.end()) return;
        if (it->is_number()) into = it->get<double>();
        else ok = false;
    };
    auto text = [&](const char* key, std::string& into) {
        auto it = json.find(key);
        if (it == json.end()) return;
        if (it->is_string()) into = it->get<std::string>();
        else ok = false;
    };
    number("width", frame.width);
    text("colorHex", frame.colorHex);
    text("color2Hex", frame.color2Hex);
    std::string style(rawValue(frame.style));
    text("style", style);
    number("glow", frame.glow);
    number("speed", frame.speed);
    number("opacity", frame.opacity);
    number("radius", frame.radius);
    number("shadow", frame.shadow);
    auto parsedStyle = fromRawValue<ContainerFrameStyle>(style);
    if (!ok || !parsedStyle) return std::nullopt;
    frame.style = *parsedStyle;
    return frame;
}

nlohmann::json CellFrame::toJSON() const {
    return {{"border", border}, {"borderHex", borderHex}, {"shadow", shadow}};
}

std::optional<CellFrame> CellFrame::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto border = json.find("border"), hex = json.find("borderHex"), shadow = json.find("shadow");
    if (border == json.end() || hex == json.end() || shadow == json.end()) return std::nullopt;
    if (!border->is_number() || !hex->is_string() || !shadow->is_number()) return std::nullopt;
    return CellFrame {border->get<double>(), hex->get<std::string>(), shadow->get<double>()};
}

Size SourcePicture::shown(double f, double zoom) const {
    const double z = std::max(zoom, 1.0);
    if (f > 0) {
        const double g = aspect * look.width / std::max(look.height, 0.0001);
        if (g > 0) {
            if (f < g) return {f / g / z, 1 / z};
            return {1 / z, g / f / z};
        }
    }
    return {1 / z, 1 / z};
}

} // namespace korvessa
