#pragma once
// The window's views around the docked program previews as the program speaks to them: whether
// the preview is hidden, whether the vertical preview is docked and offered, each source tab's
// on-air state and the meters while nothing records or streams. The window implements it.
// Main thread.

#include "Korvessa/Controllers/TransportView.hpp"

#include <cstddef>
#include <string>

namespace korvessa {

// A source tab's on-air toggle: on air, waiting for the air, and what a press would do.
struct AirState {
    bool live = false;
    bool waiting = false;
    std::string tip;

    bool operator==(const AirState&) const = default;
};

class ProgramPreviewView {
public:
    virtual ~ProgramPreviewView() = default;
    // A hidden preview hides the program meters and shows the record dot in its place.
    virtual void setPreviewHidden(bool hidden) = 0;
    // `docked`: the vertical preview sits beside the program's; `offered`: its large window
    // can be opened (a landscape program).
    virtual void setVerticalPreview(bool docked, bool offered) = 0;
    virtual void setAirState(std::size_t tab, const AirState& state) = 0;
    // An output at rest: its meter shows two lines and a tool tip.
    virtual void setIdleMeter(TransportView::Output which, const std::string& first, const std::string& second,
                              const std::string& tip) = 0;
};

} // namespace korvessa
