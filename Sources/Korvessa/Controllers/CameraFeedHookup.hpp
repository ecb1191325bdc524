#pragma once
// Where the camera slots meet the program compositor and the camera service: how a slot's
// frames are stored on its camera's shelf, and the device lights' view of the service's
// installer and the compositors. The composition root makes these once it owns the compositors.

#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"

#include <functional>
#include <memory>
#include <string>

namespace korvessa {

class CameraBufferShelf;
class CameraExtensionInstaller;
class ShowCompositor;

namespace CameraFeedHookup {

// Hands each frame to the shelf with its capture time, or without one when that time is a
// second or more away from now (the shelf then stops pacing).
CameraSlots::FrameSink shelfSink(std::shared_ptr<CameraBufferShelf> shelf);

// The lights' view of the camera service. `mainCompositor` and `verticalCompositor` may give
// none; `feeding` says whether the landscape camera's sink has a client.
std::unique_ptr<VirtualCamera> cameraState(CameraExtensionInstaller& installer,
                                           std::function<ShowCompositor*()> mainCompositor,
                                           std::function<ShowCompositor*()> verticalCompositor,
                                           std::function<bool()> feeding);

} // namespace CameraFeedHookup
} // namespace korvessa
