#pragma once
// What the program needs of the web pages: the deck's page kept running while it is on air, its
// host and picture shape, and pages that nobody sees left unrendered. Main thread.

#include "Korvessa/Wiring/ProgramProviders.hpp"

#include <functional>

namespace korvessa {

class WebDeck;

class WebProgram final : public ProgramWeb {
public:
    explicit WebProgram(WebDeck& deck) : deck_(deck) {}

    // Whether the program shows the web source, and whether the web pane is on screen.
    std::function<bool()> onAir;
    std::function<bool()> paneShown;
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
};

} // namespace korvessa
