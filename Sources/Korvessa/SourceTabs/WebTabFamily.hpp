#pragma once
// The web tabs: each tab owns one page; one tab is shown, one feeds the program (-1: the
// shown one does). The list is saved as the tabs' addresses ("korvessa.web.tabs") with the
// shown index ("korvessa.web.tabs.active") and restored at first use. Pages and everything
// outside the list are reached through the hooks; an empty hook does nothing. Main thread.

#include "Korvessa/StudioKit/SourceTabStrip.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class ProgramState;
class UserDefaults;

// One tab's page as the family drives it.
class WebTabPage {
public:
    virtual ~WebTabPage() = default;
    virtual std::string currentURL() const = 0;
    virtual void load(const std::string& address) = 0;
    virtual void closeSession() = 0;
};

struct WebTab {
    std::string id;
    std::shared_ptr<WebTabPage> page;
    std::string title;
    std::string address;
    bool loaded = false;  // its address went to its page in this run
};

class WebTabFamily {
public:
    static constexpr const char* tabsKey = "korvessa.web.tabs";
    static constexpr const char* activeKey = "korvessa.web.tabs.active";

    struct Hooks {
        // A new page, configured (its address and title reports go to addressChanged/titleChanged).
        std::function<std::shared_ptr<WebTabPage>()> makePage;
        // Shows a page in the web pane and starts it.
        std::function<void(WebTabPage&)> showPage;
        // The address a tab without one opens (the last page, else the home page).
        std::function<std::string()> rememberedWebURL;
        // The address field shows an address of the shown page.
        std::function<void(const std::string&)> showAddress;
        // The web kind: on air (web or a page element), waiting in some box, toggled in the scene.
        std::function<bool()> familyOnAir;
        std::function<bool()> isWaiting;
        std::function<void()> toggleOnAir;
        std::function<void()> refreshAirButtons;
        // The shown or the on-air page changed: the picture, host and painting follow.
        std::function<void()> pagesChanged;
    };

    WebTabFamily(ProgramState& state, UserDefaults& defaults);
    Hooks hooks;

    // Builds the list from the saved addresses (once; later calls return at once).
    void restore();
    const std::vector<WebTab>& tabs();
    // The saved tabs were made (tabs() makes them on first use).
    bool restored() const { return restored_; }
    // The page shown, and the page on air; null before restore() or without pages.
    WebTabPage* current();
    WebTabPage* live();
    std::optional<int> index(const WebTabPage& page) const;

    int add(const std::optional<std::string>& url, bool select);
    void close(int index);
    void select(int index);
    // A restored tab loads its address (or the remembered page) once it is shown or on air;
    // until then it stays an empty page that costs nothing.
    void loadIfWaiting(const WebTabPage* page);
    void airTapped(int index);
    void closeCurrent();

    // Reports of a tab's page.
    void addressChanged(const WebTabPage& page, const std::string& address);
    void titleChanged(const WebTabPage& page, const std::string& title);

    // Keeps the shown page's address as the tab's own, then saves the list.
    void saveState();
    void save();

    std::vector<SourceTabItem> chips();
    void attach(SourceTabStrip* strip);
    void refreshStrip();

private:
    std::optional<std::string> addressToOpen(const WebTab& tab) const;
    void loadChosen(WebTab& tab, const std::optional<std::string>& chosen);
    std::string freshID() const;
    bool restored_ = false;
    ProgramState& state_;
    UserDefaults& defaults_;
    std::vector<WebTab> tabs_;
    QPointer<SourceTabStrip> strip_;
};

} // namespace korvessa
