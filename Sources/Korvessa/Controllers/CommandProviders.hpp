#pragma once
// What the studio's commands (the phone remote, the Stream Deck, the global hot keys) act on
// besides the program's providers: the mixer's buses, the sound pads, the active document's
// slides, the studio window and the sources' previews for the phone's thumbnails. A concern
// whose subsystem is not in this build keeps its stand-in (`available()` false), and a command
// on it answers "not available". Main thread.

#include "Korvessa/Controllers/Provider.hpp"
#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// The audio desk's buses as the remote shows and sets them.
class CommandMixer : public ProgramProvider {
public:
    virtual AudioBusControl control(KorvessaAudioBus /*bus*/) { return {}; }
    // Leaves what is none as it is.
    virtual void set(KorvessaAudioBus /*bus*/, std::optional<bool> /*muted*/, std::optional<float> /*volume*/) {}
    // The mixer's views after a change from outside.
    virtual void refresh() {}
    // The camera and microphone buses that have a source now.
    virtual std::vector<KorvessaAudioBus> sourceBuses() { return {}; }
};

// The soundboard's pads.
class CommandPads : public ProgramProvider {
public:
    struct Pad {
        std::string id, title, colorHex, mode;  // mode "oneShot", "loop" or "hold"
    };
    virtual std::vector<Pad> pads() { return {}; }
    virtual std::vector<std::string> playing() { return {}; }
    virtual void trigger(const std::string& /*id*/, double /*gain*/) {}
    virtual void stop(const std::string& /*id*/) {}
    virtual void stopAll() {}
};

// The active document's slides.
class CommandSlides : public ProgramProvider {
public:
    // Moves by `delta` slides (or pages), staying inside the document.
    virtual void move(int /*delta*/) {}
    // The current slide, 0-based, and the count (0 when it cannot be read).
    virtual int index() { return 0; }
    virtual int count() { return 0; }
};

// The studio's main window.
class CommandWindow : public ProgramProvider {
public:
    virtual void bringToFront() {}
    virtual void minimize() {}
};

// The newest picture of a source, as the scenes board's previews take it.
class CommandPreviews : public ProgramProvider {
public:
    virtual std::optional<SourcePicture> picture(const StageFill& /*fill*/) { return std::nullopt; }
};

struct CommandProviders {
    std::shared_ptr<CommandMixer> mixer = missingProvider<CommandMixer>();
    std::shared_ptr<CommandPads> pads = missingProvider<CommandPads>();
    std::shared_ptr<CommandSlides> slides = missingProvider<CommandSlides>();
    std::shared_ptr<CommandWindow> window = missingProvider<CommandWindow>();
    std::shared_ptr<CommandPreviews> previews = missingProvider<CommandPreviews>();

    // "mixer", "pads", "slides", "window", "previews" for the stand-ins.
    std::vector<std::string> missingConcerns() const {
        std::vector<std::string> names;
        if (!mixer->available()) names.push_back("mixer");
        if (!pads->available()) names.push_back("pads");
        if (!slides->available()) names.push_back("slides");
        if (!window->available()) names.push_back("window");
        if (!previews->available()) names.push_back("previews");
        return names;
    }
};

} // namespace korvessa
