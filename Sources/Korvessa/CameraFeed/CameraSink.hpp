#pragma once
// The studio's end of one virtual camera's sink: a connection to the camera service over its
// sink socket, through which each finished program picture (a shared BGRA or NV12 picture) reaches the
// camera without a copy. It opens on its own when wanted, retries at most every 2 seconds while
// the service is missing, reopens when the service goes away and comes back, follows the size
// the camera's client chose, and reports its state as short notes. All opening and closing runs
// on its own queue ("korvessa.camera.sink"); send never blocks.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "KorvessaCore/Compositor/CameraFeedSink.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class DispatchQueue;
class FdWatch;
class SinkSender;

class CameraSink : public CameraFeedSink {
public:
    static constexpr double retryInterval = 2;

    explicit CameraSink(FrameBus::Channel channel, std::filesystem::path socket = SinkProtocol::socketPath());
    ~CameraSink() override;

    const FrameBus::Channel channel;
    // On the sink's queue: the size the camera's client chose, and the sink opening or closing.
    Signal<int /*width*/, int /*height*/> onClientSize;
    Signal<bool /*live*/> onLive;

    void open() override;
    void stop() override;
    bool send(const PixelBuffer& surface) override;
    bool takesNV12(int width, int height) const override;
    bool hasTakenAll() const override;
    bool holdsSent() const override { return true; }
    // Starts an open attempt when one is due; returns at once.
    void kick();

    bool isOpen() const;
    std::optional<std::pair<int, int>> clientSize() const;
    // Waits until the sink's queue has run everything queued so far.
    void settle();

private:
    void attempt();
    void close();
    void onReadable();
    void note(const std::string& text);

    std::filesystem::path socket_;
    std::unique_ptr<DispatchQueue> control_;
    mutable std::mutex lock_;
    std::shared_ptr<SinkSender> sender_;  // present exactly while the sink is open
    bool wanted_ = false;
    bool opening_ = false;
    double retryAt_ = 0;
    std::optional<std::pair<int, int>> reported_;
    PixelFormat reportedFormat_ = PixelFormat::unsupported;  // of a running client only
    // Touched only on the sink's queue.
    std::string lastNote_;
    std::unique_ptr<FdWatch> watch_;
};

} // namespace korvessa
