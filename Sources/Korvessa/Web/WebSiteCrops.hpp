#pragma once
// Per-site element placements in the settings, keyed by a page's host: the JSON list
// ("korvessa.web.siteItems.json"), the first element's crop entry ("korvessa.web.siteCrops") and
// the older crop list ("korvessa.web.siteItems", read only). Every rectangle written or read
// passes CameraFraming::clamp. Main thread.

#include "KorvessaCore/Scene/WebElementScene.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa::WebSiteCrops {

inline constexpr const char* itemsJsonKey = "korvessa.web.siteItems.json";
inline constexpr const char* cropsKey = "korvessa.web.siteCrops";
inline constexpr const char* olderItemsKey = "korvessa.web.siteItems";
inline const Rect defaultPiece {0.1, 0.1, 0.8, 0.8};

// The host key of a page or typed address ("www." kept, no port); empty for blank text, text with
// a space, "about:blank" or text without a host.
std::string host(std::string_view address);

// "x,y,w,h" read back (empty pieces and non-numbers dropped, exactly four left), clamped.
std::optional<Rect> parse(std::string_view text);
// The stored text form: clamped, each number in its shortest exact form ("1.0", "1e-05").
std::string text(const Rect& rect);

std::vector<WebElementScene> loadItems(const std::string& host);
// Replaces the host's entries; an empty list removes the host.
void save(const std::vector<WebElementScene>& items, const std::string& host);
void save(const Rect& crop, const std::optional<Rect>& piece, const std::string& host);
std::optional<std::pair<Rect, std::optional<Rect>>> load(const std::string& host);
void remove(const std::string& host);

} // namespace korvessa::WebSiteCrops
