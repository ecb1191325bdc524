/*
 * Runs one PipeWire audio stream, either recording into a receiver or playing from a renderer or
 * from a ring that push() fills. The static factories all go through make(), which prepares the
 * callbacks and the ring, then creates and connects the stream under the host's loop lock. From
 * then on PipeWire calls Hooks: state and format events update atomics, and the process callbacks
 * move the samples on the data thread. The ring and the discard position are the only link between
 * the pushing side and playback, so neither waits for the other.
 */
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>

namespace korvessa {

namespace {

// Matches none of the session manager's node classes (Audio/*, Video/*, Stream/*).
constexpr const char* privateMediaClass = "Korvessa/Private";

// Rate goes in the upper 32 bits and channels in the lower, so one atomic store publishes both and
// a reader never pairs the rate of one format with the channels of another.
std::uint64_t packFormat(PipeWireStream::Format f) { return (static_cast<std::uint64_t>(f.rate) << 32) | f.channels; }
PipeWireStream::Format unpackFormat(std::uint64_t packed) {
    return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed & 0xffffffffu)};
}

// Holds the host's loop for calls into PipeWire from outside it.
class HostLock {
public:
    // A null loop means no locking at all; the caller must then already be where PipeWire calls
    // are allowed.
    explicit HostLock(pw_thread_loop* loop) : loop_(loop) {
        if (loop_) pw_thread_loop_lock(loop_);
    }
    ~HostLock() {
        if (loop_) pw_thread_loop_unlock(loop_);
    }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    pw_thread_loop* loop_;
};

} // namespace

// PipeWire keeps the address of the listener and of this object as callback data, so it lives on
// the heap at a fixed address until the stream is destroyed.
struct PipeWireStream::Hooks {
    spa_hook listener {};
    PipeWireStream* owner = nullptr;

