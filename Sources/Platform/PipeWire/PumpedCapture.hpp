#pragma once
// A capture stream whose blocks reach their owner on the shared pump thread ("korvessa.pump"),
// off PipeWire's data thread: the data thread only copies each block into the stream's ring and
// wakes the pump, which may then lock, allocate and convert.

#include "Platform/Expected.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class PumpedCapture final : private PipeWireStream::Receiver {
public:
    // samples: interleaved float of `format.channels` channels, `frames` long.
    using Take = std::function<void(std::span<const float> samples, std::uint32_t frames, PipeWireStream::Format format)>;

    static Expected<std::unique_ptr<PumpedCapture>> open(const PipeWireStream::Host& host,
                                                         const PipeWireStream::Options& options, Take take);
    ~PumpedCapture() override;
    PumpedCapture(const PumpedCapture&) = delete;
    PumpedCapture& operator=(const PumpedCapture&) = delete;

    PipeWireStream& stream() { return *stream_; }
    // The pump: hands what the data thread queued to `take`.
    void drain();

private:
    PumpedCapture();
    void received(std::span<const float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept override;

    Take take_;
    SpscRing<float> ring_;
    std::vector<float> drained_;  // the pump only
    std::atomic<std::uint64_t> overruns_ {0};
    bool pumped_ = false;
    std::unique_ptr<PipeWireStream> stream_;  // last: it goes first
};

} // namespace korvessa
