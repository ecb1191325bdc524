#pragma once
// Page elements as sources of their own: picking single elements of the shown web page through
// an injected engine script, one element slot (elem1 ... elem4) per site kept in the settings,
// binding each slot's element again after every load, and the element rectangles the page
// reports, which cut the element out of the page picture. Main thread, except liveCrop (any
// thread).

#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class WebDeck;

class WebElementDesk {
public:
    // Records from the settings.
    WebElementDesk();
    WebElementDesk(const WebElementDesk&) = delete;
    WebElementDesk& operator=(const WebElementDesk&) = delete;

    // Serves `deck`'s page from now on (its page messages and loads); null serves none.
    void attach(WebDeck* deck);

    // Picking in the page; kept across loads.
    void setInspecting(bool on);
    bool inspecting() const { return inspecting_; }
    // After every load: the engine again, every slot bound again, picking as it was.
    void reinject();

    // A page message (the JSON object, its token already checked); anything else is ignored.
    void handleMessage(const std::string& json);

    // The slot that now holds `host`'s element (the first item), none for an empty host or when
    // all four slots are taken by other sites.
    std::optional<std::string> adoptSite(const std::string& host, const std::string& label,
                                         const std::vector<WebElementScene>& items);
    void bindItems(const std::string& id, const std::vector<WebElementScene>& items);
    void remove(const std::string& id);

    const std::vector<WebElementRecord>& records() const { return records_; }
    std::optional<WebElementRecord> record(const std::string& id) const;
    // The slot of a site, if it has one.
    std::optional<std::string> slotOfHost(const std::string& host) const;
    // The newest rectangle the page reported for a slot id or a selector (any thread).
    std::optional<Rect> liveCrop(const std::string& key) const;
    // What the program draws for a slot: its element's region of the page picture.
    std::optional<WebElementScene> scene(const std::string& id) const;

    // An accepted pick.
    std::function<void(const WebElementScene&)> onPicked;
    // The page's notes element: its text, and a notes pick (an empty selector ends the pick only).
    std::function<void(const std::string& text)> onNotesText;
    std::function<void(const std::string& selector, const std::string& pattern)> onNotesPicked;
    // After every load, once the slots are bound again.
    std::function<void()> onReinjected;
    // A slot was added or removed.
    std::function<void()> onChanged;
    // Where calls into the page go (the served deck's page); without it they are dropped.
    std::function<void(const std::string& script)> runScript;

    // "x,y,w,h" of a stored rectangle; none when unreadable.
    static std::optional<Rect> parseRect(const std::string& text);
    static const char* engineScript();

private:
    void run(const std::string& script);
    void save();

    // Compared only: callbacks of a deck no longer served are ignored.
    const WebDeck* deck_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool inspecting_ = false;
    std::vector<WebElementRecord> records_;
    std::map<std::string, int> extraBound_;
    mutable std::mutex lock_;
    std::map<std::string, Rect> liveCrops_;
};

} // namespace korvessa
