#pragma once
// Remote guests as the composition root assembles them: the Guests panel in the guest pane,
// its questions and requests answered by the scenes and the mixer, the guests' sound on their
// buses and in the host's guest monitor, the return mixes while a room is open, the program
// shape the guests get, the mixer's guest rows and the guest cards on the tab bar. Made once
// the scene control and the source tabs exist; its callbacks run while the root lives, whose
// lifetime and connections it is handed. Main thread only.

#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <set>
#include <span>

class QWidget;

namespace korvessa {

class AudioAssembly;
class Connections;
class ContainerBoard;
class GuestDeck;
class LifetimeGuard;
class ProgramParts;
class ProgramState;
class SourceTabsWiring;
class WindowAssembly;

class GuestsAssembly {
public:
    struct Parts {
        QWidget& pane;  // the guest pane's host, which takes the panel
        const ProgramParts& programParts;
        ProgramState& state;
        AudioAssembly& audio;  // the desk, and the views of its bus settings that follow the room
        WindowAssembly& window;  // the source tabs and the board, each while it exists
        // The call's far side as call translation plays it; the call lane's translation takes its place.
        std::function<void(std::span<const float>)> callSound;
    };
    // The studio's held activity follows the room through `refreshActivity`. The connections go
    // into `links`, which the root ends before its parts go.
    GuestsAssembly(Parts parts, std::function<void()> refreshActivity, const LifetimeGuard& lifetime, Connections& links);
    ~GuestsAssembly();
    GuestsAssembly(const GuestsAssembly&) = delete;
    GuestsAssembly& operator=(const GuestsAssembly&) = delete;

    // A new language: the panel's texts and tiles.
    void languageChanged();
    // At quit: the guest room's link and monitor end.
    void shutdown();

    // The panel, for the root and for tests; null once the window took it along.
    GuestDeck* deck() const;
    // The desk's return tap is installed (a room is open).
    bool returnOn() const { return returnOn_; }
    std::set<KorvessaAudioBus> liveBuses() const;

private:
    void syncProgramShape();
    void rosterChanged();
    void slotsChanged();
    void applyRows();
    SourceTabsWiring* tabs() const;
    ContainerBoard* board() const;

    Parts parts_;
    std::function<void()> refreshActivity_;
    QPointer<GuestDeck> deck_;
    bool returnOn_ = false;
};

} // namespace korvessa
