#pragma once
// Rules for placing sources in scene containers: which sources stand for the same kind of thing,
// the rewrite of a container in another scene when a tab's source is shown, waiting sources,
// sources newly added in an edit, the spoken list of source titles, the source tab tips, and
// how people assignments follow their sources into the other orientation.

#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvessa::SourcePlacement {

bool sameFamily(const StageFill& a, const StageFill& b);
// The container rewritten to show the tab's family, or none when it stays as it is.
std::optional<ShowContainer> swapped(const ShowContainer& container, const StageFill& tabSource);
bool waits(const std::vector<ShowContainer>& containers, const StageFill& fill);
std::map<std::string, StageFill> addedSources(const std::vector<ShowContainer>& before,
                                              const std::vector<ShowContainer>& after);
std::string sourceList(const std::unordered_set<StageFill>& sources);
std::string sourceTabTip(const StageFill& fill);

struct PeopleChange {
    std::string box;
    std::string token;
    std::optional<std::string> person;
    bool operator==(const PeopleChange&) const = default;
};
std::vector<PeopleChange> peopleChanges(const std::vector<ShowContainer>& before, const std::vector<ShowContainer>& after);
bool mirrorPeople(const std::vector<PeopleChange>& changes, std::vector<ShowContainer>& boxes);
// A scene's vertical boxes: its saved vertical list reduced to one shown source per box, or
// boxes derived from its landscape boxes (the live ones for the active scene).
std::vector<ShowContainer> verticalBoxes(const ContainerSet& set,
                                         const std::map<std::string, std::vector<ShowContainer>>& verticalSets,
                                         const std::string& activeSetID, const std::vector<ShowContainer>& liveContainers);

} // namespace korvessa::SourcePlacement
