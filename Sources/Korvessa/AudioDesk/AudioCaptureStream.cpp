/*
 * Records sound from a PipeWire graph and hands it to the owner's callback. open() builds the
 * stream, registers Hooks as its event table and connects; from then on PipeWire calls onProcess
 * for each buffer. By default that copies the block into a ring and wakes CapturePump, whose one
 * thread calls drain() on every registered stream; with realtimeSafe the callback runs directly
 * inside onProcess. Outside those event callbacks, calls on the pw_stream are made under
 * PipeWireSession::Locked. Teardown silences PipeWire first and leaves the pump second, so neither
 * thread can touch a stream that is gone.
 */
#include "Korvessa/AudioDesk/AudioCaptureStream.hpp"
#include "Korvessa/AudioDesk/PipeWireSession.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include "Platform/WakeSignal.hpp"

#include <algorithm>
#include <bit>
#include <mutex>
#include <thread>

namespace korvessa {

namespace {

// Matches none of the session manager's node classes (Audio/*, Video/*, Stream/*).
constexpr const char* privateMediaClass = "Korvessa/Private";

// Each queued block: frames, channels and rate as bit patterns, then the samples.
constexpr std::size_t kHeaderWords = 3;
constexpr std::size_t kRingFloats = 1u << 17;  // over a second of stereo at 48 kHz

// The one thread that hands queued capture blocks to their owners, off the data thread
// ("korvessa.pump": thread names hold 15 characters).
class CapturePump {
public:
    // Made on first use and shared by the streams that need pumping, so many captures cost one
    // thread.
    static CapturePump& shared() {
        static CapturePump pump;
        return pump;
    }
    ~CapturePump() {
        // The flag goes up before the wake, so the thread finds it set when it looks again and the
        // join is short.
        stopping_ = true;
        wake_.notify();
        if (thread_.joinable()) thread_.join();
    }
    WakeSignal& wake() { return wake_; }
    // The thread starts with the first stream and then stays, even when the list empties. The list
    // and the thread handle are both guarded by lock_.
    void add(AudioCaptureStream* stream) {
        std::lock_guard guard(lock_);
        streams_.push_back(stream);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    // Once this returns the stream is not being drained and never will be again.
    void remove(AudioCaptureStream* stream) {
        // run() holds the same lock for a whole round of drains, so taking it here waits out a
        // drain in progress. It is not recursive: a process callback running on the pump must not
        // open or destroy a pumped stream, or it would wait for itself.
        std::lock_guard guard(lock_);
        streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "korvessa.pump");
        while (!stopping_.load()) {
            // The 200 ms limit makes the thread look at stopping_ and the rings even when no wake
            // comes.
            wake_.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
            std::lock_guard guard(lock_);
            for (auto* stream : streams_) stream->drain();
        }
    }
    std::mutex lock_;
    std::vector<AudioCaptureStream*> streams_;
    WakeSignal wake_;
    std::thread thread_;
    std::atomic<bool> stopping_ {false};
};

} // namespace

// The callback side of one stream. PipeWire gets a pointer to this object as its data argument, so
// it has to stay at one address and outlive the listener; owner is set before the listener is
// added.
struct AudioCaptureStream::Hooks {
    spa_hook listener {};
    AudioCaptureStream* owner = nullptr;

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Hooks*>(data)->owner;
        // Any state but STREAMING, such as paused, clears this flag. failed_ differs: an error
        // sets it and nothing here clears it again.
        self->streaming_.store(state == PW_STREAM_STATE_STREAMING);
        if (state == PW_STREAM_STATE_ERROR) self->failed_.store(true);
    }

