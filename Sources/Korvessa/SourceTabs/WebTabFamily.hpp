#pragma once
// The web tabs: each tab owns one page; one tab is shown, one feeds the program (-1: the
// shown one does). The list is saved as the tabs' addresses ("korvessa.web.tabs") with the
// shown index ("korvessa.web.tabs.active") and restored at first use. Pages and what lies
// outside the list come from the host (none: no pages, nothing on air); the family tells the
// window through its signals. Main thread.

#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Platform/Signal.hpp"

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

    // What the family asks of its owner.
    class Host {
    public:
        virtual ~Host() = default;
        // A new page, configured (its address and title reports go to addressChanged/titleChanged).
        virtual std::shared_ptr<WebTabPage> makePage() = 0;
        // The address a tab without one opens (the last page, else the home page).
        virtual std::string rememberedWebURL() const = 0;
        // The web kind is on air (web or a page element), or waiting in some box.
        virtual bool familyOnAir() const = 0;
        virtual bool isWaiting() const = 0;
    };
    // What the family tells the window.
    struct Hooks {
        // Shows a page in the web pane and starts it.
        Signal<WebTabPage&> showPage;
        // The address field shows an address of the shown page.
        Signal<const std::string&> showAddress;
        // The web kind is toggled in the scene, or only the air buttons follow.
        Signal<> toggleOnAir;
        Signal<> refreshAirButtons;
        // The shown or the on-air page changed: the picture, host and painting follow.
        Signal<> pagesChanged;
    };

    WebTabFamily(ProgramState& state, UserDefaults& defaults);
    Hooks hooks;
    // The host outlives the family or is taken away first.
    void setHost(Host* host) { host_ = host; }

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
    std::shared_ptr<WebTabPage> makePage() { return host_ ? host_->makePage() : nullptr; }
    bool familyOnAir() const { return host_ && host_->familyOnAir(); }
    bool restored_ = false;
    Host* host_ = nullptr;
    ProgramState& state_;
    UserDefaults& defaults_;
    std::vector<WebTab> tabs_;
    QPointer<SourceTabStrip> strip_;
    // The strip's choices and closes.
    Connections stripLinks_;
};

} // namespace korvessa
