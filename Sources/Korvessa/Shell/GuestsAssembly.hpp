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
class SourceTabsWiring;
class ProgramState;

class GuestsAssembly {
public:
    // What the guests reach of the rest of the studio, each only while it exists.
    class Studio {
    public:
        virtual ~Studio() = default;
        virtual SourceTabsWiring* tabs() const = 0;
        virtual ContainerBoard* board() const = 0;
        // The views of the desk's bus settings and the studio's held activity follow the room.
        virtual void refreshMixerViews() = 0;
        virtual void refreshActivity() = 0;
    };

    struct Parts {
        QWidget& pane;  // the guest pane's host, which takes the panel
        const ProgramParts& programParts;
        ProgramState& state;
        AudioAssembly& audio;
        // The call's far side as call translation plays it; the call lane's translation takes its place.
        std::function<void(std::span<const float>)> callSound;
    };
    // The connections go into `links`, which the root ends before its parts go.
    GuestsAssembly(Parts parts, std::unique_ptr<Studio> studio, const LifetimeGuard& lifetime, Connections& links);
    ~GuestsAssembly();
    GuestsAssembly(const GuestsAssembly&) = delete;
    GuestsAssembly& operator=(const GuestsAssembly&) = delete;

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

    Parts parts_;
    std::unique_ptr<Studio> studio_;
    QPointer<GuestDeck> deck_;
    bool returnOn_ = false;
};

} // namespace korvessa
