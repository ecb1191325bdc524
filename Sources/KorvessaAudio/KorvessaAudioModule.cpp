// The PipeWire module that publishes the virtual microphone (Audio/Source) and the virtual
// speaker (Audio/Sink). The microphone plays the studio's microphone ring, 960 frames behind its
// writer; what applications play to the speaker goes into the speaker ring unless the studio
// turned the speaker gate off. It runs inside the user's daemon or in a process of its own
// (pipewire -c korvessa-audio.conf): it is built without exceptions, and its process callbacks
// run on the real-time thread, so they only copy between stream buffers and the mapped rings.
// The rings are mapped on the main loop when a stream starts; while the studio has not made its
// microphone ring yet, a timer there tries again.

#include "KorvessaAudio/DeviceClock.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/RingFiles.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"

#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

#include <unistd.h>

namespace {

using namespace korvessa;
namespace devices = korvessa::VirtualAudioDevices;

struct Module {
    pw_impl_module* module = nullptr;
    pw_context* context = nullptr;
    spa_hook moduleListener{};

    bool destroyScheduled = false;
    int deviceLock = -1;

    pw_core* core = nullptr;
    bool ownsCore = false;
    spa_hook coreListener{};
    spa_hook coreProxyListener{};

    pw_stream* mic = nullptr;
    spa_hook micListener{};
    audio::DeviceClock micClock;  // data thread only
    // Set on the main thread when the microphone stops; the next cycle starts a new clock run.
    std::atomic<bool> micRestart{true};

    pw_stream* speaker = nullptr;
    spa_hook speakerListener{};

    // Main loop: the streams that run without their ring, and the timer that maps it for them.
    pw_loop* mainLoop = nullptr;
    spa_source* mapRetry = nullptr;
    bool micWantsRing = false;
    bool speakerWantsRing = false;
};

// How often the main loop looks for a ring a running stream is missing.
constexpr timespec kMapRetryInterval{0, 100'000'000};

void micProcess(void* data) {
    auto* self = static_cast<Module*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->mic);
    if (!buffer) return;
    spa_buffer* spa = buffer->buffer;
    if (spa->n_datas > 0 && spa->datas[0].data && spa->datas[0].chunk) {
        spa_data& block = spa->datas[0];
        const std::uint64_t room = block.maxsize / audio::kFrameBytes;
        const auto frames = static_cast<std::uint32_t>(std::min(buffer->requested ? buffer->requested : room, room));
        if (self->micRestart.exchange(false, std::memory_order_acq_rel)) {
            self->micClock.restart();
            audio::restartMicReader();
        }
        std::optional<std::uint64_t> ticks;
        pw_time time{};
        if (pw_stream_get_time_n(self->mic, &time, sizeof time) == 0)
            ticks = audio::DeviceClock::ticksAt48k(time.ticks, time.rate.num, time.rate.denom);
        audio::readMappedMic(static_cast<float*>(block.data), frames, self->micClock.cycle(ticks, frames));
        block.chunk->offset = 0;
        block.chunk->stride = audio::kFrameBytes;
        block.chunk->size = frames * audio::kFrameBytes;
    }
    pw_stream_queue_buffer(self->mic, buffer);
}

void speakerProcess(void* data) {
    auto* self = static_cast<Module*>(data);
    // Every buffer that waits, so that a late cycle loses nothing.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->speaker)) {
        const spa_buffer* spa = buffer->buffer;
        // The chunk comes from the peer: keep it inside the buffer and on whole samples.
        if (spa->n_datas > 0 && spa->datas[0].data && spa->datas[0].chunk) {
            const spa_data& block = spa->datas[0];
            const std::uint32_t offset = std::min(block.chunk->offset, block.maxsize);
            const std::uint32_t size = std::min(block.chunk->size, block.maxsize - offset);
            if (offset % sizeof(float) == 0)
                audio::writeMappedSpeaker(reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(block.data) + offset),
                                          size / audio::kFrameBytes);
        }
        pw_stream_queue_buffer(self->speaker, buffer);
    }
}

