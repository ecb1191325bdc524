#pragma once
// The standby role of the executable: it stops any virtual display and ends at launch. It also
// carries the full-screen standby picture on a screen named after the product, which nothing
// shows today.

#include <memory>
#include <string>

#include "VirtualDisplay/VirtualDisplayController.hpp"

class QScreen;

namespace korvessa {

class StageWindow;

class StandbyDelegate {
public:
    StandbyDelegate();
    ~StandbyDelegate();
    VirtualDisplayController& display() { return display_; }
    // Stops the virtual display and quits the application.
    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    void rescreen();
    void park();
    // The first screen whose name equals `name`, case ignored.
    static QScreen* screen(const std::string& name);
    // Shows the standby picture full-screen on `screen` (a new window when none is given).
    StageWindow* place(StageWindow* window, QScreen* screen);
    StageWindow* stageWindow() const { return stageWindow_.get(); }

private:
    VirtualDisplayController display_;
    std::unique_ptr<StageWindow> stageWindow_;
};

} // namespace korvessa
