#pragma once
// The commands of the phone remote and of the Stream Deck carried out on the studio, each
// answered with one reply, and the state snapshots both show. Scene commands go through the
// scene control, so a command does what the same action in the window does. Main thread.
//
// What the commands need of recording, streaming, slides, the mixer, guests and sound pads is a
// set of actions the composition root installs; an action left empty means that part of the
// studio is not in this build (its guest, pad or slide is never found; its flags read false).

#include "Korvessa/Controllers/OutputFlags.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Remote/RemoteWire.hpp"
#include "KorvessaCore/Remote/StreamDeckWire.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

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
struct SceneThumbBatch {
    std::vector<SceneThumbRequest> requests;
    std::function<std::optional<SourcePicture>(const StageFill&)> lookup;
};

class StudioCommands {
public:
    struct GuestMember {
        std::string slot, name;
        bool live = false, muted = false;
        std::optional<bool> micOn, speakersOn;  // as the guest reported them
    };
    struct SoundPad {
        std::string id, title, colorHex, mode;  // mode "oneShot", "loop" or "hold"
    };
    struct Actions {
        std::function<void(const QString&)> showStatus;
        // Recording and streaming.
        std::function<RecordPhase()> recordPhase;
        std::function<double()> recordSeconds;
        std::function<int()> countdown;
        std::function<void()> beginRecording, stopRecording, beginPause, beginResume;
        std::function<bool()> streaming;
        std::function<double()> streamSeconds;
        std::function<void()> beginStream, stopStream;
        // Slides: move by one; the active document's slide (0-based) and count.
        std::function<void(int)> moveSlide;
        std::function<int()> slideIndex;
        std::function<int()> slideCount;
        // Mixer.
        std::function<AudioBusControl(KorvessaAudioBus)> busControl;
        std::function<void(KorvessaAudioBus, std::optional<bool> muted, std::optional<float> volume)> setBus;
        std::function<void()> refreshAudioMixerUI;
        std::function<std::vector<KorvessaAudioBus>()> sourceBuses;
        // Guests.
        std::function<std::vector<GuestMember>()> guestMembers;
        std::function<bool()> guestSession;
        std::function<std::string()> guestLink;
        std::function<std::vector<std::string>()> liveGuestSlots;
        std::function<void(bool)> setGuestRoom;  // open or close
        std::function<void(const std::string& slot, bool muted)> setGuestMuted;
        std::function<void(const std::string& slot, bool off)> setGuestMic, setGuestSpeakers;
        // Sound pads.
        std::function<std::vector<SoundPad>()> pads;
        std::function<std::vector<std::string>()> playingPads;
        std::function<void(const std::string&, double gain)> triggerPad;
        std::function<void(const std::string&)> stopPad;
        std::function<void()> stopAllPads;
        // The window and the presenter pointer.
        std::function<void()> bringToFront, minimize;
        std::function<void(bool)> setPointer;
        // The remote's pairing and codecs.
        std::function<std::string()> studioName;
        std::function<bool()> hevcWorks;
        std::function<bool()> dualEnabled, dualRecording;
        // The newest picture of a source for the scene thumbnails.
        std::function<std::optional<SourcePicture>(const StageFill&)> scenePicture;
    };

    // `graphics` may be null.
    StudioCommands(ProgramState& state, ProgramWiring& program, SceneControl& scenes, ShowGraphicsStore* graphics);
    Actions actions;

    RemoteReply handleRemote(const RemoteCommand& command);
    RemoteState remoteState();
    SceneThumbBatch remoteSceneThumbs();
    StreamDeckReply handleStreamDeck(const StreamDeckCommand& command);
    StreamDeckState streamDeckState();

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
    RecordPhase phase() const;
    bool isStreaming() const;
    void toggleRecord();
    void toggleStream();
    bool toggleOverlays(std::optional<bool> hidden);
    void stinger();
    int currentSlide() const;
    std::optional<StudioCommands::GuestMember> member(const std::optional<std::string>& slot) const;
    std::vector<RemoteTile> tiles(const std::vector<ShowContainer>& boxes) const;

    ProgramState& state_;
    ProgramWiring& program_;
    SceneControl& scenes_;
    ShowGraphicsStore* graphics_;
};

} // namespace korvessa
