// The PipeWire module that publishes the virtual microphone (Audio/Source) and the virtual
// speaker (Audio/Sink). The microphone plays the studio's microphone ring, 960 frames behind its
// writer (at longer periods, the period and a writer's step behind it); what applications play to the speaker goes into the speaker ring unless the studio
// turned the speaker gate off. It runs inside the user's daemon or in a process of its own
// (pipewire -c korvessa-audio.conf): it is built without exceptions, and its process callbacks
// run on the real-time thread, so they only copy between stream buffers and the mapped rings.
// The rings are mapped on the main loop when a stream starts; while the studio has not made its
// microphone ring yet, a timer there tries again.
// A session manager that starts again finds both nodes configured by the one before: it sets the
// same port layout, waits for ports that never change, and links nothing in the whole session
// until they do. So when the session's "default" metadata comes back after it went, both
// streams are made anew, and the new session manager sets them up as on a first start.

#include "KorvessaAudio/DeviceClock.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/RingFiles.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <pipewire/impl.h>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace {

using namespace korvessa;
namespace devices = korvessa::VirtualAudioDevices;

struct Module;

// The microphone's data thread: the ring, behind the studio's writer, on the device clock.
struct MicRenderer final : PipeWireStream::Renderer {
    Module* self = nullptr;
    void render(std::span<float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept override;
};

// The speaker's data thread: what applications play, into the speaker ring.
struct SpeakerReceiver final : PipeWireStream::Receiver {
    void received(std::span<const float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept override {
        if (format.channels == audio::kChannels) audio::writeMappedSpeaker(samples.data(), frames);
    }
};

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

    // The session manager's comings and goings, seen by its "default" metadata.
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    spa_hook registryProxyListener{};
    std::uint32_t defaultMetadata = SPA_ID_INVALID;
    bool sessionManagerLeft = false;

    MicRenderer micRenderer;
    std::unique_ptr<PipeWireStream> mic;
    // The microphone stream for its data thread; cleared before the stream goes.
    std::atomic<PipeWireStream*> micStream{nullptr};
    audio::DeviceClock micClock;  // data thread only
    // Set on the main thread when the microphone stops; the next cycle starts a new clock run.
    std::atomic<bool> micRestart{true};

    SpeakerReceiver speakerReceiver;
    std::unique_ptr<PipeWireStream> speaker;

