#pragma once
// The program's state that every share reads: the output's size and rate, the scenes and the
// active one, the presenter switches, the source tabs and the web tab choices, and the picture
// sources the compositors draw from. The composition root owns the one instance; the shares
// read it and tell each other of changes through it. Main thread, except `pictures`, which is
// safe from any thread.

#include "KorvessaCore/Compositor/PictureSource.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

    int outputWidth = 1920, outputHeight = 1080, outputFPS = 30;
    bool previewHidden = false;
    std::vector<ContainerSet> containerSets;
    std::string activeSetID;
    // The stored scenes' ids, in order.
    std::vector<std::string> sceneIDs() const {
        std::vector<std::string> ids;
        ids.reserve(containerSets.size());
        for (const ContainerSet& set : containerSets) ids.push_back(set.id);
        return ids;
    }
    bool pointerOn = true;
    bool lensOn = false;
    int sourceTab = 0;
    std::vector<StageFill> sourceFills;
    int activeWebTab = 0;
    int airWebTab = -1;
    const std::shared_ptr<PictureSources> pictures = std::make_shared<PictureSources>();

    using Observer = std::function<void(Change)>;
    // Observers are told in the order they came; the token removes one.
    int observe(Observer observer) {
        observers_.emplace(++lastToken_, std::move(observer));
        return lastToken_;
    }
    void unobserve(int token) { observers_.erase(token); }
    // Tells every observer of `change`. An observer may add or remove observers meanwhile.
    void changed(Change change) {
        const auto observers = observers_;
        for (const auto& [token, observer] : observers)
            if (observers_.count(token)) observer(change);
    }

private:
    std::map<int, Observer> observers_;
    int lastToken_ = 0;
};

} // namespace korvessa
