#pragma once
// Camera layouts: the built-in catalog of nine arrangements on five aspects, the user's custom
// layouts, edited pieces and per-aspect order, and the layouts offered for a camera picture.
// Everything stored is read again on each call, so another writer's change shows at once.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

struct ShowLayout {
    std::string id;
    std::string title;
    double aspect = 16.0 / 9.0;
    std::vector<LayoutPiece> pieces;
    bool operator==(const ShowLayout&) const = default;
};

struct LayoutAspect {
    std::string id;
    double ratio = 1;
    std::string title;
    bool operator==(const LayoutAspect&) const = default;
};

struct CustomMeta {
    std::string id;
    std::string title;
    double aspect = 16.0 / 9.0;
    bool operator==(const CustomMeta&) const = default;
};

// The text form of one piece: "token@x,y,w,h,corner[,cropX,cropY,cropW,cropH]".
namespace CustomLayout {
std::string encode(const LayoutPiece& piece);
std::optional<LayoutPiece> decode(std::string_view text);
std::string encodeList(const std::vector<LayoutPiece>& pieces);
std::vector<LayoutPiece> decodeList(std::string_view text);
} // namespace CustomLayout

namespace ShowLayouts {

inline constexpr const char* currentKey = "korvessa.showlayout.id";
inline constexpr const char* customKey = "korvessa.layouts.custom";
inline constexpr const char* editsKey = "korvessa.showlayout.edits";
inline constexpr const char* orderKey = "korvessa.showlayout.order";

const std::vector<LayoutAspect>& aspects();
const std::vector<ShowLayout>& catalog();
ShowLayout current();
std::optional<ShowLayout> resolved(const std::string& id);
LayoutAspect nearest(double ratio);
bool isBuiltin(const std::string& id);
std::vector<ShowLayout> forCamera(double ratio);
ShowLayout addCustom(const std::string& title, double aspect, const std::vector<LayoutPiece>& pieces);
void removeCustom(const std::string& id);
void rename(const std::string& id, const std::string& title);
std::map<std::string, std::vector<LayoutPiece>> edits();
void writeEdits(const std::map<std::string, std::vector<LayoutPiece>>& edits);
// The layout ids per aspect id in the user's order, as the layouts panel stores them.
void storeOrder(const std::map<std::string, std::vector<std::string>>& order);

std::vector<CustomMeta> records();
void saveRecords(const std::vector<CustomMeta>& records);
std::vector<ShowLayout> customs();
std::map<std::string, std::vector<std::string>> loadOrder();
std::vector<ShowLayout> applyOrder(std::vector<ShowLayout> layouts, const std::string& shape);

} // namespace ShowLayouts
} // namespace korvessa
