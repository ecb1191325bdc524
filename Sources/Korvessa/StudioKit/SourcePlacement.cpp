#include "Korvessa/StudioKit/SourcePlacement.hpp"

#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"

#include <algorithm>
#include <set>

namespace korvessa::SourcePlacement {

namespace {

bool contains(const std::vector<StageFill>& list, const StageFill& fill) {
    return std::find(list.begin(), list.end(), fill) != list.end();
}

const ShowContainer* findBox(const std::vector<ShowContainer>& boxes, const std::string& id) {
    for (const ShowContainer& box : boxes)
        if (box.id == id) return &box;
    return nullptr;
}

} // namespace

// Sources of one pane swap for each other (a page and its elements).
bool sameFamily(const StageFill& a, const StageFill& b) { return PictureKind::of(a)->pane() == PictureKind::of(b)->pane(); }

std::optional<ShowContainer> swapped(const ShowContainer& container, const StageFill& tab) {
    std::vector<StageFill> pool;
    for (const auto* list : {&container.fills, &container.waiting})
        for (const StageFill& fill : *list)
            if (!contains(pool, fill)) pool.push_back(fill);
    const auto ofFamily = [&](const StageFill& f) { return sameFamily(f, tab); };
    if (pool.size() < 2 || std::none_of(pool.begin(), pool.end(), ofFamily)) return std::nullopt;
    if (container.fills.size() == 1 && ofFamily(container.fills.front())) return std::nullopt;
    auto shown = std::find_if(container.waiting.begin(), container.waiting.end(), ofFamily);
    if (shown == container.waiting.end()) shown = std::find_if(container.fills.begin(), container.fills.end(), ofFamily);
    if (shown == container.fills.end()) return std::nullopt;
    const StageFill picked = *shown;
    std::vector<StageFill> waiting;
    for (const StageFill& fill : container.waiting)
        if (!sameFamily(fill, picked)) waiting.push_back(fill);
    for (const StageFill& fill : container.fills)
        if (!sameFamily(fill, picked) && !contains(waiting, fill)) waiting.push_back(fill);
    ShowContainer out = container;
    out.fills = {picked};
    out.waiting = std::move(waiting);
    return out;
}

bool waits(const std::vector<ShowContainer>& containers, const StageFill& fill) {
    return std::any_of(containers.begin(), containers.end(), [&](const ShowContainer& box) {
        return std::any_of(box.waiting.begin(), box.waiting.end(), [&](const StageFill& f) { return sameFamily(f, fill); });
    });
}

std::map<std::string, StageFill> addedSources(const std::vector<ShowContainer>& before,
                                              const std::vector<ShowContainer>& after) {
    std::map<std::string, StageFill> added;
    for (const ShowContainer& box : after) {
        const ShowContainer* old = findBox(before, box.id);
        if (!old || box.fills.size() <= old->fills.size()) continue;
        for (const StageFill& fill : box.fills)
            if (!contains(old->fills, fill) && !contains(old->waiting, fill)) {
                added.emplace(box.id, fill);
                break;
            }
    }
    return added;
}

std::string sourceList(const std::unordered_set<StageFill>& sources) {
    std::vector<StageFill> sorted(sources.begin(), sources.end());
    std::sort(sorted.begin(), sorted.end(), [](const StageFill& a, const StageFill& b) { return a.token() < b.token(); });
    std::vector<std::string> titles;
    for (const StageFill& fill : sorted) titles.push_back(fill.localizedTitle());
    switch (titles.size()) {
    case 0: return "nothing";
    case 1: return titles[0];
    case 2: return titles[0] + " and " + titles[1];
    default: {
        std::string out;
        for (std::size_t i = 0; i + 1 < titles.size(); ++i) out += titles[i] + ", ";
        return out + "and " + titles.back();
    }
    }
}

std::string sourceTabTip(const StageFill& fill) { return PictureKind::of(fill)->tabTip(fill); }

std::vector<PeopleChange> peopleChanges(const std::vector<ShowContainer>& before, const std::vector<ShowContainer>& after) {
    std::vector<PeopleChange> changes;
    static const std::map<std::string, std::string> none;
    for (const ShowContainer& box : after) {
        const ShowContainer* old = findBox(before, box.id);
        const auto& oldPeople = old ? old->people : none;
        std::set<std::string> tokens;
        for (const auto& entry : oldPeople) tokens.insert(entry.first);
        for (const auto& entry : box.people) tokens.insert(entry.first);
        for (const std::string& token : tokens) {
            const auto was = oldPeople.find(token);
            const auto now = box.people.find(token);
            const std::optional<std::string> oldPerson =
                was == oldPeople.end() ? std::nullopt : std::optional<std::string>(was->second);
            const std::optional<std::string> newPerson =
                now == box.people.end() ? std::nullopt : std::optional<std::string>(now->second);
            if (oldPerson != newPerson) changes.push_back({box.id, token, newPerson});
        }
    }
    return changes;
}

bool mirrorPeople(const std::vector<PeopleChange>& changes, std::vector<ShowContainer>& boxes) {
    bool changed = false;
    for (const PeopleChange& change : changes) {
        auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == change.box; });
        if (box == boxes.end()) continue;
        const bool shows = std::any_of(box->fills.begin(), box->fills.end(),
                                       [&](const StageFill& f) { return f.token() == change.token; });
        if (!shows) continue;
        const auto current = box->people.find(change.token);
        const std::optional<std::string> person =
            current == box->people.end() ? std::nullopt : std::optional<std::string>(current->second);
        if (person == change.person) continue;
        if (change.person) box->people[change.token] = *change.person;
        else box->people.erase(change.token);
        changed = true;
    }
    return changed;
}

std::vector<ShowContainer> verticalBoxes(const ContainerSet& set,
                                         const std::map<std::string, std::vector<ShowContainer>>& verticalSets,
                                         const std::string& activeSetID, const std::vector<ShowContainer>& liveContainers) {
    if (auto saved = verticalSets.find(set.id); saved != verticalSets.end()) return VerticalLayout::solo(saved->second, {});
    return VerticalLayout::derive(set.id == activeSetID ? liveContainers : set.containers);
}

} // namespace korvessa::SourcePlacement
