#pragma once
// The studio's remote controls as the composition root assembles them: the phone remote's hub
// (made on first use, by the settings window or the launch's wiring) with the command layer,
// the state, the meters, the program pictures and the scene thumbnails as its answers, and
// the Stream Deck plug-in's loopback server on the studio's commands. Its callbacks run while
// the root lives, whose lifetime it is handed. Main thread only.

#include "Platform/Signal.hpp"

#include <QString>

#include <memory>

namespace korvessa {

class AudioAssembly;
class LifetimeGuard;
class ProgramParts;
class ProgramState;
class RemoteHub;
class SettingsAssembly;
class SettingsRemote;
class StatusLine;
class StreamDeckHub;

class RemoteAssembly {
public:
    struct Parts {
        const ProgramParts& programParts;
        ProgramState& state;
        AudioAssembly& audio;  // the buses' last peaks, for the phone's meters
        StatusLine& status;
        SettingsAssembly& settings;  // its window shows whether the plug-in talks to the studio
    };
    RemoteAssembly(Parts parts, const LifetimeGuard& lifetime);
    ~RemoteAssembly();
    RemoteAssembly(const RemoteAssembly&) = delete;
    RemoteAssembly& operator=(const RemoteAssembly&) = delete;

    // The phone remote: the hub with its callbacks, connected when switched on; dropped at quit.
    void startPhone();
    void stopPhone();
    // The phone remote page's provider over the hub (made on first use).
    std::shared_ptr<SettingsRemote> phoneSettings();
    // The Stream Deck plug-in's server, and its bundle (made again at launch when present, so
    // that it starts this program).
    void startStreamDeck();
    void stopStreamDeck();
    QString streamDeckStatus() const;
    QString installStreamDeckPlugin();

    // The parts, for tests; null until made.
    RemoteHub* hub() const { return hub_.get(); }
    StreamDeckHub* streamDeck() const { return streamDeck_.get(); }

    // The root's teardown, in its one order: the Stream Deck's server goes with the source
    // tabs' neighbours; the hub goes with the assembly.
    void releaseStreamDeck();

private:
    RemoteHub& ensureHub();

    Parts parts_;
    const LifetimeGuard& lifetime_;
    std::shared_ptr<RemoteHub> hub_;
    Connections hubLinks_;  // the hub's watch and link changes
    std::unique_ptr<StreamDeckHub> streamDeck_;
    Connection streamDeckLink_;  // the hub's status reports
};

} // namespace korvessa
