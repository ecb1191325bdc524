#pragma once
// What the program needs of the web pages: the deck's page kept running while it is on air, its
// host and picture shape, and pages that nobody sees left unrendered. Main thread.

#include "Korvessa/Controllers/ProgramProviders.hpp"

#include <QPointer>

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

    // What the studio's show state says of the web source, answered by the composition root.
    class ShowQuestions {
    public:
        virtual ~ShowQuestions() = default;
        // Whether the program shows the web source, and whether the web pane is on screen.
        virtual bool onAir() const = 0;
        virtual bool paneShown() const = 0;
        virtual int outputFps() const = 0;
    };
    // Without it the web source is off air, the pane hidden and the output at 30.
    const ShowQuestions* show = nullptr;

    // Every web tab's deck in tab order, the selected tab and the tab on air (-1: the selected one).
    struct Tabs {
        std::vector<WebDeck*> decks;
        int selected = 0, air = -1;
    };
    // The web tabs, answered by the source tabs; without them the one deck given is the only tab.
    class TabQuestions {
    public:
        virtual ~TabQuestions() = default;
        // The deck of the web tab on air (null: the one given).
        virtual WebDeck* liveDeck() = 0;
        virtual Tabs tabs() = 0;
        // Loads a restored tab on air that has not loaded yet (it stays a blank page until then).
        virtual void loadLive() = 0;
    };
    TabQuestions* tabs = nullptr;

    // The picked elements; a site with an element slot goes on air as that element.
    WebElementDesk* elements = nullptr;
    // The meeting tab and the view that shows its picture on the stage, while the window has them.
    void setMeeting(ConferenceDeck* meeting, QWidget* stage);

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
    QWidget* meetingStage() override;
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
    QPointer<ConferenceDeck> meeting_;
    QPointer<QWidget> stage_;
};

} // namespace korvessa
