#pragma once
// What the board hookup asks of the scene control, which implements it: the Scenes menu, the
// source tab of a kind, the scene list's upkeep, the board's scene requests and the board's
// refresh when the scenes change. Main thread only.

#include <functional>
#include <optional>

namespace korvessa {

class ContainerBoard;
class StageFill;

class BoardScenes {
public:
    virtual ~BoardScenes() = default;

    virtual void rebuildLayoutMenu() = 0;
    // The source tab of the fill's kind, if one is open.
    virtual std::optional<int> sourceTabOf(const StageFill& fill) = 0;
    // There is an active scene to edit.
    virtual void ensureSets() = 0;
    virtual void commitContainers(bool save) = 0;
    // The board's scene operations go through the scene control from then on.
    virtual void connectBoard(ContainerBoard& board) = 0;
    // Called whenever the scene control changed what the board shows.
    virtual void refreshBoardWith(std::function<void()> refresh) = 0;
};

} // namespace korvessa