// Main loop: maps what the running streams miss; the timer runs only while something is missing.
void mapMissingRings(Module* self) {
    if (self->micWantsRing && audio::mapMicForReading()) self->micWantsRing = false;
    if (self->speakerWantsRing && audio::mapSpeakerForWriting()) self->speakerWantsRing = false;
    if (!self->mapRetry) return;
    const bool again = self->micWantsRing || self->speakerWantsRing;
    timespec value = again ? kMapRetryInterval : timespec{0, 0};
    timespec interval = again ? kMapRetryInterval : timespec{0, 0};
    pw_loop_update_timer(self->mainLoop, self->mapRetry, &value, &interval, false);
}

void mapRetryFired(void* data, std::uint64_t) { mapMissingRings(static_cast<Module*>(data)); }

void micStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Module*>(data);
    if (state != PW_STREAM_STATE_STREAMING) self->micRestart.store(true, std::memory_order_release);
    self->micWantsRing = state == PW_STREAM_STATE_STREAMING;
    mapMissingRings(self);
    if (state == PW_STREAM_STATE_ERROR) pw_log_error("korvessa-audio: microphone stream: %s", error ? error : "error");
}

void speakerStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Module*>(data);
    self->speakerWantsRing = state == PW_STREAM_STATE_STREAMING;
    mapMissingRings(self);
    if (state == PW_STREAM_STATE_ERROR) pw_log_error("korvessa-audio: speaker stream: %s", error ? error : "error");
}

// A stream also goes when its core does (the process is ending): forget it then.
void micDestroyed(void* data) {
    auto* self = static_cast<Module*>(data);
    spa_hook_remove(&self->micListener);
    self->mic = nullptr;
}
void speakerDestroyed(void* data) {
    auto* self = static_cast<Module*>(data);
    spa_hook_remove(&self->speakerListener);
    self->speaker = nullptr;
}

pw_stream_events makeStreamEvents(void (*process)(void*), void (*stateChanged)(void*, pw_stream_state, pw_stream_state, const char*),
                                  void (*destroyed)(void*)) {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.destroy = destroyed;
    events.state_changed = stateChanged;
    events.process = process;
    return events;
}

const pw_stream_events kMicEvents = makeStreamEvents(micProcess, micStateChanged, micDestroyed);
const pw_stream_events kSpeakerEvents = makeStreamEvents(speakerProcess, speakerStateChanged, speakerDestroyed);

// One fixed format: 48 kHz interleaved stereo float, as in the rings. The graph's adapter
// converts for peers that want another.
pw_stream* makeStream(Module* self, const char* uid, const char* name, const char* mediaClass, pw_direction direction,
                      spa_hook* listener, const pw_stream_events* events) {
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio",
        PW_KEY_MEDIA_CLASS, mediaClass,
        PW_KEY_NODE_NAME, uid,
        PW_KEY_NODE_DESCRIPTION, name,
        PW_KEY_NODE_NICK, name,
        PW_KEY_DEVICE_VENDOR_NAME, "Quillamer",
        PW_KEY_NODE_VIRTUAL, "true",
        // The device's period: a quantum below the microphone's 960-frame lag keeps every read whole.
        PW_KEY_NODE_LATENCY, "512/48000",
        PW_KEY_NODE_RATE, "1/48000",
        nullptr);
    if (!props) return nullptr;
    pw_stream* stream = pw_stream_new(self->core, name, props);
    if (!stream) return nullptr;
    pw_stream_add_listener(stream, listener, events, self);

    std::uint8_t podBuffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = audio::kSampleRate;
    info.channels = audio::kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (!params[0] || pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1) < 0) {
        pw_stream_destroy(stream);
        return nullptr;
    }
    return stream;
}

void forgetCore(Module* self) {
    spa_hook_remove(&self->coreProxyListener);
    spa_hook_remove(&self->coreListener);
    self->core = nullptr;
}

void destroyModule(Module* self) {
    if (self->mic) pw_stream_destroy(self->mic);
    if (self->speaker) pw_stream_destroy(self->speaker);
    if (self->mapRetry) pw_loop_destroy_source(self->mainLoop, self->mapRetry);
    if (self->core) {
        pw_core* core = self->core;
        forgetCore(self);
        if (self->ownsCore) pw_core_disconnect(core);
    }
    if (self->deviceLock >= 0) ::close(self->deviceLock);
    delete self;
}

