#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"

#include <algorithm>
#include <array>

namespace korvessa::ShowTransitionCatalog {

namespace {

constexpr std::array<std::string_view, 7> kGroups {"motion", "warp", "light", "digital", "shape", "threeD", "blend"};

struct Index {
    std::unordered_map<std::string_view, const Entry*> byID;
    std::vector<std::string> problems;
};

const Index& index() {
    static const Index built = [] {
        Index index;
        for (const Entry& entry : ShowTransitionCatalogData::entries()) {
            if (!index.byID.emplace(entry.id, &entry).second)
                index.problems.push_back("duplicate id " + std::string(entry.id));
            if (std::find(kGroups.begin(), kGroups.end(), entry.group) == kGroups.end())
                index.problems.push_back(std::string(entry.id) + ": unknown group " + std::string(entry.group));
            if (entry.body.find("transition") == std::string_view::npos)
                index.problems.push_back(std::string(entry.id) + ": no transition function");
        }
        return index;
    }();
    return built;
}

} // namespace

std::span<const std::string_view> groups() { return kGroups; }

std::span<const Entry> all() { return ShowTransitionCatalogData::entries(); }

const Entry* byID(std::string_view id) {
    const auto& map = index().byID;
    auto found = map.find(id);
    return found == map.end() ? nullptr : found->second;
}

std::optional<std::string> title(const std::string& id) {
    if (const auto* entry = byID(id)) return std::string(entry->title);
    return std::nullopt;
}

std::vector<const Entry*> entries(std::string_view group) {
    std::vector<const Entry*> list;
    for (const Entry& entry : all())
        if (entry.group == group) list.push_back(&entry);
    return list;
}

std::vector<std::string> problems() { return index().problems; }

} // namespace korvessa::ShowTransitionCatalog
