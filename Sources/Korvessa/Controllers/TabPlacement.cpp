#include "Korvessa/Controllers/TabPlacement.hpp"

#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <algorithm>
#include <unordered_set>

namespace korvessa::TabPlacement {

namespace {

using Kind = StageFill::Kind;

bool contains(const std::vector<StageFill>& list, const StageFill& fill) {
    return std::find(list.begin(), list.end(), fill) != list.end();
}

bool holdsKind(const std::vector<StageFill>& list, const StageFill& fill) {
    return std::any_of(list.begin(), list.end(), [&](const StageFill& f) { return sameKind(f, fill); });
}

bool boxHolds(const ShowContainer& box, const StageFill& fill) {
    return holdsKind(box.fills, fill) || holdsKind(box.waiting, fill);
}

// Replaces every box the swap rule rebuilds; true when one changed.
bool swapAll(std::vector<ShowContainer>& boxes, const StageFill& request) {
    bool changed = false;
    for (ShowContainer& box : boxes)
        if (auto rebuilt = swapped(box, request)) {
            box = std::move(*rebuilt);
            changed = true;
        }
    return changed;
}

std::unordered_set<StageFill> asSet(const std::vector<StageFill>& list) { return {list.begin(), list.end()}; }

} // namespace

bool sameKind(const StageFill& a, const StageFill& b) { return SourcePlacement::sameFamily(a, b); }

std::unordered_set<StageFill> sourceSet(const ShowLayout& layout) {
    std::unordered_set<StageFill> set;
    for (const LayoutPiece& piece : layout.pieces) set.insert(piece.fill);
    return set;
}

std::optional<int> tabKindIndex(const std::vector<StageFill>& sourceFills, const StageFill& fill) {
    for (std::size_t i = 0; i < sourceFills.size(); ++i)
        if (sameKind(sourceFills[i], fill)) return static_cast<int>(i);
    return std::nullopt;
}

StageFill airGuest(const StageFill& fill, const std::vector<std::string>& liveSlots) {
    if (fill.kind() != Kind::guest) return fill;
    return StageFill::guest(liveSlots.empty() ? std::string("guest1") : liveSlots.front());
}

ShowContainer front(const ShowContainer& box, const StageFill& request, StageFill* chosen) {
    const auto ofRequest = [&](const StageFill& f) { return sameKind(f, request); };
    StageFill picked = request;
    if (auto w = std::find_if(box.waiting.begin(), box.waiting.end(), ofRequest); w != box.waiting.end()) picked = *w;
    else if (auto s = std::find_if(box.fills.begin(), box.fills.end(), ofRequest); s != box.fills.end()) picked = *s;
    std::vector<StageFill> waiting;
    for (const StageFill& f : box.waiting)
        if (!sameKind(f, picked)) waiting.push_back(f);
    for (const StageFill& f : box.fills)
        if (!sameKind(f, picked) && !contains(waiting, f)) waiting.push_back(f);
    ShowContainer out = box;
    out.fills = {picked};
    out.waiting = std::move(waiting);
    if (chosen) *chosen = picked;
    return out;
}

std::optional<ShowContainer> swapped(const ShowContainer& box, const StageFill& request) {
    std::vector<StageFill> kinds;  // one source of each kind the box holds
    for (const auto* list : {&box.fills, &box.waiting})
        for (const StageFill& f : *list)
            if (!holdsKind(kinds, f)) kinds.push_back(f);
    if (kinds.size() < 2 || !holdsKind(kinds, request)) return std::nullopt;
    if (box.fills.size() == 1 && sameKind(box.fills.front(), request)) return std::nullopt;
    return front(box, request);
}

TabSelection selectTab(const StageFill& request, const std::vector<ContainerSet>& sets, const VerticalSets& verticalSets,
                       const std::string& activeSetID, const std::vector<ShowContainer>& containers,
                       const std::string& selectedID) {
    TabSelection out;
    out.sets = sets;
    for (ContainerSet& set : out.sets)
        if (set.id != activeSetID && swapAll(set.containers, request)) out.setsChanged = true;
    out.verticalSets = verticalSets;
    for (auto& [id, boxes] : out.verticalSets)
        if (swapAll(boxes, request)) out.verticalChanged = true;
    out.containers = containers;
    std::vector<int> candidates;
    for (std::size_t i = 0; i < containers.size(); ++i)
        if (swapped(containers[i], request)) candidates.push_back(static_cast<int>(i));
    if (candidates.empty()) return out;
    int winner = candidates.front();
    for (int i : candidates)
        if (containers[static_cast<std::size_t>(i)].id == selectedID) winner = i;
    for (int i : candidates)
        if (i != winner) out.containers[static_cast<std::size_t>(i)] = *swapped(containers[static_cast<std::size_t>(i)], request);
    out.winner = winner;
    return out;
}

std::optional<int> boxByID(const std::vector<ShowContainer>& boxes, const std::string& selectedID) {
    if (boxes.empty()) return std::nullopt;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].id == selectedID) return static_cast<int>(i);
    return 0;
}

