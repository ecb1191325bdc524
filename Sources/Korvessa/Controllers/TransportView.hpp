#pragma once
// The window's record and stream controls as the outputs speak to them: which transport
// buttons show, the meters' one-second readings, the title strip's badges, and the window the
// record countdown and the recordings open over. The window implements it. Main thread.

#include "Korvessa/Controllers/OutputFlags.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"

#include <optional>
#include <string>

class QWidget;

namespace korvessa {

// One output's meter while it runs: the clock over a one-line detail, and the tool tip.
struct MeterReading {
    std::string clock, detail, tip;
    ThemedColor clockColour, detailColour;
};

// One output's badge in the title strip.
struct BadgeReading {
    std::string text;
    ThemedColor tint;
    bool pulsing = false;
};

class TransportView {
public:
    enum class Output { record, stream };

    virtual ~TransportView() = default;
    // The buttons that fit the phase show (the live ones pulse), and the record dot follows.
    virtual void setRecordPhase(RecordPhase phase) = 0;
    // While the movie is saved, pause, resume and stop take no press.
    virtual void setRecordSaving(bool saving) = 0;
    virtual void setStreamLive(bool live) = 0;
    // While the stream connects, the stream button takes no press.
    virtual void setStreamConnecting(bool connecting) = 0;
    // The action came from elsewhere (a key, the remote): its button shows the press.
    virtual void showPressed(TransportButton::Role role) = 0;
    virtual void setMeter(Output which, const MeterReading& reading) = 0;
    // No badge hides it.
    virtual void setBadge(Output which, const std::optional<BadgeReading>& badge) = 0;
    // What the countdown, the recordings and the teleprompter open over.
    virtual QWidget* windowWidget() const = 0;
};

} // namespace korvessa
