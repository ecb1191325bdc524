#pragma once
// The on-air graphics store as the program uses it: the playout provider the frame job asks,
// the moving background and stinger pictures as picture sources, the transition the canvases
// advance between jobs, the recording's opening hold and package, the end of a package, the
// players' sound into the desk's effects bus and the voice level of motion backgrounds.
// Main thread, except where a member says otherwise.

#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "Platform/Signal.hpp"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class AudioDesk;
class ProgramState;
class ShowGraphicsStore;
class Soundboard;

// The program's graphics playout over one store.
class StoreGraphicsPlayout final : public ProgramGraphicsPlayout {
public:
    explicit StoreGraphicsPlayout(ShowGraphicsStore& store);

    // Channel 0 is the main program's frame memory, channel 1 the vertical program's.
    std::optional<ProgramGraphics> graphics(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                            const Rect& content, int channel) override;
    std::optional<ShowTransitionDraw> transitionDraw(bool arm) override;
    std::shared_ptr<LiveTransition> liveTransition() override { return live_; }
    bool has(const std::string& setID) override;
    void copy(const std::string& from, const std::string& to) override;
    void discard(const std::string& setID) override;
    void syncPlayback(const std::string& setID, bool onAir) override;
    void setProgramFPS(int fps) override;
    std::optional<std::string> openingScene(const std::vector<std::string>& sceneIDs) override;
    void holdFiles(double seconds) override;
    void releaseFiles() override;
    bool filesHeld(std::optional<double> frameTime) override;
    void playPackage(const std::string& setID) override;

private:
    ShowGraphicsStore& store_;
    std::shared_ptr<LiveTransition> live_;
};

namespace GraphicsPlayoutWiring {

// The providers of the program with the graphics of `store`.
ProgramProviders providers(ShowGraphicsStore& store);

// The loudest bus peak of one level report (none without buses), the level motion backgrounds
// follow.
std::optional<float> loudest(const std::map<KorvessaAudioBus, float>& levels);

// The scene to take on air after the package of `setID` ended (none: nothing changes).
std::optional<std::string> sceneAfterPackage(const ShowGraphicsStore& store, const ProgramState& state,
                                             const std::string& setID, const std::string& next);

struct Hookup {
    ShowGraphicsStore* store = nullptr;
    ProgramState* state = nullptr;
    // The program's providers; their scenes take the scene after a package.
    std::shared_ptr<ProgramProviders> providers;
    std::weak_ptr<AudioDesk> desk;
    // The operator's status line; none says nothing.
    StatusLine* status = nullptr;
};

// Connects the store to the program: the rasteriser, the picture sources of its players, the
// transition bodies of the canvases, the end of a package, the players' sound and the store's
// reports. Once, at launch, before the program is wired; the caller keeps the connections to
// the store's reports.
[[nodiscard]] Connections install(const Hookup& hookup);

// Stops the store's players at quit.
void shutdown(ShowGraphicsStore& store);

// Pads that transitions and packages carry, by pad id: a transition or package fires its pad
// (a package at its sound volume); a package that ends lets a one-shot pad play out unless
// forced, and stops any other. The caller keeps the connections.
[[nodiscard]] Connections installPadSounds(ShowGraphicsStore& store, Soundboard& board);

} // namespace GraphicsPlayoutWiring

} // namespace korvessa
