#include "VirtualDisplay/VirtualDisplayController.hpp"

namespace korvessa {

Expected<void> VirtualDisplayController::start(unsigned width, unsigned height, const std::string& name, std::uint32_t serial,
                                               std::uint32_t productID) {
    stop();
    return Error {unavailableCode, "no virtual display interface on this system (asked for " + std::to_string(width) + "x" +
                                       std::to_string(height) + " \"" + name + "\", serial " + std::to_string(serial) +
                                       ", product " + std::to_string(productID) + ")"};
}

void VirtualDisplayController::stop() {
    pointWidth_ = 0;
    pointHeight_ = 0;
}

} // namespace korvessa
