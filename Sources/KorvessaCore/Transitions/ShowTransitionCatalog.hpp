#pragma once
// The catalog of built-in scene transitions: seven groups, 114 entries, looked up by id.
// Built once on first use and read-only afterwards, so any thread may read it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KorvessaCore/Transitions/ShowTransitionCatalogData.hpp"

namespace korvessa::ShowTransitionCatalog {

using Entry = ShowTransitionCatalogData::Entry;

// The group ids in display order; a group's title is L10n "transition.group." + id.
std::span<const std::string_view> groups();
std::span<const Entry> all();
// Null for an unknown id.
const Entry* byID(std::string_view id);
// The title of a catalog id (what ShowTransitionStyle::title asks for); none when unknown.
std::optional<std::string> title(const std::string& id);
// The entries of one group in table order; empty for an unknown group.
std::vector<const Entry*> entries(std::string_view group);
// Faults of the built-in table (duplicate ids, unknown groups, empty bodies); empty when sound.
// The index keeps the first of duplicate ids, so a bad table never stops the program.
std::vector<std::string> problems();

} // namespace korvessa::ShowTransitionCatalog