    // Learns the format that was really negotiated, which matters when the options left rate or
    // channels at 0. A null param means the format was cleared; it is ignored, so format() goes on
    // giving the last one.
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Hooks*>(data)->owner;
        if (id != SPA_PARAM_Format || !param) return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
        if (mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) return;
        spa_audio_info_raw info {};
        if (spa_format_audio_raw_parse(param, &info) < 0) return;
        // Rate and channels share one atomic word, so a reader cannot pair a new rate with an old
        // channel count. 48000 Hz stereo is stored as 0xBB80 in the upper half and 2 in the lower.
        self->format_.store((static_cast<std::uint64_t>(info.rate) << 32) | info.channels);
        if (self->onFormat_) self->onFormat_({info.rate, info.channels});
    }

    // Runs on PipeWire's real-time thread because of RT_PROCESS, so it must not block. A block
    // that finds the ring full is dropped and counted in overruns_ rather than waited for.
    static void onProcess(void* data) {
        auto* self = static_cast<Hooks*>(data)->owner;
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        if (!b) return;
        spa_buffer* buf = b->buffer;
        std::uint64_t packed = self->format_.load(std::memory_order_relaxed);
        Format format {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed & 0xffffffffu)};
        // channels is 0 until a format has arrived; without this test the frame count below would
        // divide by zero.
        if (buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk && format.channels > 0) {
            const spa_data& d = buf->datas[0];
            // Offset and size come from the other side of the buffer and are held inside the
            // mapped memory. With maxsize 8192, offset 8000 and size 480, only 192 bytes are read,
            // which is 24 stereo frames.
            std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
            std::uint32_t frames = size / (4 * format.channels);
            const auto* samples = reinterpret_cast<const float*>(static_cast<const char*>(d.data) + offset);
            std::span<const float> block {samples, static_cast<std::size_t>(frames) * format.channels};
            if (frames > 0 && self->ring_) {
                // The counts travel through the float ring as raw bits. drain() casts them back in
                // the same order: frames, channels, rate.
                const float header[kHeaderWords] = {std::bit_cast<float>(frames), std::bit_cast<float>(format.channels),
                                                    std::bit_cast<float>(format.rate)};
                if (self->ring_->write(header, block))
                    CapturePump::shared().wake().notify();
                else
                    self->overruns_.fetch_add(1, std::memory_order_relaxed);
            } else if (frames > 0 && self->process_) {
                self->process_(block, frames, format);
            }
        }
        // A dequeued buffer goes back even when its sound was skipped; otherwise the stream would
        // run out of buffers.
        pw_stream_queue_buffer(self->stream_, b);
    }
};

namespace {

// PipeWire keeps a pointer to this table, not a copy, so it lives as long as the program.
const pw_stream_events streamEvents = [] {
    pw_stream_events e {};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = AudioCaptureStream::Hooks::onState;
    e.param_changed = AudioCaptureStream::Hooks::onParamChanged;
    e.process = AudioCaptureStream::Hooks::onProcess;
    return e;
}();

} // namespace

