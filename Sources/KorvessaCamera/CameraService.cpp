/*
 * Wires the sink receiver to two cameras through one inbox per channel: the receiver is given both
 * inboxes, each stream reads its own, and the loopback output shares the main one. Status flows
 * the other way, from a stream's callback into the receiver. Starting and stopping follow a fixed
 * order so that the receiver is still there whenever a stream reports.
 */
#include "KorvessaCamera/CameraService.hpp"

#include "KorvessaCamera/CameraStream.hpp"
#include "KorvessaCamera/LoopbackOutput.hpp"
#include "KorvessaCamera/SinkInbox.hpp"
#include "KorvessaCamera/SinkReceiver.hpp"
#include "Platform/SystemLog.hpp"

namespace korvessa {

struct CameraService::Impl {
    Options options;
    SinkInbox inboxes[2];
    SinkReceiver receiver;
    std::unique_ptr<CameraStream> streams[2];
    std::unique_ptr<LoopbackOutput> loopback;

    // `options` is declared before `receiver` and so is initialised first, which lets the receiver
    // read the socket path from it.
    explicit Impl(Options o) : options(std::move(o)), receiver(options.socket, inboxes[0], inboxes[1]) {}
};

CameraService::Options CameraService::defaultOptions() {
    return {SinkProtocol::socketPath(), FrameBus::busFilePath(), true};
}

CameraService::CameraService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

CameraService::~CameraService() { stop(); }

Expected<void> CameraService::start() {
    Impl& d = *impl_;
    // The offered formats are fixed for the life of the process: a new saved size needs a restart.
    const FrameBus::Size saved = FrameBus::savedSize();
    for (FrameBus::Channel channel : FrameBus::allChannels) {
        const int i = channel == FrameBus::Channel::main ? 0 : 1;
        d.streams[i] = std::make_unique<CameraStream>(channel, d.inboxes[i], d.options.busFile, saved);
        d.receiver.publish(channel, d.streams[i]->initialStatus());
        // Set before the stream starts, since its PipeWire thread may report from then on.
        d.streams[i]->onStatus = [receiver = &d.receiver, channel](const CameraStatus& status) {
            receiver->publish(channel, status);
        };
    }
    // Without the socket nothing else is started. A camera that fails to start is just logged, and
    // the other one goes on.
    if (auto listening = d.receiver.start(); !listening) return listening;
    for (auto& stream : d.streams)
        if (auto started = stream->start(); !started) SystemLog::error("extension: " + started.error().detail);
    if (d.options.loopback) {
        d.loopback = std::make_unique<LoopbackOutput>(d.inboxes[0], d.options.busFile, saved);
        d.loopback->start();
    }
    SystemLog::info("extension: serving " + std::to_string(saved.width) + "x" + std::to_string(saved.height));
    return {};
}

void CameraService::stop() {
    Impl& d = *impl_;
    if (d.loopback) d.loopback->stop();
    for (auto& stream : d.streams)
        if (stream) stream->stop();
    // Streams report once more while they disconnect, so the receiver stops after them.
    d.receiver.stop();
    d.loopback.reset();
    for (auto& stream : d.streams) stream.reset();
}

} // namespace korvessa