std::vector<Holder> holding(const std::vector<ContainerSet>& sets, const std::string& activeSetID, const StageFill& fill) {
    std::vector<Holder> holders;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        if (sets[s].id == activeSetID) continue;
        for (std::size_t b = 0; b < sets[s].containers.size(); ++b)
            if (holdsKind(sets[s].containers[b].fills, fill))
                holders.push_back({sets[s].id, static_cast<int>(s), sets[s].containers[b].id, static_cast<int>(b)});
    }
    return holders;
}

std::vector<OfferButton> offerButtons(const std::vector<Holder>& holders, const std::vector<ContainerSet>& sets,
                                      const std::vector<ShowContainer>& activeBoxes, const std::string& selectedID) {
    std::vector<OfferButton> buttons;
    for (const Holder& holder : holders) {
        if (buttons.size() == offerHolderLimit) break;
        if (holder.scenePosition < 0 || holder.scenePosition >= static_cast<int>(sets.size())) continue;
        const ContainerSet& set = sets[static_cast<std::size_t>(holder.scenePosition)];
        if (holder.boxPosition < 0 || holder.boxPosition >= static_cast<int>(set.containers.size())) continue;
        // ⇧1 to ⇧9 are the scene keys: only the first nine scenes carry one.
        std::string text = holder.scenePosition < 9 ? "⇧" + std::to_string(holder.scenePosition + 1) + " " : std::string();
        text += ContainerSets::title(set, holder.scenePosition) + " · " +
                ShowContainers::title(set.containers[static_cast<std::size_t>(holder.boxPosition)], holder.boxPosition);
        buttons.push_back({OfferButton::Answer::holder, text, holder});
    }
    if (const auto target = boxByID(activeBoxes, selectedID))
        buttons.push_back({OfferButton::Answer::addTo,
                           L10n::t("source.addTo", ShowContainers::title(activeBoxes[static_cast<std::size_t>(*target)], *target)),
                           std::nullopt});
    buttons.push_back({OfferButton::Answer::newBox, L10n::t("source.newBox"), std::nullopt});
    buttons.push_back({OfferButton::Answer::cancel, L10n::t("common.cancel"), std::nullopt});
    return buttons;
}

std::vector<std::string> scenesShowing(const StageFill& fill, const std::vector<ContainerSet>& sets, const std::string& activeSetID) {
    std::vector<std::string> titles;
    for (const ContainerSet& set : sets)
        if (set.id != activeSetID && std::any_of(set.containers.begin(), set.containers.end(), [&](const ShowContainer& box) {
                return std::any_of(box.fills.begin(), box.fills.end(), [&](const StageFill& f) { return sameKind(f, fill); });
            }))
            titles.push_back(set.title.empty() ? set.id : set.title);
    return titles;
}

bool isWaiting(const StageFill& fill, const std::vector<ShowContainer>& containers,
               const std::optional<std::vector<ShowContainer>>& editedVertical, const std::vector<ContainerSet>& sets,
               const std::string& activeSetID, const VerticalSets& verticalSets) {
    const auto any = [&](const std::vector<ShowContainer>& boxes) {
        return std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& box) { return boxHolds(box, fill); });
    };
    if (any(containers)) return true;
    if (editedVertical && any(*editedVertical)) return true;
    for (const ContainerSet& set : sets)
        if (set.id != activeSetID && any(set.containers)) return true;
    for (const auto& [id, boxes] : verticalSets)
        if (any(boxes)) return true;
    return false;
}

