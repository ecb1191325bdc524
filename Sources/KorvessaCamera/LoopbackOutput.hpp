#pragma once
// Writes the main camera's picture to a v4l2loopback device as well, for programs that read
// cameras only through V4L2. The device is looked for at start and every 5 seconds while
// there is none (the queue sleeps in between); one whose card name is the main camera's name is preferred. NV12 (BT.709,
// video range) at the saved output size, 30 frames a second, on its own queue.

#include "KorvessaCamera/FrameBus.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

class SinkInbox;

class LoopbackOutput {
public:
    struct Device {
        std::filesystem::path path;
        std::string card;
    };
    // A V4L2 device that a loopback driver serves and that takes output.
    static bool isLoopback(std::string_view driver, std::uint32_t capabilities);
    // The loopback device to write to among the folder's video devices, if any.
    static std::optional<Device> find(const std::filesystem::path& devices = "/dev");

    LoopbackOutput(SinkInbox& mainInbox, std::filesystem::path busFile, FrameBus::Size size);
    ~LoopbackOutput();
    LoopbackOutput(const LoopbackOutput&) = delete;
    LoopbackOutput& operator=(const LoopbackOutput&) = delete;

    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
