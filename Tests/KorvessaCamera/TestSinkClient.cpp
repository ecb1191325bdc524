// A sink client for tests: opens a camera's sink and sends a few solid pictures.
//   korvessa-camera-test-sink --socket PATH [--channel main|vertical] [--size WxH]
//                              [--pixel 0xAARRGGBB] [--frames N]
// Exit status: 0 sent, 3 the service closed the connection (refused), 4 no service, 2 usage.

#include "KorvessaCamera/SinkSender.hpp"
#include "Platform/PixelBuffer.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    using namespace korvessa;
    std::string socket;
    FrameBus::Channel channel = FrameBus::Channel::main;
    int width = 640, height = 360, frames = 3;
    std::uint32_t pixel = 0xFF00FF00;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--socket") socket = value;
        else if (key == "--channel") channel = FrameBus::fromRawValue(value).value_or(FrameBus::Channel::main);
        else if (key == "--size") std::sscanf(value.c_str(), "%dx%d", &width, &height);
        else if (key == "--pixel") pixel = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (key == "--frames") frames = std::atoi(value.c_str());
        else return 2;
    }
    if (socket.empty()) return 2;
    SinkSender sender(channel, socket);
    if (const auto opened = sender.open(); !opened) {
        std::fprintf(stderr, "test-sink: %s\n", opened.error().detail.c_str());
        return opened.error().code == "camera.closed" ? 3 : 4;
    }
    PixelBuffer picture = PixelBuffer::create(width, height, PixelFormat::bgra, kPixelRowAlignment, true);
    if (!picture) return 2;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture.plane(0).data() + picture.bytesPerRow(0) * y);
        std::fill(row, row + width, pixel);
    }
    for (int i = 0; i < frames; ++i) {
        if (sender.send(picture) == SinkSender::SendResult::closed) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
