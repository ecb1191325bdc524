#pragma once
// The commands of the phone remote, the Stream Deck and the global hot keys carried out on the
// studio, each answered with one reply, and the state snapshots the remote and the Stream Deck
// show. Scene commands go through the scene control, so a command does what the same action in
// the window does; every surface shares one handler per command. Main thread.
//
// What the commands need of recording, streaming, guests, the phone and captions they read from
// the program's providers, and of the mixer, the sound pads, the slides and the window from
// their own (`providers()`). A concern whose subsystem is not in this build keeps its stand-in:
// a command on it answers "not available" in its reply and in the status line, and the state
// names it instead of reading empty.

#include "Korvessa/Controllers/CommandProviders.hpp"
#include "Korvessa/Controllers/OutputFlags.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Remote/RemoteWire.hpp"
#include "KorvessaCore/Remote/StreamDeckWire.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class ProgramOutputs;
class ProgramState;
class ProgramWiring;
class SceneControl;
class ShowGraphicsStore;
struct ContainerSet;

// What the phone's thumbnail composer draws for one scene: the boxes, the picture's aspect, the
// still graphics and the canvas they were built for.
struct SceneThumbRequest {
    std::string scene;  // the scene id; a scene of the vertical program adds ".v"
    std::vector<ShowContainer> boxes;
    double aspect = 16.0 / 9.0;
    ShowGfxFrame gfx;
    Size canvas;
};
// One batch of thumbnails: landscape scenes first, then the vertical ones, and the lookup of a
// source's picture that takes each source at most once for the whole batch.
class SceneThumbBatch {
public:
    class Pictures {
    public:
        virtual ~Pictures() = default;
        virtual std::optional<SourcePicture> lookup(const StageFill& source) = 0;
    };
    std::vector<SceneThumbRequest> requests;
    std::shared_ptr<Pictures> pictures;
    // Main thread only: the previews it asks live there, so the jobs gather their pictures
    // where they are made and only the drawing leaves the main thread.
    std::optional<SourcePicture> lookup(const StageFill& source) const {
        return pictures ? pictures->lookup(source) : std::nullopt;
    }
};

// What became of a command: done, refused because nothing records, or not carried out because
// the concern it needs (`missing`) is not in this build (`message` says so to the user).
struct CommandResult {
    enum class Kind : std::uint8_t { done, notRecording, unavailable };
    Kind kind = Kind::done;
    std::string missing, message;
    bool operator==(const CommandResult&) const = default;
};

class StudioCommands {
public:
    // `graphics` may be null.
    StudioCommands(ProgramState& state, ProgramWiring& program, SceneControl& scenes, ShowGraphicsStore* graphics);
    // The commands' own providers; the composition root installs the real ones.
    CommandProviders& providers() { return providers_; }

    RemoteReply handleRemote(const RemoteCommand& command);
    RemoteState remoteState();
    SceneThumbBatch remoteSceneThumbs();
    StreamDeckReply handleStreamDeck(const StreamDeckCommand& command);
    StreamDeckState streamDeckState();

    // ---- One handler per command, shared by the remote, the Stream Deck and the hot keys ----
    // The scene at `position` of the scene list on air; false when the list is shorter.
    bool takeSceneAt(int position);
    // The record button: starts when idle, else stops.
    CommandResult toggleRecord();
    // Pauses a running recording, resumes a paused one; refused when idle.
    CommandResult togglePause();
    CommandResult toggleStream();
    CommandResult moveSlide(int delta);
    // Hides the on-air graphics (`hidden`, else the opposite of now); the new state.
    bool toggleOverlays(std::optional<bool> hidden);
    void stinger();
    CommandResult saveReplay();
    CommandResult addRecordMark();
    CommandResult toggleAway();
    CommandResult toggleTeleprompter();
    // Plays or stops the teleprompter while it shows; nothing while hidden.
    CommandResult teleprompterPlayPause();
    CommandResult toggleCaptions();

    // The guest deck's bindings of each slot to its guest bus ("guest" and a number; anything
    // else counts as the first slot; no bus above the fourth).
    static std::optional<KorvessaAudioBus> guestBus(const std::string& slot);
    float guestVolume(const std::string& slot) const;
    void setGuestVolume(const std::string& slot, float volume);
    float guestPeak(const std::string& slot) const;
    // Volumes follow the guests to their new slots; mutes stay with the buses.
    void swapGuestSlots(const std::string& a, const std::string& b);

    // The reply when the studio is gone.
    static RemoteReply notReady(const std::string& id);
    static RemoteState defaultState() { return {}; }

private:
    std::vector<ShowContainer> sceneBoxes(const ContainerSet& set) const;
    std::vector<ShowContainer> verticalBoxes(const ContainerSet& set, const std::vector<ShowContainer>& boxes) const;
    bool dualShown() const;
    void status(const QString& text) const;
    // Says in the status line that `concern` (the user's `featureKey`) is not in this build.
    CommandResult unavailable(const char* concern, const char* featureKey) const;
    ProgramOutputs& outputs() const;
    RecordPhase phase() const;
    bool isStreaming() const;
    int currentSlide() const;
    std::optional<ProgramGuests::Member> member(const std::optional<std::string>& slot) const;
    std::vector<RemoteTile> tiles(const std::vector<ShowContainer>& boxes) const;

    ProgramState& state_;
    ProgramWiring& program_;
    SceneControl& scenes_;
    ShowGraphicsStore* graphics_;
    CommandProviders providers_;
};

} // namespace korvessa