std::vector<ShowLayout> exactLayouts(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates) {
    const auto w = asSet(wanted);
    std::vector<ShowLayout> out;
    for (const ShowLayout& layout : candidates)
        if (sourceSet(layout) == w) out.push_back(layout);
    return out;
}

std::vector<ShowLayout> includingLayouts(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates) {
    const auto w = asSet(wanted);
    std::vector<ShowLayout> out;
    for (const ShowLayout& layout : candidates) {
        const auto l = sourceSet(layout);
        if (std::all_of(w.begin(), w.end(), [&](const StageFill& f) { return l.count(f) > 0; })) out.push_back(layout);
    }
    return out;
}

std::vector<ShowLayout> closestLayouts(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates) {
    const auto w = asSet(wanted);
    struct Scored {
        const ShowLayout* layout;
        std::size_t matched, extra;
    };
    std::vector<Scored> scored;
    for (const ShowLayout& layout : candidates) {
        const auto l = sourceSet(layout);
        std::size_t matched = 0;
        for (const StageFill& f : l) matched += w.count(f);
        if (matched > 0) scored.push_back({&layout, matched, l.size() - matched});
    }
    if (scored.empty()) return {};
    const std::size_t best = std::max_element(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
                                 return a.matched < b.matched;
                             })->matched;
    std::erase_if(scored, [&](const Scored& s) { return s.matched != best; });
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.extra < b.extra; });
    std::vector<ShowLayout> out;
    for (const Scored& s : scored) out.push_back(*s.layout);
    return out;
}

StripOffer stripOffer(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates) {
    const auto w = asSet(wanted);
    const std::string list = SourcePlacement::sourceList(w);
    if (auto exact = exactLayouts(wanted, candidates); !exact.empty())
        return {std::move(exact), L10n::t("strip.note.exact", list)};
    if (auto including = includingLayouts(wanted, candidates); !including.empty())
        return {std::move(including), L10n::t("strip.note.including", list)};
    StripOffer offer {closestLayouts(wanted, candidates), {}};
    if (w.empty()) {
        offer.note = L10n::t("strip.note.noEmpty");
        return offer;
    }
    std::unordered_set<StageFill> missing = w;
    if (!offer.layouts.empty())
        for (const StageFill& f : sourceSet(offer.layouts.front())) missing.erase(f);
    offer.note = !offer.layouts.empty() && !missing.empty()
                     ? L10n::t("strip.note.closest", list, SourcePlacement::sourceList(missing))
                     : L10n::t("strip.note.none", list);
    return offer;
}

BoardView boardView(const BoardFacts& f) {
    BoardView view;
    const double ratio = static_cast<double>(f.outputWidth) / std::max(f.outputHeight, 1);
    if (f.editingVertical) {
        view.canvas = f.verticalSize;
        view.graphicsSetID = f.activeSetID + ".v";
        view.aspect = view.contentAspect = 0.5625;
    } else {
        view.canvas = {static_cast<double>(f.outputWidth), static_cast<double>(f.outputHeight)};
        view.graphicsSetID = f.activeSetID;
        view.aspect = ratio > 0.05 ? ratio : 16.0 / 9.0;
        view.contentAspect = f.layoutAspect;
    }
    view.showsOrientation = f.outputHeight < f.outputWidth;
    const auto shown = [&f](const std::string& id, const std::vector<ShowContainer>& landscape) {
        if (!f.editingVertical) return landscape;
        const auto stored = f.verticalSets.find(id);
        return stored != f.verticalSets.end() ? VerticalLayout::solo(stored->second, {}) : VerticalLayout::derive(landscape);
    };
    view.editing = shown(f.activeSetID, f.live);
    view.sets = f.sets;
    for (ContainerSet& set : view.sets)
        set.containers = set.id == f.activeSetID ? view.editing : shown(set.id, set.containers);
    return view;
}

} // namespace korvessa::TabPlacement
