#include "Platform/PipeWire/PumpedCapture.hpp"

#include "Platform/WakeSignal.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

namespace korvessa {

namespace {

// Each queued block: frames, channels and rate as bit patterns, then the samples.
constexpr std::size_t kHeaderWords = 3;
constexpr std::size_t kRingFloats = 1u << 17;  // over a second of stereo at 48 kHz

// The one thread that hands queued capture blocks to their owners.
class Pump {
public:
    static Pump& shared() {
        static Pump pump;
        return pump;
    }
    ~Pump() {
        stopping_ = true;
        wake_.notify();
        if (thread_.joinable()) thread_.join();
    }
    WakeSignal& wake() { return wake_; }
    void add(PumpedCapture* capture) {
        std::lock_guard guard(lock_);
        captures_.push_back(capture);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    // Once this returns the capture is not being drained and never will be again.
    void remove(PumpedCapture* capture) {
        std::lock_guard guard(lock_);
        captures_.erase(std::remove(captures_.begin(), captures_.end(), capture), captures_.end());
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "korvessa.pump");
        // Each block a data thread queued and the stop wake it (no wake is lost): idle, it sleeps.
        while (!stopping_.load()) {
            wake_.waitUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
            std::lock_guard guard(lock_);
            for (auto* capture : captures_) capture->drain();
        }
    }
    std::mutex lock_;
    std::vector<PumpedCapture*> captures_;
    WakeSignal wake_;
    std::thread thread_;
    std::atomic<bool> stopping_ {false};
};

} // namespace

PumpedCapture::PumpedCapture() : ring_(kRingFloats), drained_(kRingFloats) {}

Expected<std::unique_ptr<PumpedCapture>> PumpedCapture::open(const PipeWireStream::Host& host,
                                                             const PipeWireStream::Options& options, Take take) {
    std::unique_ptr<PumpedCapture> self(new PumpedCapture());
    self->take_ = std::move(take);
    Pump::shared().add(self.get());
    self->pumped_ = true;
    auto stream = PipeWireStream::capture(host, options, *self);
    if (!stream) return stream.error();
    self->stream_ = std::move(*stream);
    return self;
}

PumpedCapture::~PumpedCapture() {
    stream_.reset();
    if (pumped_) Pump::shared().remove(this);
}

void PumpedCapture::received(std::span<const float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept {
    const float header[kHeaderWords] = {std::bit_cast<float>(frames), std::bit_cast<float>(format.channels),
                                        std::bit_cast<float>(format.rate)};
    if (ring_.write(header, samples))
        Pump::shared().wake().notify();
    else
        overruns_.fetch_add(1, std::memory_order_relaxed);
}

void PumpedCapture::drain() {
    float header[kHeaderWords];
    while (ring_.readable() >= kHeaderWords) {
        ring_.read(header);
        const auto frames = std::bit_cast<std::uint32_t>(header[0]);
        const PipeWireStream::Format format {std::bit_cast<std::uint32_t>(header[2]), std::bit_cast<std::uint32_t>(header[1])};
        const std::size_t count = std::min<std::size_t>(std::size_t {frames} * format.channels, drained_.size());
        const std::size_t got = ring_.read(std::span(drained_).first(count));
        if (take_ && got == count && frames > 0) take_(std::span<const float>(drained_).first(count), frames, format);
    }
}

} // namespace korvessa
