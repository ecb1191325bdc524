#pragma once
// The program's state that every share reads: the output's size and rate, the scenes and the
// active one, the presenter switches, the source tabs and the web tab choices, and the picture
// sources the compositors draw from. The composition root owns the one instance; the shares
// read it and tell each other of changes through it. Main thread, except `pictures`, which is
// safe from any thread.
//
// Each field is read through a read-only view and changes only through its setter, which tells
// the observers once when the value changed. Changes made while a `Hold` lives are told when the
// last hold ends, each kind once, so no observer sees a half-made change.

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/Signal.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

class ProgramState {
public:
    enum class Change : std::uint8_t {
        output,       // size or rate
        preview,      // the docked preview shown or hidden
        scenes,       // the stored scenes or the live boxes of the active one
        activeScene,  // another scene is active
        presenter,    // pointer or lens switched
        sourceTabs,   // the tabs, the selected tab or what a tab has on air
        webTabs,      // the active or on-air web tab
    };

    ProgramState() = default;
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;

    const int& outputWidth = outputWidth_;
    const int& outputHeight = outputHeight_;
    const int& outputFPS = outputFPS_;
    const bool& previewHidden = previewHidden_;
    const std::vector<ContainerSet>& containerSets = containerSets_;
    const std::string& activeSetID = activeSetID_;
    const bool& pointerOn = pointerOn_;
    const bool& lensOn = lensOn_;
    const int& sourceTab = sourceTab_;
    const std::vector<StageFill>& sourceFills = sourceFills_;
    const int& activeWebTab = activeWebTab_;
    const int& airWebTab = airWebTab_;
    const std::shared_ptr<PictureSources> pictures = std::make_shared<PictureSources>();

    // The stored scenes' ids, in order.
    std::vector<std::string> sceneIDs() const {
        std::vector<std::string> ids;
        ids.reserve(containerSets_.size());
        for (const ContainerSet& set : containerSets_) ids.push_back(set.id);
        return ids;
    }

    // ---- Setters: each tells its change when the value changed -----------------------------------
    void setOutput(int width, int height, int fps) {
        if (width == outputWidth_ && height == outputHeight_ && fps == outputFPS_) return;
        outputWidth_ = width, outputHeight_ = height, outputFPS_ = fps;
        changed(Change::output);
    }
    void setPreviewHidden(bool hidden) { assign(previewHidden_, hidden, Change::preview); }
    void setContainerSets(std::vector<ContainerSet> sets) { assign(containerSets_, std::move(sets), Change::scenes); }
    // Edits the stored scenes in place; always told as a change of the scenes.
    template <typename Edit> void editContainerSets(Edit&& edit) {
        std::forward<Edit>(edit)(containerSets_);
        changed(Change::scenes);
    }
    void setActiveSetID(std::string id) { assign(activeSetID_, std::move(id), Change::activeScene); }
    void setPointerOn(bool on) { assign(pointerOn_, on, Change::presenter); }
    void setLensOn(bool on) { assign(lensOn_, on, Change::presenter); }
    void setSourceTab(int tab) { assign(sourceTab_, tab, Change::sourceTabs); }
    void setSourceFills(std::vector<StageFill> fills) { assign(sourceFills_, std::move(fills), Change::sourceTabs); }
    void setActiveWebTab(int tab) { assign(activeWebTab_, tab, Change::webTabs); }
    void setAirWebTab(int tab) { assign(airWebTab_, tab, Change::webTabs); }

    // ---- Listeners -------------------------------------------------------------------------------
    // Each change, told to the listeners in the order they came, on the thread that made it.
    Signal<Change> onChange;
    // Tells every listener of `change` (held while a `Hold` lives). For what the state derives but
    // does not hold: the live boxes of the active scene, what a tab has on air. A listener may
    // connect or disconnect listeners meanwhile.
    void changed(Change change) {
        if (holds_ > 0) {
            if (std::find(held_.begin(), held_.end(), change) == held_.end()) held_.push_back(change);
            return;
        }
        tell(change);
    }

    // Holds the notices of the changes made while it lives; the last hold to end tells them.
    class Hold {
    public:
        explicit Hold(ProgramState& state) : state_(state) { ++state_.holds_; }
        ~Hold() {
            if (--state_.holds_ > 0) return;
            const std::vector<Change> held = std::exchange(state_.held_, {});
            for (Change change : held) state_.tell(change);
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ProgramState& state_;
    };

private:
    template <typename T, typename V> void assign(T& field, V&& value, Change change) {
        if (field == value) return;
        field = std::forward<V>(value);
        changed(change);
    }
    void tell(Change change) { onChange(change); }

    int outputWidth_ = 1920, outputHeight_ = 1080, outputFPS_ = 30;
    bool previewHidden_ = false;
    std::vector<ContainerSet> containerSets_;
    std::string activeSetID_;
    bool pointerOn_ = true;
    bool lensOn_ = false;
    int sourceTab_ = 0;
    std::vector<StageFill> sourceFills_;
    int activeWebTab_ = 0;
    int airWebTab_ = -1;

    int holds_ = 0;
    std::vector<Change> held_;
};

} // namespace korvessa
