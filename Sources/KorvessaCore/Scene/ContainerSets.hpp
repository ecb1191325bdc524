#pragma once
// Scenes (an id, a title and ordered boxes) and their storage as scene-list text.

#include <map>
#include <string>
#include <vector>

#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

struct ContainerSet {
    std::string id;
    std::string title;
    std::vector<ShowContainer> containers;
    bool operator==(const ContainerSet&) const = default;
};

namespace ContainerSets {

inline constexpr const char* setsKey = "korvessa.container.sets";
inline constexpr const char* activeKey = "korvessa.container.set";
inline constexpr const char* verticalKey = "korvessa.container.sets.v";

std::string encode(const ContainerSet& set);
std::string encodeList(const std::vector<ContainerSet>& sets);
std::vector<ContainerSet> decodeList(std::string_view text);
std::vector<ContainerSet> load(const std::string& key);
void save(const std::vector<ContainerSet>& sets, const std::string& key);
// The scene list at start: when none is stored, the first scene "set1" is made once from the
// legacy list (or the two default boxes) and stored; the active scene is the stored id's, else
// the first.
struct SceneStart {
    std::vector<ContainerSet> sets;
    std::string activeID;
};
SceneStart startUp();

// The vertical program's own boxes per landscape scene id.
std::map<std::string, std::vector<ShowContainer>> loadVertical();
// Stores them in the landscape scene order, one scene text per scene that has its own boxes.
void saveVertical(const std::vector<ContainerSet>& scenes, const std::map<std::string, std::vector<ShowContainer>>& vertical);

// The display title: the trimmed title, or "Scene N" for an empty or "Set N" title.
std::string title(const ContainerSet& set, int index);
// True for a trimmed title that should show as a numbered scene.
bool usesNumberedTitle(const std::string& title);

} // namespace ContainerSets
} // namespace korvessa
