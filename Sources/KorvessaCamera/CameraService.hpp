#pragma once
// The camera service: both virtual cameras (PipeWire nodes), the sink socket that feeds them,
// and the v4l2loopback copy of the main camera. Each camera's client presence and chosen size
// go to the studio over the sink socket.

#include "KorvessaCamera/FrameBus.hpp"
#include "Platform/Expected.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace korvessa {

class CameraService {
public:
    struct Options {
        std::filesystem::path socket;   // the sink socket
        std::filesystem::path busFile;  // the frame-bus file
        bool loopback = true;           // also write the main camera to a v4l2loopback device
    };
    // The usual places in the runtime folder.
    static Options defaultOptions();

    explicit CameraService(Options options);
    ~CameraService();
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // Publishes both cameras and opens the sink socket; the reason when the socket cannot be
    // made (the cameras keep retrying PipeWire on their own).
    Expected<void> start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
