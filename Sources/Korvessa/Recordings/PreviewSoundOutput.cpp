#include "Korvessa/Recordings/PreviewSoundOutput.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace korvessa {

struct PreviewSoundOutput::Hooks {
    spa_hook listener {};
    PreviewSoundOutput* owner = nullptr;

    // The real-time thread only copies; silence after what the ring holds.
    static void onProcess(void* data) {
        auto* self = static_cast<Hooks*>(data)->owner;
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        if (!b) return;
        spa_data& d = b->buffer->datas[0];
        if (!d.data) {
            pw_stream_queue_buffer(self->stream_, b);
            return;
        }
        auto* out = static_cast<float*>(d.data);
        std::size_t frames = d.maxsize / (2 * sizeof(float));
        if (b->requested > 0) frames = std::min<std::size_t>(frames, b->requested);
        const std::uint64_t discard = self->discardUntil_.load(std::memory_order_acquire);
        if (const std::uint64_t read = self->ring_.readCount(); discard > read) self->ring_.skip(discard - read);
        const std::size_t filled = self->ring_.read(std::span<float>(out, frames * 2));
        std::fill(out + filled, out + frames * 2, 0.0f);
        d.chunk->offset = 0;
        d.chunk->stride = 2 * sizeof(float);
        d.chunk->size = static_cast<std::uint32_t>(frames * 2 * sizeof(float));
        pw_stream_queue_buffer(self->stream_, b);
    }
};

namespace {
bool studioOwn(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("korvessa") != std::string::npos;
}
} // namespace

std::string PreviewSoundOutput::hardwareSink(const std::vector<std::string>& sinks, const std::string& defaultSink) {
    if (!defaultSink.empty() && !studioOwn(defaultSink)) return defaultSink;
    for (const auto& sink : sinks)
        if (!sink.empty() && !studioOwn(sink)) return sink;
    return defaultSink;
}

std::unique_ptr<PreviewSoundOutput> PreviewSoundOutput::open(const char* nodeName, const char* description,
                                                             const std::string& target, double bufferSeconds) {
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
    const auto floats = static_cast<std::size_t>(std::clamp(bufferSeconds, 0.1, 120.0) * 48000) * 2;
    std::unique_ptr<PreviewSoundOutput> self(new PreviewSoundOutput(floats));
    self->hooks_ = std::make_unique<Hooks>();
    self->hooks_->owner = self.get();
    self->loop_ = pw_thread_loop_new("korvessa.saved.sound", nullptr);
    if (!self->loop_) return nullptr;
    static const pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = Hooks::onProcess;
        return e;
    }();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
                                             "Movie", PW_KEY_NODE_NAME, nodeName, PW_KEY_APP_NAME, "Korvessa",
                                             nullptr);
    if (!target.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
    self->stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(self->loop_), description, props, &events,
                                         self->hooks_.get());
    if (!self->stream_) return nullptr;
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = 48000;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(self->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) return nullptr;
    if (pw_thread_loop_start(self->loop_) < 0) return nullptr;
    return self;
}

PreviewSoundOutput::PreviewSoundOutput(std::size_t ringFloats) : ring_(ringFloats) {}

PreviewSoundOutput::~PreviewSoundOutput() {
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

void PreviewSoundOutput::push(std::span<const float> interleaved) {
    const std::size_t room = ring_.writable() / 2 * 2;
    ring_.write(interleaved.first(std::min(room, interleaved.size() / 2 * 2)));
}

void PreviewSoundOutput::clear() { discardUntil_.store(ring_.writtenCount(), std::memory_order_release); }

std::size_t PreviewSoundOutput::queuedFrames() const {
    const std::uint64_t written = ring_.writtenCount();
    const std::uint64_t from = std::max(ring_.readCount(), discardUntil_.load());
    return written > from ? static_cast<std::size_t>(written - from) / 2 : 0;
}

} // namespace korvessa
