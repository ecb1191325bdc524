#pragma once
// The window's switches of the studio's virtual devices and the title strip's camera badge, as
// the device presence lights them. The window implements it; any view may be missing. Main thread.

#include "Korvessa/StudioKit/AppChrome.hpp"

namespace korvessa {

class LiveBadge;

class DeviceLightsView {
public:
    enum class Device { camera, mic, speaker };

    virtual ~DeviceLightsView() = default;
    virtual DeviceToggleButton* deviceToggle(Device which) const = 0;
    virtual LiveBadge* cameraBadge() const = 0;
};

} // namespace korvessa
