#pragma once
// The soundboard and the jingles as the composition root assembles them: the pads' blocks into
// the desk's effects bus, the local monitor on a PipeWire stream that follows that bus's fader
// and mute, the jingles on the graphics store's player, the hot keys registered again after
// each save, the pads for the studio's commands and graphics, and the two windows. Made at
// launch; its callbacks run while the root lives, whose lifetime it is handed. Main thread only.

#include "Platform/Signal.hpp"

#include <functional>
#include <memory>

namespace korvessa {

class AudioAssembly;
class JingleDesk;
class LifetimeGuard;
class SceneControlWiring;
class SoundboardDesk;
class StatusLine;

class SoundboardAssembly {
public:
    struct Parts {
        AudioAssembly& audio;
        StatusLine& status;
    };
    // The views of the desk's bus settings follow the soundboard's volume through
    // `refreshMixerViews`.
    SoundboardAssembly(Parts parts, std::function<void()> refreshMixerViews, const LifetimeGuard& lifetime);
    ~SoundboardAssembly();
    SoundboardAssembly(const SoundboardAssembly&) = delete;
    SoundboardAssembly& operator=(const SoundboardAssembly&) = delete;

    // The studio's commands play and stop pads.
    void installPads(SceneControlWiring& scenes);
    void openSoundboard();
    // The soundboard drawn once hidden after launch, so that its first opening only shows it.
    void drawAhead();
    void openJingles();
    // At quit: both windows hidden, every pad stopped.
    void stop();

    // The windows, for the root and for tests.
    SoundboardDesk* desk() const { return desk_.get(); }
    JingleDesk* jingles() const { return jingles_.get(); }

private:
    struct EffectsBus;
    Parts parts_;
    // The bus outlives the desk, which goes first.
    std::unique_ptr<EffectsBus> effects_;
    std::unique_ptr<SoundboardDesk> desk_;
    std::unique_ptr<JingleDesk> jingles_;
    // The desk's volume and status reports.
    Connections deskLinks_;
    Connections shortcutLinks_;  // the pads' and jingles' shortcuts register again
    Connections padSoundLinks_;  // the pads the store's transitions and packages fire
};

} // namespace korvessa
