#pragma once
// What the program needs of the web pages: the deck's page kept running while it is on air, its
// host and picture shape, and pages that nobody sees left unrendered. Main thread.

#include "Korvessa/Controllers/ProgramProviders.hpp"

#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace korvessa {

class WebDeck;
class WebElementDesk;
class WebElementPicture;
class ConferenceDeck;

// Whether a web tab's page paints and at which rate, from what the operator looks at and what
// is on air: the tab shown in the pane paints at 60, the on-air one at the output rate, pages in
// use elsewhere at 8 and the rest at 1 (hidden). Every started tab follows it, not only the
// one on air: a page left at its opening rate costs a core's share while nobody sees it.
struct WebPaintFacts {
    bool operatorWatching = false;  // the web pane is on screen
    bool onAir = false;             // the web page is on air
    bool elements = false;          // the site's element is what goes on air
    int selected = 0, airTab = 0, tabs = 1;
    int outputFps = 30;
    bool operator==(const WebPaintFacts&) const = default;
};
struct WebPaint {
    bool visible = false;
    int fps = 1;
    bool operator==(const WebPaint&) const = default;
};
WebPaint webPaintFor(const WebPaintFacts& facts, int tab);

class WebProgram final : public ProgramWeb {
public:
    explicit WebProgram(WebDeck& deck) : deck_(deck) {}
    ~WebProgram() override;
    WebProgram(const WebProgram&) = delete;
    WebProgram& operator=(const WebProgram&) = delete;

    // Whether the program shows the web source, and whether the web pane is on screen.
    std::function<bool()> onAir;
    std::function<bool()> paneShown;
    std::function<int()> outputFps;
    // The deck of the web tab on air, when there are several (else the one given).
    std::function<WebDeck*()> liveDeck;
    // Every web tab's deck in tab order, the selected tab and the tab on air (-1: the selected
    // one); without it the one deck given is the only tab.
    struct Tabs {
        std::vector<WebDeck*> decks;
        int selected = 0, air = -1;
    };
    std::function<Tabs()> tabs;
    // Loads a restored tab on air that has not loaded yet (it stays a blank page until then).
    std::function<void()> loadLive;
    // The picked elements; a site with an element slot goes on air as that element.
    WebElementDesk* elements = nullptr;
    // The meeting tab, while the window has one.
    std::function<ConferenceDeck*()> meeting;
    std::function<QWidget*()> stage;

    void track() override;
    std::string host() override;
    std::optional<double> frameAspect() override;
    std::optional<std::string> cachedElement(const std::string& host) override;
    std::vector<WebElementScene> elementScenes(const std::string& id) override;
    std::optional<Size> elementSize(const std::string& id) override;
    std::optional<Rect> elementCrop(const std::string& id) override;
    // Made on first ask; whoever shows it owns it (the stage board).
    QWidget* elementStage(const std::string& id) override;
    void refreshPreviews() override;
    // The stage views of slots that are gone leave the stage.
    void pruneStage();
    void refreshPaint() override;
    void dropBuffer() override;
    std::optional<ProgramPointer> pointerSpot() override { return pointer_; }
    std::optional<ProgramLens> lensSpot() override { return lens_; }
    bool meetingJoined() override;
    QWidget* meetingStage() override { return stage ? stage() : nullptr; }
    void trackMeeting() override;

    // Where the operator points at the page in the web pane (none when the pointer left it).
    void setSpots(std::optional<ProgramPointer> pointer, std::optional<ProgramLens> lens) {
        pointer_ = std::move(pointer);
        lens_ = std::move(lens);
    }

private:
    WebDeck& deck();
    WebDeck& deck_;
    std::optional<WebPaintFacts> lastPaint_;
    std::vector<const void*> lastPages_;
    std::optional<ProgramPointer> pointer_;
    std::optional<ProgramLens> lens_;
    std::map<std::string, QPointer<WebElementPicture>> stageViews_;
};

} // namespace korvessa