// Returns null on failure, with the reason in error when the caller gave one. A half-built stream
// is then cleaned up by its own destructor, which runs after the session lock below is released
// because self is declared before it.
std::unique_ptr<AudioCaptureStream> AudioCaptureStream::open(std::shared_ptr<PipeWireSession> session,
                                                            const Options& options, Process process,
                                                            std::function<void(Format)> onFormat, std::string* error) {
    if (!session) {
        if (error) *error = "no PipeWire session";
        return nullptr;
    }
    std::unique_ptr<AudioCaptureStream> self(new AudioCaptureStream());
    self->session_ = session;
    self->process_ = std::move(process);
    self->onFormat_ = std::move(onFormat);
    self->hooks_ = std::make_unique<Hooks>();
    self->hooks_->owner = self.get();
    if (!options.realtimeSafe) {
        // Ring and scratch buffer are in place before the stream connects, so the data thread
        // finds them without a lock. Both have the same length, so a block that fitted the ring
        // fits the scratch buffer too.
        self->ring_ = std::make_unique<SpscRing<float>>(kRingFloats);
        self->drained_.resize(kRingFloats);
        self->pumped_ = true;
        CapturePump::shared().add(self.get());
    }

    PipeWireSession::Locked locked(*session);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Production", nullptr);
    if (!options.nodeName.empty()) pw_properties_set(props, PW_KEY_NODE_NAME, options.nodeName.c_str());
    if (!options.description.empty()) pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, options.description.c_str());
    if (!options.target.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, options.target.c_str());
    if (options.captureSink) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    if (options.dontReconnect) pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
    if (!options.latency.empty()) pw_properties_set(props, PW_KEY_NODE_LATENCY, options.latency.c_str());
    if (!options.nodeRate.empty()) pw_properties_set(props, PW_KEY_NODE_RATE, options.nodeRate.c_str());
    if (options.privateNode) {
        pw_properties_set(props, PW_KEY_MEDIA_CLASS, privateMediaClass);
        pw_properties_set(props, "adapter.auto-port-config", "{ mode = dsp monitor = false position = preserve }");
    }
    // pw_stream_new takes ownership of props, also when it fails, so they are not freed here.
    self->stream_ = pw_stream_new(session->core(), options.nodeName.empty() ? "korvessa-capture" : options.nodeName.c_str(), props);
    if (!self->stream_) {
        if (error) *error = "the capture stream could not be made";
        return nullptr;
    }
    pw_stream_add_listener(self->stream_, &self->hooks_->listener, &streamEvents, self->hooks_.get());

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = options.rate;
    info.channels = options.channels;
    if (options.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (options.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else if (options.channels == 0) {
        // With 0 channels no count or layout is put into the offered format, which leaves both to
        // the other side.
        info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // A private node is not linked automatically, whatever autoconnect says: its owner makes the
    // links.
    const bool autoconnect = options.autoconnect && !options.privateNode;
    auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                                              (autoconnect ? PW_STREAM_FLAG_AUTOCONNECT : 0));
    if (pw_stream_connect(self->stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
        if (error) *error = "the capture stream could not connect";
        spa_hook_remove(&self->hooks_->listener);
        pw_stream_destroy(self->stream_);
        self->stream_ = nullptr;
        return nullptr;
    }
    return self;
}

AudioCaptureStream::~AudioCaptureStream() {
    // stream_ is null when open() gave up early. Destroying the stream ends the writes to the ring
    // before the ring is freed.
    if (stream_) {
        PipeWireSession::Locked locked(*session_);
        spa_hook_remove(&hooks_->listener);
        pw_stream_destroy(stream_);
    }
    // Done after the session lock is released: a process callback on the pump may itself want that
    // lock, for instance through nodeId(), and holding both here could leave the two threads
    // waiting for each other.
    if (pumped_) CapturePump::shared().remove(this);
}

// Empties the ring block by block on the pump thread. A header of 480 frames and 2 channels is
// followed by 960 floats; a block that cannot be read whole is not handed on.
void AudioCaptureStream::drain() {
    float header[kHeaderWords];
    while (ring_->readable() >= kHeaderWords) {
        ring_->read(header);
        const auto frames = std::bit_cast<std::uint32_t>(header[0]);
        const Format format {std::bit_cast<std::uint32_t>(header[2]), std::bit_cast<std::uint32_t>(header[1])};
        const std::size_t count = std::min<std::size_t>(std::size_t {frames} * format.channels, drained_.size());
        const std::size_t got = ring_->read(std::span(drained_).first(count));
        if (process_ && got == count && frames > 0) process_(std::span<const float>(drained_).first(count), frames, format);
    }
}

std::uint32_t AudioCaptureStream::nodeId() const {
    PipeWireSession::Locked locked(*session_);
    std::uint32_t id = pw_stream_get_node_id(stream_);
    return id == SPA_ID_INVALID ? 0 : id;
}

AudioCaptureStream::Format AudioCaptureStream::format() const {
    std::uint64_t packed = format_.load();
    return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed & 0xffffffffu)};
}

} // namespace korvessa
