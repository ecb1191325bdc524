#pragma once
// How the source tabs place their sources in scene boxes, as pure rules: the kind every on-air
// decision compares, the rule that brings a kind to the front of a box, what selecting a tab
// does to every scene, the buttons of the box offer, whether a kind waits somewhere, and the
// ranking of ready layouts against the sources on air. SceneControl applies them.

#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvessa::TabPlacement {

using VerticalSets = std::map<std::string, std::vector<ShowContainer>>;

// A page element counts as the web page; every camera, screen or guest as its kind.
bool sameKind(const StageFill& a, const StageFill& b);
// The first tab whose source is of the same kind.
std::optional<int> tabKindIndex(const std::vector<StageFill>& sourceFills, const StageFill& fill);
// A guest request goes to the first live guest, else to the first guest slot.
StageFill airGuest(const StageFill& fill, const std::vector<std::string>& liveSlots);

// The box rebuilt to show the request's kind alone: the box's own source of that kind (waiting
// first, then shown) or else the request itself; the other shown sources wait after the old
// waiting ones. `chosen` receives the source now shown.
ShowContainer front(const ShowContainer& box, const StageFill& request, StageFill* chosen = nullptr);
// The box as selecting a tab of the request's kind rebuilds it, or none when it stays: it must
// hold at least two kinds, the request's among them, and not already show that kind alone.
std::optional<ShowContainer> swapped(const ShowContainer& box, const StageFill& request);

// What selecting a tab changes: other scenes and vertical boxes (saved at once), the active
// scene's candidates other than the winner (rebuilt in `containers`), and the winner.
struct TabSelection {
    std::vector<ContainerSet> sets;
    bool setsChanged = false;
    VerticalSets verticalSets;
    bool verticalChanged = false;
    std::vector<ShowContainer> containers;
    std::optional<int> winner;  // index in `containers`, which still holds it unchanged
};
TabSelection selectTab(const StageFill& request, const std::vector<ContainerSet>& sets, const VerticalSets& verticalSets,
                       const std::string& activeSetID, const std::vector<ShowContainer>& containers,
                       const std::string& selectedID);

// The box that takes a request while the vertical boxes are edited: the selected one by id,
// else the first; none without boxes (never an index taken from another list).
std::optional<int> boxByID(const std::vector<ShowContainer>& boxes, const std::string& selectedID);

// A box of another scene that shows a source of some kind.
struct Holder {
    std::string sceneID;
    int scenePosition = 0;
    std::string boxID;
    int boxPosition = 0;
    bool operator==(const Holder&) const = default;
};
// Every box of every scene but the active one that shows the kind (waiting does not count).
std::vector<Holder> holding(const std::vector<ContainerSet>& sets, const std::string& activeSetID, const StageFill& fill);

// The box offer's buttons in order: up to three holders, "Add to" the selected box (when the
// scene has boxes), "New container" and "Cancel".
struct OfferButton {
    enum class Answer { holder, addTo, newBox, cancel };
    Answer answer = Answer::cancel;
    std::string text;
    std::optional<Holder> holder;
    bool operator==(const OfferButton&) const = default;
};
inline constexpr std::size_t offerHolderLimit = 3;
std::vector<OfferButton> offerButtons(const std::vector<Holder>& holders, const std::vector<ContainerSet>& sets,
                                      const std::vector<ShowContainer>& activeBoxes, const std::string& selectedID);

// The titles of the scenes other than the active one with a box that shows a source of
// `fill`'s kind, in scene order.
std::vector<std::string> scenesShowing(const StageFill& fill, const std::vector<ContainerSet>& sets, const std::string& activeSetID);
// Whether some box holds the kind: the live boxes, the vertical boxes being edited, the other
// landscape scenes, then every vertical scene.
bool isWaiting(const StageFill& fill, const std::vector<ShowContainer>& containers,
               const std::optional<std::vector<ShowContainer>>& editedVertical, const std::vector<ContainerSet>& sets,
               const std::string& activeSetID, const VerticalSets& verticalSets);

// The sources a layout shows.
std::unordered_set<StageFill> sourceSet(const ShowLayout& layout);
// Ready layouts against a wanted set (ids count: the cameras of two slots differ).
std::vector<ShowLayout> exactLayouts(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates);
std::vector<ShowLayout> includingLayouts(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates);
// Those covering the most wanted sources, fewest unwanted first, ties in candidate order.
std::vector<ShowLayout> closestLayouts(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates);
// The layouts the strip offers and the note above them.
struct StripOffer {
    std::vector<ShowLayout> layouts;
    std::string note;
};
StripOffer stripOffer(const std::vector<StageFill>& wanted, const std::vector<ShowLayout>& candidates);

// What the scenes board shows for the scenes as they stand.
struct BoardFacts {
    int outputWidth = 0, outputHeight = 0;
    bool editingVertical = false;
    Size verticalSize;  // the vertical program's picture
    double layoutAspect = 16.0 / 9.0;
    std::string activeSetID;
    std::vector<ContainerSet> sets;         // as stored
    std::vector<ShowContainer> live;        // the active scene's live landscape boxes
    VerticalSets verticalSets;              // the scenes' stored vertical boxes
};
struct BoardView {
    Size canvas;
    double aspect = 16.0 / 9.0;         // the board's cards
    double contentAspect = 16.0 / 9.0;  // the graphics' content
    std::string graphicsSetID;          // the scene id, with ".v" for the vertical graphics
    bool showsOrientation = false;
    std::vector<ContainerSet> sets;     // each scene with the boxes the board shows
    std::vector<ShowContainer> editing; // the active scene's boxes being edited
};
// Vertical editing shows every scene's vertical boxes: stored ones one source each, else
// derived from its landscape boxes (the live ones for the active scene); otherwise only the
// active scene shows its live boxes.
BoardView boardView(const BoardFacts& facts);

} // namespace korvessa::TabPlacement
