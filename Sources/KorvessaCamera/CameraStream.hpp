#pragma once
// One virtual camera in PipeWire: a node for each of its readers (CameraNode), so each reader
// gets pictures at its own pace and a slow one slows nothing else. The first node is the camera
// applications see; one more always stands by for the next reader, and the session manager's
// policy (korvessa-camera-policy.lua, installed with the service) links each further reader to
// a free one. Nodes standing by beyond the next one go after a while. While a node streams, the
// camera's steady clock (CameraClock) runs beside them. All share the camera's PipeWire thread
// loop, and the nodes its prepared pictures; it reconnects when the PipeWire daemon goes away and
// comes back.

#include "KorvessaCamera/CameraNode.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/Expected.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

class SinkInbox;

class CameraStream {
public:
    // At most this many nodes a camera: readers beyond that share one.
    static constexpr int maxNodes = 8;
    // A node standing by beyond the next one goes once it has had no reader this long.
    static constexpr double spareSeconds = 10.0;

    // The inbox's listener is this camera's while it runs.
    CameraStream(FrameBus::Channel channel, SinkInbox& inbox, std::filesystem::path busFile, FrameBus::Size saved);
    ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    // Starts the thread and connects to PipeWire (retrying every 2 s while it cannot).
    // Fails only when the thread cannot start.
    Expected<void> start();
    void stop();

    // The camera's status changed (a client started or stopped watching, or chose another
    // format): whether any node streams, and the format of the first that does (the last one
    // read while none does). Called on the camera's thread.
    std::function<void(const CameraStatus&)> onStatus;

    const std::vector<StreamFormat>& formats() const;
    // The status before any client watches: not running, at the initial format.
    CameraStatus initialStatus() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