    static void onDestroy(void* data) {
        // The core went (the daemon, or the module's process): the stream is gone with it.
        auto* self = static_cast<Hooks*>(data)->owner;
        spa_hook_remove(&static_cast<Hooks*>(data)->listener);
        // With stream_ null the destructor and nodeId() leave the dead stream alone.
        self->stream_ = nullptr;
        self->streaming_ = false;
    }

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<Hooks*>(data)->owner;
        self->streaming_.store(state == PW_STREAM_STATE_STREAMING);
        // failed_ stays set through later state changes; streaming_ follows each one.
        if (state == PW_STREAM_STATE_ERROR) self->failed_.store(true);
        if (!self->onState_) return;
        State said = State::connecting;
        switch (state) {
        case PW_STREAM_STATE_ERROR: said = State::error; break;
        case PW_STREAM_STATE_UNCONNECTED: said = State::unconnected; break;
        case PW_STREAM_STATE_CONNECTING: said = State::connecting; break;
        case PW_STREAM_STATE_PAUSED: said = State::paused; break;
        case PW_STREAM_STATE_STREAMING: said = State::streaming; break;
        }
        self->onState_(said, error);
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Hooks*>(data)->owner;
        // A null param means the format was cleared; the last known format then stays in format_.
        if (id != SPA_PARAM_Format || !param) return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
        if (mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) return;
        spa_audio_info_raw info {};
        if (spa_format_audio_raw_parse(param, &info) < 0) return;
        // Stored before the callback runs, so a call to format() from inside onFormat_ already
        // gives the new value.
        self->format_.store(packFormat({info.rate, info.channels}));
        if (self->onFormat_) self->onFormat_({info.rate, info.channels});
    }

    // The data thread: every buffer that waits, so that a late cycle loses nothing.
    static void onCapture(void* data) {
        auto* self = static_cast<Hooks*>(data)->owner;
        const Format format = unpackFormat(self->format_.load(std::memory_order_relaxed));
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
            spa_buffer* buf = b->buffer;
            if (buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk && format.channels > 0) {
                const spa_data& d = buf->datas[0];
                // The chunk comes from the peer: keep it inside the buffer and on whole samples.
                const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
                // The offset is clamped first, so this subtraction cannot wrap. With maxsize 4096,
                // offset 1024 and a claimed size of 8192, 3072 bytes remain, which is 384 stereo
                // frames.
                const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
                const std::uint32_t frames = size / (sizeof(float) * format.channels);
                if (frames > 0 && offset % sizeof(float) == 0) {
                    const auto* samples = reinterpret_cast<const float*>(static_cast<const char*>(d.data) + offset);
                    // The samples lie in PipeWire's own buffer, which is handed back just below; a
                    // receiver must copy whatever it wants to keep.
                    self->receiver_->received({samples, std::size_t {frames} * format.channels}, frames, format);
                }
            }
            // Skipped buffers go back too, otherwise the stream's pool would run dry.
            pw_stream_queue_buffer(self->stream_, b);
        }
    }

    // The data thread: one buffer, filled by the renderer or from the ring, silence after.
    static void onPlayback(void* data) {
        auto* self = static_cast<Hooks*>(data)->owner;
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        if (!b) return;
        spa_data& d = b->buffer->datas[0];
        Format format = unpackFormat(self->format_.load(std::memory_order_relaxed));
        if (d.data && d.chunk && format.channels > 0) {
            auto* out = static_cast<float*>(d.data);
            std::uint32_t frames = d.maxsize / (sizeof(float) * format.channels);
            // A request of 0 is no hint, and the whole buffer is filled. With 8192 bytes of stereo
            // there is room for 1024 frames; a request of 256 cuts that to 256.
            if (b->requested > 0) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(b->requested));
            const std::size_t count = std::size_t {frames} * format.channels;
            if (self->renderer_) {
                // The chunk size set below covers the full span whatever the renderer did, so it
                // must write every sample, with zeros where it has nothing.
                self->renderer_->render({out, count}, frames, format);
            } else {
                // clear() only marks a position; the skip happens here because the read side of
                // the ring belongs to this thread. With 4800 samples read and a mark at 9600, 4800
                // are dropped, and anything pushed after the mark still plays.
                const std::uint64_t discard = self->discardUntil_.load(std::memory_order_acquire);
                if (const std::uint64_t read = self->ring_->readCount(); discard > read)
                    self->ring_->skip(static_cast<std::size_t>(discard - read));
                // A live feed plays its newest: what waits beyond the bound after this buffer goes.
                if (const std::size_t waiting = self->ring_->readable(); self->liveSamples_ && waiting > self->liveSamples_ + count)
                    self->ring_->skip((waiting - self->liveSamples_ - count) / format.channels * format.channels);
                // A short read is an underrun: the rest is zeroed, since the buffer may still hold
                // old sound.
                const std::size_t filled = self->ring_->read({out, count});
                std::fill(out + filled, out + count, 0.0f);
            }
            d.chunk->offset = 0;
            d.chunk->stride = static_cast<std::int32_t>(sizeof(float) * format.channels);
            d.chunk->size = static_cast<std::uint32_t>(count * sizeof(float));
        }
        pw_stream_queue_buffer(self->stream_, b);
    }
};

namespace {

pw_stream_events eventsWith(void (*process)(void*)) {
    pw_stream_events e {};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.destroy = PipeWireStream::Hooks::onDestroy;
    e.state_changed = PipeWireStream::Hooks::onState;
    e.param_changed = PipeWireStream::Hooks::onParamChanged;
    e.process = process;
    return e;
}

// PipeWire keeps a pointer to the event table, so both tables have static lifetime.
const pw_stream_events captureEvents = eventsWith(PipeWireStream::Hooks::onCapture);
const pw_stream_events playbackEvents = eventsWith(PipeWireStream::Hooks::onPlayback);

} // namespace

// The receiver is held as a plain pointer and must outlive the stream.
Expected<std::unique_ptr<PipeWireStream>> PipeWireStream::capture(const Host& host, const Options& options,
                                                                  Receiver& receiver) {
    return make(host, options, false, &receiver, nullptr);
}

