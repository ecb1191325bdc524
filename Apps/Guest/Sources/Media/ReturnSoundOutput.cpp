#include "Media/ReturnSoundOutput.hpp"

#include "Media/ReturnPlayback.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>

namespace korvessa {

struct ReturnSoundOutput::Hooks {
    spa_hook listener {};
    ReturnSoundOutput* owner = nullptr;

    static void onProcess(void* data) {
        auto* self = static_cast<Hooks*>(data)->owner;
        pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
        if (!b) return;
        spa_buffer* buf = b->buffer;
        float* channels[2] = {nullptr, nullptr};
        std::uint32_t frames = UINT32_MAX;
        for (std::uint32_t c = 0; c < 2 && c < buf->n_datas; ++c) {
            channels[c] = static_cast<float*>(buf->datas[c].data);
            frames = std::min<std::uint32_t>(frames, buf->datas[c].maxsize / sizeof(float));
        }
        if (frames == UINT32_MAX) frames = 0;
        if (b->requested > 0) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(b->requested));
        self->playback_.render(channels[0], channels[1], static_cast<int>(frames));
        for (std::uint32_t c = 0; c < buf->n_datas; ++c) {
            spa_data& d = buf->datas[c];
            if (!d.chunk) continue;
            d.chunk->offset = 0;
            d.chunk->stride = sizeof(float);
            d.chunk->size = d.data && c < 2 ? frames * sizeof(float) : 0;
        }
        pw_stream_queue_buffer(self->stream_, b);
    }

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Hooks*>(data)->owner;
        self->streaming_ = state == PW_STREAM_STATE_STREAMING;
        if (self->stream_) self->nodeId_ = pw_stream_get_node_id(self->stream_);
    }
};

std::unique_ptr<ReturnSoundOutput> ReturnSoundOutput::open(ReturnPlayback& playback, std::string* error) {
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
    auto fail = [&](const char* why) -> std::unique_ptr<ReturnSoundOutput> {
        if (error) *error = why;
        return nullptr;
    };
    std::unique_ptr<ReturnSoundOutput> self(new ReturnSoundOutput(playback));
    self->hooks_ = std::make_unique<Hooks>();
    self->hooks_->owner = self.get();
    self->loop_ = pw_thread_loop_new("korvessa.guest.return", nullptr);
    if (!self->loop_) return fail("no thread loop");
    static const pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = Hooks::onProcess;
        e.state_changed = Hooks::onState;
        return e;
    }();
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Communication",
                          PW_KEY_NODE_NAME, nodeName, PW_KEY_NODE_DESCRIPTION, "Korvessa Guest Return", PW_KEY_APP_NAME,
                          "Korvessa", nullptr);
    pw_thread_loop_lock(self->loop_);
    self->stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(self->loop_), "Korvessa Guest Return", props, &events,
                                         self->hooks_.get());
    if (!self->stream_) {
        pw_thread_loop_unlock(self->loop_);
        return fail("no stream");
    }
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.rate = 48000;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    const int connected = pw_stream_connect(self->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    pw_thread_loop_unlock(self->loop_);
    if (connected < 0) return fail("stream connect failed");
    if (pw_thread_loop_start(self->loop_) < 0) return fail("thread loop start failed");
    return self;
}

ReturnSoundOutput::ReturnSoundOutput(ReturnPlayback& playback) : playback_(playback) {}

ReturnSoundOutput::~ReturnSoundOutput() {
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

} // namespace korvessa
