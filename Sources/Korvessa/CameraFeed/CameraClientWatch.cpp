#include "Korvessa/CameraFeed/CameraClientWatch.hpp"

#include <chrono>

#include "KorvessaCamera/SinkSender.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/FdWatch.hpp"

namespace korvessa {

CameraClientWatch::CameraClientWatch(FrameBus::Channel channel, std::filesystem::path socket)
    : channel(channel), socket_(std::move(socket)),
      queue_(std::make_unique<DispatchQueue>("korvessa.camera.clients", QoS::utility)) {}

CameraClientWatch::~CameraClientWatch() {
    lifetime_.end();
    queue_->sync([this] {
        poll_.reset();
        block_.reset();
        device_.reset();
    });
    queue_.reset();
}

void CameraClientWatch::start() {
    if (started_.exchange(true)) return;
    queue_->async([this] {
        attach();
        // The service announces nothing when it appears: look again every 2 seconds.
        poll_ = std::make_unique<DispatchTimer>(*queue_);
        poll_->setHandler([this] { attach(); });
        const auto period = std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(pollSeconds));
        poll_->schedule(period, period);
    });
}

void CameraClientWatch::settle() {
    queue_->sync([] {});
}

void CameraClientWatch::attach() {
    if (!device_ || !device_->isOpen()) {
        block_.reset();
        device_.reset();
        auto reader = std::make_unique<CameraStatusReader>(channel, socket_);
        if (reader->open(std::chrono::milliseconds(500))) {
            device_ = std::move(reader);
            block_ = std::make_unique<FdWatch>(device_->pollFd(), *queue_, [this] { onReadable(); });
        }
    }
    refresh();
}

void CameraClientWatch::onReadable() {
    if (!device_) return;
    device_->readStatus();
    if (!device_->isOpen()) {
        // The service stopped or was replaced: nobody can be watching a camera that is gone.
        block_.reset();
        device_.reset();
    }
    refresh();
}

void CameraClientWatch::refresh() {
    const bool now = device_ && device_->isOpen() && std::string(device_->status().presence()) == "1";
    const int fps = now ? device_->status().fps : 0;
    if (fps != readerFPS_) {
        readerFPS_ = fps;
        DispatchQueue::main().async([this, alive = lifetime_.token(), fps] {
            if (alive) onRate(fps);
        });
    }
    if (now == inUse_) return;
    inUse_ = now;
    DispatchQueue::main().async([this, alive = lifetime_.token(), now] {
        if (alive) onChange(now);
    });
}

} // namespace korvessa
