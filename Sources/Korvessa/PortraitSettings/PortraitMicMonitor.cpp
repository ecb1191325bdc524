#include "Korvessa/PortraitSettings/PortraitMicMonitor.hpp"

#include "Platform/DispatchQueue.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cmath>

namespace korvessa {

struct PortraitMicMonitor::Output {
    PortraitMicMonitor* owner = nullptr;
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener {};

    static void onProcess(void* data) {
        auto* self = static_cast<Output*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
        if (!b) return;
        spa_data& d = b->buffer->datas[0];
        if (d.data) {
            std::size_t frames = d.maxsize / sizeof(float);
            if (b->requested > 0) frames = std::min<std::size_t>(frames, b->requested);
            self->owner->render(static_cast<float*>(d.data), frames);
            d.chunk->offset = 0;
            d.chunk->stride = sizeof(float);
            d.chunk->size = static_cast<std::uint32_t>(frames * sizeof(float));
        }
        pw_stream_queue_buffer(self->stream, b);
    }

    ~Output() {
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (loop) pw_thread_loop_destroy(loop);
    }

    static std::unique_ptr<Output> open(PortraitMicMonitor* owner, double rate) {
        static const bool initialised = [] {
            pw_init(nullptr, nullptr);
            return true;
        }();
        (void)initialised;
        auto self = std::make_unique<Output>();
        self->owner = owner;
        self->loop = pw_thread_loop_new("korvessa.portrait.monitor", nullptr);
        if (!self->loop) return nullptr;
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = onProcess;
            return e;
        }();
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                 PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_NODE_NAME,
                                                 "korvessa.portrait.monitor", PW_KEY_APP_NAME, "Korvessa", nullptr);
        self->stream = pw_stream_new_simple(pw_thread_loop_get_loop(self->loop), "Korvessa voice monitor", props, &events,
                                            self.get());
        if (!self->stream) return nullptr;
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info {};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<std::uint32_t>(std::lround(rate));
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags =
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (pw_stream_connect(self->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) return nullptr;
        if (pw_thread_loop_start(self->loop) < 0) return nullptr;
        return self;
    }
};

PortraitMicMonitor::PortraitMicMonitor() = default;

PortraitMicMonitor::~PortraitMicMonitor() {
    *alive_ = false;
    stopOutput();
}

void PortraitMicMonitor::setEnabled(bool on) {
    std::lock_guard hold(lock_);
    enabled_ = on;
}

double PortraitMicMonitor::rate() const {
    std::lock_guard hold(lock_);
    return rate_;
}

bool PortraitMicMonitor::playing() const { return output_ != nullptr; }

void PortraitMicMonitor::push(std::span<const float> samples, double rate) {
    if (rate <= 1000 || samples.empty()) return;
    std::unique_lock hold(lock_);
    if (!enabled_) return;
    if (std::abs(rate - rate_) > 1) {
        const bool pending = starting_;
        starting_ = true;
        hold.unlock();
        if (!pending) {
            std::weak_ptr<bool> alive = alive_;
            DispatchQueue::main().async([this, alive, rate] {
                if (auto live = alive.lock(); live && *live) start(rate);
            });
        }
        return;
    }
    if (ring_.empty()) return;
    const std::size_t length = ring_.size();
    std::size_t at = static_cast<std::size_t>(written_ % static_cast<std::int64_t>(length));
    for (float s : samples) {
        ring_[at] = s;
        if (++at == length) at = 0;
    }
    written_ += static_cast<std::int64_t>(samples.size());
}

void PortraitMicMonitor::start(double rate) {
    stopOutput();
    {
        std::lock_guard hold(lock_);
        if (!enabled_ || rate <= 1000) {
            starting_ = false;
            return;
        }
        ring_.assign(static_cast<std::size_t>(rate * 8), 0.0f);
        written_ = 0;
        readPos_ = 0;
        primed_ = false;
        lastDesired_ = -1;
        rate_ = rate;
        starting_ = false;
    }
    // No output (no PipeWire, or it refuses the stream) leaves the monitor silent.
    if (useOutput) output_ = Output::open(this, rate);
}

void PortraitMicMonitor::stopOutput() { output_.reset(); }

void PortraitMicMonitor::stop() {
    {
        std::lock_guard hold(lock_);
        enabled_ = false;
    }
    stopOutput();
    std::lock_guard hold(lock_);
    rate_ = 0;
    starting_ = false;
    ring_.clear();
    ring_.shrink_to_fit();
    written_ = 0;
}

void PortraitMicMonitor::render(float* out, std::size_t n) {
    std::unique_lock hold(lock_);
    if (ring_.empty() || rate_ <= 0) {
        hold.unlock();
        std::fill(out, out + n, 0.0f);
        return;
    }
    const double d = std::max(0.0, delayMs ? delayMs() : 0.0);
    const auto desired = static_cast<std::int64_t>(rate_ * d / 1000) + static_cast<std::int64_t>(rate_ * 0.03);
    const std::int64_t available = written_ - readPos_;
    std::int64_t onHand;
    const std::int64_t slack = static_cast<std::int64_t>(rate_ * 0.05) + 1024;
    if (primed_ && lastDesired_ == desired && std::llabs(available - desired) <= slack) {
        onHand = available;
    } else {
        readPos_ = written_ - desired;
        primed_ = true;
        lastDesired_ = desired;
        onHand = desired;
    }
    if (onHand < static_cast<std::int64_t>(n)) {
        hold.unlock();
        std::fill(out, out + n, 0.0f);
        return;
    }
    const auto length = static_cast<std::int64_t>(ring_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t p = readPos_ + static_cast<std::int64_t>(i);
        out[i] = p >= 0 ? ring_[static_cast<std::size_t>(p % length)] : 0.0f;
    }
    readPos_ += static_cast<std::int64_t>(n);
}

} // namespace korvessa
