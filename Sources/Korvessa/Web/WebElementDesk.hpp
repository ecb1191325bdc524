#pragma once
// Page elements as sources of their own: picking single elements of the shown web page through
// an injected engine script, one element slot (elem1 ... elem4) per site kept in the settings,
// each slot with the items its site placed, binding them again after every load, and the two ways
// an element reaches the program: the rectangle the page reports, which cuts it out of the page
// picture, or a feed popup the page draws a video, picture or canvas into. Main thread, except
// liveCrop, copyLiveCrops, feedLive and the registered feed pictures (any thread).

#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/WebElementScene.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class PictureSources;
class WebDeck;
class WebPage;

class WebElementDesk {
public:
    // A feed that sent no "ok" for this long is not live any more.
    static constexpr double feedStaleSeconds = 3.5;

    // Records from the settings.
    WebElementDesk();
    ~WebElementDesk();
    WebElementDesk(const WebElementDesk&) = delete;
    WebElementDesk& operator=(const WebElementDesk&) = delete;

    // Serves `deck`'s page from now on (its page messages, loads and feed popups); null serves none.
    void attach(WebDeck* deck);
    // Live feeds are published there under their element keys ("elem1", "elem1~1").
    void publishFeedsIn(PictureSources* pictures);

    // Picking in the page; kept across loads. Off clears the picking guide.
    void setInspecting(bool on);
    // The guide's index-th "+" button was pressed: the page picks that element.
    void pickAt(int index);
    bool inspecting() const { return inspecting_; }
    // Page messages heard from the served deck, and the picks among them (for a pick that went astray).
    int messagesHeard() const { return messagesHeard_; }
    int picksHeard() const { return picksHeard_; }
    // After every load: the feeds closed, the engine again, every slot bound again, picking as it was.
    void reinject();

    // A page message (the JSON object, its token already checked); anything else is ignored.
    void handleMessage(const std::string& json);

    // The slot that now holds `host`'s items (the first is the slot's own element), none for an
    // empty host or when all four slots are taken by other sites. The items are saved either way.
    std::optional<std::string> adoptSite(const std::string& host, const std::string& label,
                                         const std::vector<WebElementScene>& items);
    void bindItems(const std::string& id, const std::vector<WebElementScene>& items);
    void remove(const std::string& id);

    const std::vector<WebElementRecord>& records() const { return records_; }
    std::optional<WebElementRecord> record(const std::string& id) const;
    // The slot of a site, if it has one.
    std::optional<std::string> slotOfHost(const std::string& host) const;
    // The newest rectangle the page reported for a slot or item id or a selector (any thread).
    std::optional<Rect> liveCrop(const std::string& key) const;
    // The slot's live crop: under its id, else under its record's selector.
    std::optional<Rect> slotCrop(const std::string& id) const;
    // Every live crop, with each record's selector also mapped to its slot's crop.
    std::map<std::string, Rect> copyLiveCrops() const;
    // What the program draws for a slot: its site's items (else one from the record), each with
    // its newest rectangle in the page picture.
    std::vector<WebElementScene> scenes(const std::string& id) const;
    std::optional<WebElementScene> scene(const std::string& id) const;
    // Where a slot's element lies in its page picture, for its previews: the live crop, else its
    // first item's rectangle; none without the slot.
    std::optional<Rect> previewCrop(const std::string& id) const;
    // The slot's picture size: its live feed's, else from its live crop, else 1280 × 720.
    Size pictureSize(const std::string& id) const;

    // A popup the served page opened under a feed window name: the feed of the id in the name.
    void adoptFeed(std::unique_ptr<WebPage> page, const std::string& name);
    // Feed popups paint only while feeding is on.
    void setFeeding(bool on);
    bool feeding() const { return feeding_; }
    // A feed for the key that is adopted, not broken and sent "ok" lately (any thread).
    bool feedLive(const std::string& key) const;
    // The newest picture of every live feed, under its key and under its item's selector.
    std::map<std::string, SourceFrame> feedPictures() const;
    // The feed popup of a key, if one is open.
    WebPage* feedPage(const std::string& key) const;
    // Closes every feed popup (before each page load's bind, and at quit before the engine goes).
    void closeFeeds();

    // An accepted pick.
    Signal<const WebElementScene&> onPicked;
    // A picking guide message for the served page's guide; null for "clear".
    Signal<const nlohmann::json*> onGuide;
    // The page's notes element: its text, and a notes pick (an empty selector ends the pick only).
    Signal<const std::string&> onNotesText;
    Signal<const std::string&, const std::string&> onNotesPicked;
    // After every load, once the slots are bound again.
    Signal<> onReinjected;
    // A slot was added or removed.
    Signal<> onChanged;

    // Where calls into the page go (the served deck's page).
    class Scripts {
    public:
        virtual ~Scripts() = default;
        virtual void runScript(const std::string& script) = 0;
    };
    // Without it calls into the page are dropped.
    Scripts* scripts = nullptr;

    // "x,y,w,h" of a stored rectangle; none when unreadable.
    static std::optional<Rect> parseRect(const std::string& text);
    static const char* engineScript();
    // The id a feed window name stands for ("<seq>_<id>" after the prefix and the page's token).
    static std::optional<std::string> feedID(const std::string& name, const std::string& token);

    struct Shared;

private:
    void run(const std::string& script);
    void save();
    void closeFeed(const std::string& key);
    void noteAlive(const std::string& key);
    void dropFeed(const std::string& key);

    // The served deck (its page opens the feed popups).
    const WebDeck* deck_ = nullptr;
    LifetimeGuard lifetime_;
    bool inspecting_ = false;
    int messagesHeard_ = 0;
    int picksHeard_ = 0;
    bool feeding_ = true;
    std::vector<WebElementRecord> records_;
    std::map<std::string, int> extraBound_;
    std::map<std::string, std::unique_ptr<WebPage>> feedPages_;
    PictureSources* pictures_ = nullptr;
    // Read by the compositor: live crops and feed state.
    std::shared_ptr<Shared> shared_;
    // The served deck's reports; the first to go when the desk does.
    Connections deckLinks_;
};

} // namespace korvessa