    // Main loop: the streams that run without their ring, and the timer that maps it for them.
    pw_loop* mainLoop = nullptr;
    spa_source* mapRetry = nullptr;
    bool micWantsRing = false;
    bool speakerWantsRing = false;
};

// How often the main loop looks for a ring a running stream is missing.
constexpr timespec kMapRetryInterval{0, 100'000'000};

void MicRenderer::render(std::span<float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept {
    const PipeWireStream* stream = self->micStream.load(std::memory_order_acquire);
    if (format.channels != audio::kChannels || !stream) {
        std::fill(samples.begin(), samples.end(), 0.0f);
        return;
    }
    if (self->micRestart.exchange(false, std::memory_order_acq_rel)) {
        self->micClock.restart();
        audio::restartMicReader();
    }
    std::optional<std::uint64_t> ticks;
    if (const auto timing = stream->timing())
        ticks = audio::DeviceClock::ticksAt48k(timing->ticks, timing->rateNum, timing->rateDenom);
    audio::readMappedMic(samples.data(), frames, self->micClock.cycle(ticks, frames));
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

void micStateChanged(Module* self, PipeWireStream::State state, const char* error) {
    if (state != PipeWireStream::State::streaming) self->micRestart.store(true, std::memory_order_release);
    self->micWantsRing = state == PipeWireStream::State::streaming;
    mapMissingRings(self);
    if (state == PipeWireStream::State::error) pw_log_error("korvessa-audio: microphone stream: %s", error ? error : "error");
}

void speakerStateChanged(Module* self, PipeWireStream::State state, const char* error) {
    self->speakerWantsRing = state == PipeWireStream::State::streaming;
    mapMissingRings(self);
    if (state == PipeWireStream::State::error) pw_log_error("korvessa-audio: speaker stream: %s", error ? error : "error");
}

// One fixed format: 48 kHz interleaved stereo float, as in the rings. The graph's adapter
// converts for peers that want another. The module runs on its core's loop: no lock to take.
PipeWireStream::Options streamOptions(Module* self, const char* uid, const char* name, const char* mediaClass, bool mic) {
    PipeWireStream::Options options;
    options.name = name;
    options.nodeName = uid;
    options.description = name;
    options.mediaRole.clear();
    options.mediaClass = mediaClass;
    options.channels = audio::kChannels;
    options.rate = audio::kSampleRate;
    // No period of its own: the graph keeps the one its readers ask for (a short one forced on
    // them makes a recorder on a busy machine lose sound), and the microphone's lag follows it.
    options.nodeRate = "1/48000";
    options.properties = {{PW_KEY_NODE_NICK, name}, {PW_KEY_DEVICE_VENDOR_NAME, "Quillamer"}, {PW_KEY_NODE_VIRTUAL, "true"}};
    if (mic)
        options.onState = [self](PipeWireStream::State state, const char* error) { micStateChanged(self, state, error); };
    else
        options.onState = [self](PipeWireStream::State state, const char* error) { speakerStateChanged(self, state, error); };
    return options;
}

void forgetRegistry(Module* self) {
    if (!self->registry) return;
    spa_hook_remove(&self->registryListener);
    spa_hook_remove(&self->registryProxyListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->registry));
    self->registry = nullptr;
}

// A core that goes away first removes its proxies but frees only its own: the registry is ours
// to destroy then, or it outlives the core.
void registryRemoved(void* data) { forgetRegistry(static_cast<Module*>(data)); }

void forgetCore(Module* self) {
    // Destroyed with the core's removal already; a registry left now has no core to go through.
    if (self->registry) {
        spa_hook_remove(&self->registryListener);
        spa_hook_remove(&self->registryProxyListener);
    }
    self->registry = nullptr;
    spa_hook_remove(&self->coreProxyListener);
    spa_hook_remove(&self->coreListener);
    self->core = nullptr;
}

void closeStreams(Module* self) {
    self->micStream.store(nullptr, std::memory_order_release);
    self->mic.reset();
    self->speaker.reset();
    self->micWantsRing = self->speakerWantsRing = false;
    self->micRestart.store(true, std::memory_order_release);
}

bool openStreams(Module* self) {
    const PipeWireStream::Host host {self->core, nullptr};
    if (auto mic = PipeWireStream::play(host, streamOptions(self, devices::kMicrophoneUid, devices::kMicrophoneName,
                                                            devices::kMicrophoneClass, true),
                                        self->micRenderer))
        self->mic = std::move(*mic);
    self->micStream.store(self->mic.get(), std::memory_order_release);
    if (auto speaker = PipeWireStream::capture(host, streamOptions(self, devices::kSpeakerUid, devices::kSpeakerName,
                                                                   devices::kSpeakerClass, false),
                                               self->speakerReceiver))
        self->speaker = std::move(*speaker);
    return self->mic && self->speaker;
}

void scheduleDestroy(Module* self);

void globalAdded(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto* self = static_cast<Module*>(data);
    if (!type || std::string_view(type) != PW_TYPE_INTERFACE_Metadata || !props) return;
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (!name || std::string_view(name) != "default") return;
    self->defaultMetadata = id;
    if (!std::exchange(self->sessionManagerLeft, false)) return;
    pw_log_info("korvessa-audio: the session manager is back; the devices are made anew for it");
    closeStreams(self);
    if (!openStreams(self)) {
        pw_log_error("korvessa-audio: cannot create the virtual device streams again");
        scheduleDestroy(self);
    }
}

void globalRemoved(void* data, std::uint32_t id) {
    auto* self = static_cast<Module*>(data);
    if (id != self->defaultMetadata) return;
    self->defaultMetadata = SPA_ID_INVALID;
    self->sessionManagerLeft = true;
}

pw_registry_events makeRegistryEvents() {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = globalAdded;
    events.global_remove = globalRemoved;
    return events;
}
const pw_registry_events kRegistryEvents = makeRegistryEvents();

pw_proxy_events makeRegistryProxyEvents() {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    events.removed = registryRemoved;
    return events;
}
const pw_proxy_events kRegistryProxyEvents = makeRegistryProxyEvents();

void destroyModule(Module* self) {
    closeStreams(self);
    forgetRegistry(self);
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
    self->micRenderer.self = self;
    if (!openStreams(self)) {
        pw_log_error("korvessa-audio: cannot create the virtual device streams");
        destroyModule(self);
        return -ENOMEM;
    }
    self->registry = pw_core_get_registry(self->core, PW_VERSION_REGISTRY, 0);
    if (self->registry) {
        pw_registry_add_listener(self->registry, &self->registryListener, &kRegistryEvents, self);
        pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(self->registry), &self->registryProxyListener, &kRegistryProxyEvents,
                              self);
    }
    pw_impl_module_add_listener(module, &self->moduleListener, &kModuleEvents, self);
    const spa_dict info = SPA_DICT_INIT_ARRAY(kModuleInfo);
    pw_impl_module_update_properties(module, &info);
    return 0;
}