void moduleDestroyed(void* data) {
    auto* self = static_cast<Module*>(data);
    spa_hook_remove(&self->moduleListener);
    destroyModule(self);
}

void scheduleDestroy(Module* self) {
    if (std::exchange(self->destroyScheduled, true)) return;
    pw_impl_module_schedule_destroy(self->module);
}

// The core and the streams on it are gone (the connection to the daemon closed, or the process
// is ending): the module has nothing left to do.
void coreDestroyed(void* data) {
    auto* self = static_cast<Module*>(data);
    forgetCore(self);
    scheduleDestroy(self);
}

void coreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Module*>(data);
    pw_log_error("korvessa-audio: core error %d: %s", res, message ? message : "");
    if (id == PW_ID_CORE && res == -EPIPE) scheduleDestroy(self);
}

pw_impl_module_events makeModuleEvents() {
    pw_impl_module_events events{};
    events.version = PW_VERSION_IMPL_MODULE_EVENTS;
    events.destroy = moduleDestroyed;
    return events;
}
pw_proxy_events makeProxyEvents() {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.destroy = coreDestroyed;
    return events;
}
pw_core_events makeCoreEvents() {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = coreError;
    return events;
}
const pw_impl_module_events kModuleEvents = makeModuleEvents();
const pw_proxy_events kProxyEvents = makeProxyEvents();
const pw_core_events kCoreEvents = makeCoreEvents();

const spa_dict_item kModuleInfo[] = {
    {PW_KEY_MODULE_AUTHOR, "Korvessa Studio"},
    {PW_KEY_MODULE_DESCRIPTION, "Korvessa Virtual Microphone and Korvessa Virtual Speaker"},
    {PW_KEY_MODULE_USAGE, ""},
};

} // namespace

extern "C" SPA_EXPORT int pipewire__module_init(pw_impl_module* module, const char*) {
    auto* self = new (std::nothrow) Module;
    if (!self) return -ENOMEM;
    // One instance per user, in whichever process loads it first: a second would publish the
    // same names again and write the speaker ring alongside the first.
    self->deviceLock = audio::lockRuntimeFile(audio::kDeviceLockName);
    if (self->deviceLock < 0) {
        pw_log_error("korvessa-audio: the virtual audio device already runs for this user");
        destroyModule(self);
        return -EBUSY;
    }
    self->module = module;
    self->context = pw_impl_module_get_context(module);
    self->core = static_cast<pw_core*>(pw_context_get_object(self->context, PW_TYPE_INTERFACE_Core));
    if (!self->core) {
        self->core = pw_context_connect(self->context, nullptr, 0);
        self->ownsCore = self->core != nullptr;
    }
    if (!self->core) {
        const int res = errno ? -errno : -EIO;
        pw_log_error("korvessa-audio: cannot connect to the daemon");
        destroyModule(self);
        return res;
    }
    self->mainLoop = pw_context_get_main_loop(self->context);
    self->mapRetry = pw_loop_add_timer(self->mainLoop, mapRetryFired, self);
    if (!self->mapRetry) {
        const int res = errno ? -errno : -ENOMEM;
        pw_log_error("korvessa-audio: cannot make the ring timer");
        destroyModule(self);
        return res;
    }
    pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(self->core), &self->coreProxyListener, &kProxyEvents, self);
    pw_core_add_listener(self->core, &self->coreListener, &kCoreEvents, self);
    self->mic = makeStream(self, devices::kMicrophoneUid, devices::kMicrophoneName, devices::kMicrophoneClass,
                           PW_DIRECTION_OUTPUT, &self->micListener, &kMicEvents);
    self->speaker = makeStream(self, devices::kSpeakerUid, devices::kSpeakerName, devices::kSpeakerClass,
                               PW_DIRECTION_INPUT, &self->speakerListener, &kSpeakerEvents);
    if (!self->mic || !self->speaker) {
        pw_log_error("korvessa-audio: cannot create the virtual device streams");
        destroyModule(self);
        return -ENOMEM;
    }
    pw_impl_module_add_listener(module, &self->moduleListener, &kModuleEvents, self);
    const spa_dict info = SPA_DICT_INIT_ARRAY(kModuleInfo);
    pw_impl_module_update_properties(module, &info);
    return 0;
}
