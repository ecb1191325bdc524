#pragma once
// Whether another application is reading one of the studio's virtual cameras. The camera
// service tells every watcher when a camera's stream starts or stops running for a client; the
// watch follows that for its channel, survives the service stopping, starting and being
// replaced (re-checking every 2 seconds), and reports each change on the main thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class CameraStatusReader;
class DispatchQueue;
class DispatchTimer;
class FdWatch;

class CameraClientWatch {
public:
    static constexpr double pollSeconds = 2;

    explicit CameraClientWatch(FrameBus::Channel channel, std::filesystem::path socket = SinkProtocol::socketPath());
    ~CameraClientWatch();
    CameraClientWatch(const CameraClientWatch&) = delete;
    CameraClientWatch& operator=(const CameraClientWatch&) = delete;

    const FrameBus::Channel channel;
    // The new in-use state, on the main thread.
    Signal<bool> onChange;
    // The fastest client's frame rate (0 when none watches or it named none), on the main
    // thread, when it changes.
    Signal<int> onRate;

    // Returns at once; the first call starts watching.
    void start();
    bool inUse() const { return inUse_; }
    int readerFPS() const { return readerFPS_; }
    // Waits until the watch's queue has run everything queued so far.
    void settle();

private:
    void attach();
    void refresh();
    void onReadable();

    std::filesystem::path socket_;
    std::unique_ptr<DispatchQueue> queue_;  // "korvessa.camera.clients"
    std::atomic<bool> inUse_ {false};
    std::atomic<int> readerFPS_ {0};
    std::atomic<bool> started_ {false};
    // Touched only on the queue.
    std::unique_ptr<CameraStatusReader> device_;
    std::unique_ptr<FdWatch> block_;
    std::unique_ptr<DispatchTimer> poll_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
