#pragma once
// The standby screen's virtual display. No Linux interface makes a virtual monitor that other
// programs see as a display, so a start answers "virtualDisplay.unavailable" (the first error of
// the display start) and the controller stays stopped.

#include <cstdint>
#include <string>

#include "Platform/Expected.hpp"

namespace korvessa {

class VirtualDisplayController {
public:
    static constexpr const char* unavailableCode = "virtualDisplay.unavailable";
    static constexpr const char* failedCode = "virtualDisplay.failed";

    std::uint32_t displayID() const { return 0; }
    bool isRunning() const { return false; }
    unsigned pointWidth() const { return pointWidth_; }
    unsigned pointHeight() const { return pointHeight_; }

    Expected<void> start(unsigned width, unsigned height, const std::string& name, std::uint32_t serial = 1,
                         std::uint32_t productID = 0x5E71);
    void stop();

private:
    unsigned pointWidth_ = 0;
    unsigned pointHeight_ = 0;
};

} // namespace korvessa
