#pragma once
// The studio's own virtual cameras as a camera backend: the video nodes of the camera service
// found in PipeWire by their "korvessa.camera.device" property (the device id), the sizes and
// rates they offer as device formats, and NV12 capture from one of them through a pw_stream.

#include "Platform/Capture/CameraBackend.hpp"
#include "Platform/Expected.hpp"

#include <memory>

namespace korvessa {

namespace PipeWireCameras {
inline constexpr const char* deviceKey = "korvessa.camera.device";
// The reason when PipeWire cannot be reached.
Expected<std::shared_ptr<CameraBackend>> make();
} // namespace PipeWireCameras

} // namespace korvessa
