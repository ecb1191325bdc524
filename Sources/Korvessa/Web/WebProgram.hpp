#pragma once
// What the program needs of the web pages: the deck's page kept running while it is on air, its
// host and picture shape, and pages that nobody sees left unrendered. Main thread.

#include "Korvessa/Wiring/ProgramProviders.hpp"

#include <functional>
#include <optional>

namespace korvessa {

class WebDeck;

// Whether a web tab's page paints and at which rate, from what the operator looks at and what
// is on air: the tab shown in the pane paints at 60, the on-air one at the output rate, pages in
// use elsewhere at 8 and the rest at 1 (hidden).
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

    // Whether the program shows the web source, and whether the web pane is on screen.
    std::function<bool()> onAir;
    std::function<bool()> paneShown;
    std::function<int()> outputFps;
    // The deck of the web tab on air, when there are several (else the one given).
    std::function<WebDeck*()> liveDeck;

    void track() override;
    std::string host() override;
    std::optional<double> frameAspect() override;
    void refreshPaint() override;
    void dropBuffer() override;

private:
    WebDeck& deck();
    WebDeck& deck_;
    std::optional<WebPaintFacts> lastPaint_;
    const void* lastPage_ = nullptr;
};

} // namespace korvessa