// The renderer must outlive the stream. No ring is made here, so push() and clear() do nothing and
// queuedFrames() is 0.
Expected<std::unique_ptr<PipeWireStream>> PipeWireStream::play(const Host& host, const Options& options, Renderer& renderer) {
    return make(host, options, true, nullptr, &renderer);
}

Expected<std::unique_ptr<PipeWireStream>> PipeWireStream::play(const Host& host, const Options& options) {
    return make(host, options, true, nullptr, nullptr);
}

Expected<std::unique_ptr<PipeWireStream>> PipeWireStream::make(const Host& host, const Options& options, bool playback,
                                                               Receiver* receiver, Renderer* renderer) {
    if (!host.core) return Error {"pipewire.noConnection", "no PipeWire connection"};
    std::unique_ptr<PipeWireStream> self(new PipeWireStream());
    self->host_ = host;
    self->receiver_ = receiver;
    self->renderer_ = renderer;
    self->onFormat_ = options.onFormat;
    self->onState_ = options.onState;
    self->hooks_ = std::make_unique<Hooks>();
    self->hooks_->owner = self.get();
    // At least 1, because push() and queuedFrames() divide by it.
    self->pushedChannels_ = std::max<std::uint32_t>(options.channels, 1);
    if (playback && !renderer) {
        const double seconds = std::clamp(options.bufferSeconds, 0.05, 120.0);
        const auto rate = options.rate ? options.rate : 48000u;
        const auto channels = std::max<std::uint32_t>(options.channels, 1);
        // Frames are truncated before multiplying by channels, so the capacity is whole frames:
        // 0.5 s at 48000 Hz stereo gives 48000 samples. The fallback rate only sizes the ring; the
        // offered format keeps a rate of 0.
        self->ring_ = std::make_unique<SpscRing<float>>(static_cast<std::size_t>(seconds * rate) * channels);
        // The bound is in samples: 0.1 s at 48000 Hz stereo is 9600. If 20000 wait and a buffer
        // takes 2048, onPlayback skips 8352, so 9600 remain after it.
        if (options.liveSeconds > 0)
            self->liveSamples_ = static_cast<std::size_t>(std::min(options.liveSeconds, seconds) * rate) * channels;
    }

    HostLock locked(host.loop);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", nullptr);
    if (!props) return Error {"pipewire.streamProperties", "no stream properties"};
    // A stream of an application plays or records in a role; a device node (a class of its
    // own) has neither.
    if (options.mediaClass.empty()) pw_properties_set(props, PW_KEY_MEDIA_CATEGORY, playback ? "Playback" : "Capture");
    if (!options.mediaRole.empty()) pw_properties_set(props, PW_KEY_MEDIA_ROLE, options.mediaRole.c_str());
    if (!options.nodeName.empty()) pw_properties_set(props, PW_KEY_NODE_NAME, options.nodeName.c_str());
    if (!options.description.empty()) pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, options.description.c_str());
    if (!options.mediaClass.empty()) pw_properties_set(props, PW_KEY_MEDIA_CLASS, options.mediaClass.c_str());
    if (!options.target.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, options.target.c_str());
    if (options.captureSink) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    if (options.dontReconnect) pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    if (!options.latency.empty()) pw_properties_set(props, PW_KEY_NODE_LATENCY, options.latency.c_str());
    if (!options.nodeRate.empty()) pw_properties_set(props, PW_KEY_NODE_RATE, options.nodeRate.c_str());
    if (options.privateNode) {
        // Set after options.mediaClass, so it replaces a class given there.
        pw_properties_set(props, PW_KEY_MEDIA_CLASS, privateMediaClass);
        pw_properties_set(props, "adapter.auto-port-config", "{ mode = dsp monitor = false position = preserve }");
    }
    // Applied last, so a caller's entry overrides the same key set above.
    for (const auto& [key, value] : options.properties) pw_properties_set(props, key.c_str(), value.c_str());
    const std::string& name = !options.name.empty() ? options.name : options.nodeName.empty() ? std::string("korvessa") : options.nodeName;
    // pw_stream_new takes ownership of props, even when it fails, so they are not freed here.
    self->stream_ = pw_stream_new(host.core, name.c_str(), props);
    if (!self->stream_) return Error {"pipewire.streamCreate", "the stream could not be made"};
    // Added before connecting, so that the first state changes are not missed.
    pw_stream_add_listener(self->stream_, &self->hooks_->listener, playback ? &playbackEvents : &captureEvents,
                           self->hooks_.get());

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32;
    // A rate or channel count of 0 is left out of the offer; the negotiated values then arrive
    // through onParamChanged.
    info.rate = options.rate;
    info.channels = options.channels;
    if (options.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (options.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else if (options.channels == 0) {
        info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const bool autoconnect = options.autoconnect && !options.privateNode;
    // Mapped buffers give the callbacks a usable data pointer. Realtime processing runs them on
    // the data thread, so receivers and renderers must not block.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                                    (autoconnect ? PW_STREAM_FLAG_AUTOCONNECT : 0));
    if (!params[0] ||
        pw_stream_connect(self->stream_, playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
        // Unhooked first, so destroying the stream does not call onDestroy; the null pointer then
        // keeps the destructor from destroying it again.
        spa_hook_remove(&self->hooks_->listener);
        pw_stream_destroy(self->stream_);
        self->stream_ = nullptr;
        return Error {"pipewire.streamConnect", "the stream could not connect"};
    }
    return self;
}

// The host's loop must still exist here. hooks_ and ring_ are freed after this body, once the
// stream that uses them is gone.
PipeWireStream::~PipeWireStream() {
    HostLock locked(host_.loop);
    if (!stream_) return;
    spa_hook_remove(&hooks_->listener);
    pw_stream_destroy(stream_);
}

// Never waits: what does not fit is dropped from the end, in whole frames so that channels keep
// their places. With room for 7 samples, a stereo push of 10 writes 6.
void PipeWireStream::push(std::span<const float> interleaved) {
    if (!ring_) return;
    const std::size_t channels = pushedChannels_;
    const std::size_t room = ring_->writable() / channels * channels;
    ring_->write(interleaved.first(std::min(room, interleaved.size() / channels * channels)));
}

void PipeWireStream::clear() {
    if (ring_) discardUntil_.store(ring_->writtenCount(), std::memory_order_release);
}

std::size_t PipeWireStream::queuedFrames() const {
    if (!ring_) return 0;
    const std::size_t channels = pushedChannels_;
    const std::uint64_t written = ring_->writtenCount();
    // Samples marked by clear() count as gone before playback has skipped them: with 9600 written,
    // 2400 read and a mark at 4800, stereo gives 2400 frames. Playback may pass the earlier
    // written count meanwhile, hence the check below.
    const std::uint64_t from = std::max(ring_->readCount(), discardUntil_.load());
    return written > from ? static_cast<std::size_t>(written - from) / channels : 0;
}

std::uint32_t PipeWireStream::nodeId() const {
    HostLock locked(host_.loop);
    if (!stream_) return 0;
    const std::uint32_t id = pw_stream_get_node_id(stream_);
    // 0 stands for no node: the stream is gone or the daemon has not given it an id yet.
    return id == SPA_ID_INVALID ? 0 : id;
}

PipeWireStream::Format PipeWireStream::format() const { return unpackFormat(format_.load()); }

std::optional<PipeWireStream::Timing> PipeWireStream::timing() const noexcept {
    pw_time time {};
    if (!stream_ || pw_stream_get_time_n(stream_, &time, sizeof time) != 0) return std::nullopt;
    // Ticks count in units of num/denom seconds, so at 1/48000 a difference of 48000 ticks is one
    // second.
    return Timing {time.ticks, time.rate.num, time.rate.denom};
}

} // namespace korvessa
