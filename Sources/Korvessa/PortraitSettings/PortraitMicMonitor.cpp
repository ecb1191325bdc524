#include "Korvessa/PortraitSettings/PortraitMicMonitor.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

#include "Platform/PipeWire/PipeWireConnection.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvessa {

// The monitor's playback, mono at the voice's rate: the data thread renders from the line.
struct PortraitMicMonitor::Output final : PipeWireStream::Renderer {
    PortraitMicMonitor* owner = nullptr;
    std::unique_ptr<PipeWireConnection> connection;
    std::unique_ptr<PipeWireStream> stream;  // after the connection: it goes first

    void render(std::span<float> samples, std::uint32_t, PipeWireStream::Format) noexcept override {
        owner->render(samples.data(), samples.size());
    }

    static std::unique_ptr<Output> open(PortraitMicMonitor* owner, double rate) {
        auto self = std::make_unique<Output>();
        self->owner = owner;
        auto connection = PipeWireConnection::open("korvessa.portrait.monitor");
        if (!connection) return nullptr;
        self->connection = std::move(*connection);
        PipeWireStream::Options options;
        options.name = "Korvessa voice monitor";
        options.nodeName = "korvessa.portrait.monitor";
        options.mediaRole = "Communication";
        options.channels = 1;
        options.rate = static_cast<std::uint32_t>(std::lround(rate));
        options.properties = {{"application.name", "Korvessa"}};
        auto stream = PipeWireStream::play(self->connection->host(), options, *self);
        if (!stream) return nullptr;
        self->stream = std::move(*stream);
        return self;
    }
};

PortraitMicMonitor::PortraitMicMonitor(std::function<double()> delayMs) : delayMs_(std::move(delayMs)) {}

PortraitMicMonitor::~PortraitMicMonitor() {
    lifetime_.end();
    stopOutput();
}

void PortraitMicMonitor::setEnabled(bool on) { enabled_.store(on); }

double PortraitMicMonitor::rate() const { return rate_.load(); }

bool PortraitMicMonitor::playing() const { return output_ != nullptr; }

void PortraitMicMonitor::push(std::span<const float> samples, double rate) { push(samples, rate, HostClock::nowNanos()); }

void PortraitMicMonitor::push(std::span<const float> samples, double rate, std::int64_t nowNanos) {
    if (rate <= 1000 || samples.empty() || !enabled_.load()) return;
    std::unique_lock hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return;  // the line is being remade: this block has no place in it
    if (std::abs(rate - rate_.load(std::memory_order_relaxed)) > 1) {
        const bool pending = std::exchange(starting_, true);
        hold.unlock();
        if (!pending) {
            const LifetimeGuard::Token alive = lifetime_.token();
            DispatchQueue::main().async([this, alive, rate] {
                if (alive) start(rate);
            });
        }
        return;
    }
    if (!ring_) return;
    delay_.store(std::max(0.0, delayMs_ ? delayMs_() : 0.0), std::memory_order_relaxed);
    const std::int64_t written = written_.load(std::memory_order_relaxed);
    std::size_t at = static_cast<std::size_t>(written % static_cast<std::int64_t>(length_));
    for (float s : samples) {
        ring_[at].store(s, std::memory_order_relaxed);
        if (++at == length_) at = 0;
    }
    const std::int64_t total = written + static_cast<std::int64_t>(samples.size());
    written_.store(total, std::memory_order_release);
    const auto spoken = nowNanos - static_cast<std::int64_t>(static_cast<double>(total) * 1e9 / rate);
    constexpr std::int64_t quarterNanos = 250'000'000;
    if (quarter_ < 0 || nowNanos - quarterBegan_ >= 4 * quarterNanos) {
        std::fill(std::begin(quarterMin_), std::end(quarterMin_), spoken);
        quarter_ = 0;
        quarterBegan_ = nowNanos;
    } else if (nowNanos - quarterBegan_ >= quarterNanos) {
        quarter_ = (quarter_ + 1) % 4;
        quarterMin_[quarter_] = spoken;
        quarterBegan_ = nowNanos;
    } else {
        quarterMin_[quarter_] = std::min(quarterMin_[quarter_], spoken);
    }
    origin_.store(*std::min_element(std::begin(quarterMin_), std::end(quarterMin_)), std::memory_order_release);
}

void PortraitMicMonitor::start(double rate) {
    stopOutput();  // no render runs while the line is remade
    {
        std::lock_guard hold(lock_);
        if (!enabled_.load() || rate <= 1000) {
            starting_ = false;
            return;
        }
        length_ = static_cast<std::size_t>(rate * 8);
        ring_ = std::make_unique<std::atomic<float>[]>(length_);  // silence
        written_.store(0);
        origin_.store(kNoOrigin);
        quarter_ = -1;
        readPos_ = 0;
        primed_ = false;
        lastDesired_ = -1;
        delay_.store(std::max(0.0, delayMs_ ? delayMs_() : 0.0));
        rate_.store(rate);
        starting_ = false;
    }
    // No output (no PipeWire, or it refuses the stream) leaves the monitor silent.
    if (useOutput) output_ = Output::open(this, rate);
}

void PortraitMicMonitor::stopOutput() { output_.reset(); }

void PortraitMicMonitor::stop() {
    enabled_.store(false);
    stopOutput();
    std::lock_guard hold(lock_);
    rate_.store(0);
    starting_ = false;
    ring_.reset();
    length_ = 0;
    written_.store(0);
    origin_.store(kNoOrigin);
    quarter_ = -1;
}

void PortraitMicMonitor::render(float* out, std::size_t n) { render(out, n, HostClock::nowNanos()); }

// The stream's real-time thread: atomics only.
void PortraitMicMonitor::render(float* out, std::size_t n, std::int64_t nowNanos) {
    const double rate = rate_.load(std::memory_order_acquire);
    const std::int64_t origin = origin_.load(std::memory_order_acquire);
    if (!ring_ || rate <= 0 || origin == kNoOrigin) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const double d = delay_.load(std::memory_order_relaxed);
    const std::int64_t written = written_.load(std::memory_order_acquire);
    const auto desired = static_cast<std::int64_t>(rate * d / 1000) + static_cast<std::int64_t>(rate * 0.03);
    // Where the voice spoken `desired` ago lies in the line now; what the line was fed so far
    // does not move it.
    const auto due = static_cast<std::int64_t>(static_cast<double>(nowNanos - origin) * rate / 1e9) - desired;
    // A callback that runs a little off its cycle plays on; past 20 ms the line is met again.
    const auto slack = static_cast<std::int64_t>(rate * 0.02);
    if (!primed_ || lastDesired_ != desired || std::llabs(readPos_ - due) > slack) {
        readPos_ = due;
        primed_ = true;
        lastDesired_ = desired;
    }
    const auto length = static_cast<std::int64_t>(length_);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t p = readPos_ + static_cast<std::int64_t>(i);
        // Not yet fed (a block later than the cushion) or already written over: silence.
        const bool held = p >= 0 && p < written && p >= written - length;
        out[i] = held ? ring_[static_cast<std::size_t>(p % length)].load(std::memory_order_relaxed) : 0.0f;
    }
    readPos_ += static_cast<std::int64_t>(n);
}

} // namespace korvessa
