#include "Platform/PipeWire/HostVoiceIO.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"

#include "Platform/UserDefaults.hpp"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

namespace korvessa {

namespace {

std::mutex reasonLock;
std::string reasonText;

void setReason(const std::string& reason) {
    std::lock_guard guard(reasonLock);
    reasonText = reason;
}

bool builtIn(const PwNodeInfo& node) {
    return node.formFactor == "internal" || (node.deviceApi == "alsa" && node.bus == "pci");
}

// Values from outside go into the module's argument text quoted, with quotes and
// backslashes escaped, so a device name cannot add arguments of its own.
std::string argQuoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::atomic<unsigned> instances {0};

const pw_impl_module_events moduleEvents = [] {
    pw_impl_module_events events {};
    events.version = PW_VERSION_IMPL_MODULE_EVENTS;
    return events;
}();

} // namespace

bool HostVoiceIO::enabled() {
    auto value = UserDefaults::standard().object(enabledKey);
    return value && value->is_boolean() && value->get<bool>();
}

std::string HostVoiceIO::lastReason() {
    std::lock_guard guard(reasonLock);
    return reasonText;
}

Expected<void> HostVoiceIO::canUse(bool on, const PwNodeInfo* mic, const std::string& defaultSource, const PwNodeInfo* sink) {
    if (!on) return Error {"voiceIO.off", "turned off"};
    if (!mic || !builtIn(*mic)) return Error {"voiceIO.micNotBuiltIn", "microphone is not the built-in one"};
    if (defaultSource != mic->name) return Error {"voiceIO.micNotDefault", "microphone is not the system's input"};
    if (!sink || !builtIn(*sink)) return Error {"voiceIO.outputNotBuiltIn", "output is not the computer's own"};
    if (!sink->isOpenSpeaker()) return Error {"voiceIO.headphones", "headphones are plugged in"};
    return {};
}

bool HostVoiceIO::canUse(const PipeWireSession& session, std::uint32_t micId) {
    auto mic = session.node(micId);
    auto sink = session.nodeNamed(session.defaultSinkName());
    auto usable = canUse(enabled(), mic ? &*mic : nullptr, session.defaultSourceName(), sink ? &*sink : nullptr);
    if (!usable) setReason(usable.error().detail);
    return usable.hasValue();
}

HostVoiceIO::HostVoiceIO(std::shared_ptr<PipeWireSession> session, std::string micName, Input onInput)
    : session_(std::move(session)), micName_(std::move(micName)), onInput_(std::move(onInput)) {}

HostVoiceIO::~HostVoiceIO() { release(); }

void HostVoiceIO::moduleGone(void* data) {
    auto* self = static_cast<HostVoiceIO*>(data);
    spa_hook_remove(self->moduleHook_.get());
    self->module_ = nullptr;
}

void HostVoiceIO::release() {
    stream_.reset();
    if (!unitLoop_) return;
    pw_thread_loop_lock(unitLoop_);
    // The unit's own process callbacks use its streams without a lock, also while it tears them
    // down; with its context's data thread stopped, none can run during the unload.
    if (unitContext_) pw_data_loop_stop(pw_context_get_data_loop(unitContext_));
    if (module_) {
        spa_hook_remove(moduleHook_.get());
        pw_impl_module_destroy(module_);
        module_ = nullptr;
    }
    pw_thread_loop_unlock(unitLoop_);
    pw_thread_loop_stop(unitLoop_);
    if (unitContext_) pw_context_destroy(unitContext_);
    pw_thread_loop_destroy(unitLoop_);
    unitContext_ = nullptr;
    unitLoop_ = nullptr;
    moduleHook_.reset();
}

bool HostVoiceIO::fail(const std::string& reason) {
    failure_ = reason;
    release();
    return false;
}

bool HostVoiceIO::start() {
    if (!session_) return fail("no voice processing unit");
    if (unitLoop_) return fail("already started");
    // Unique per instance: the desk's and the guest's units may run side by side.
    std::string source = "korvessa.voice." + std::to_string(::getpid()) + "." + std::to_string(++instances);
    std::string args = "{ library.name = aec/libspa-aec-webrtc"
                       " capture.props = { node.name = " + argQuoted(source + ".capture") +
                       " target.object = " + argQuoted(micName_) + " node.dont-reconnect = true }"
                       " source.props = { node.name = " + argQuoted(source) + " node.passive = true }"
                       " sink.props = { node.name = " + argQuoted(source + ".sink") + " }"
                       " playback.props = { node.name = " + argQuoted(source + ".playback") + " } }";
    // The unit runs in a PipeWire context of its own, so that stopping its data thread to unload
    // it leaves the desk's streams running.
    unitLoop_ = pw_thread_loop_new("korvessa-voice", nullptr);
    if (!unitLoop_) return fail("could not create the unit");
    unitContext_ = pw_context_new(pw_thread_loop_get_loop(unitLoop_), nullptr, 0);
    if (!unitContext_ || pw_thread_loop_start(unitLoop_) < 0) return fail("could not create the unit");
    pw_thread_loop_lock(unitLoop_);
    module_ = pw_context_load_module(unitContext_, "libpipewire-module-echo-cancel", args.c_str(), nullptr);
    if (module_) {
        static const pw_impl_module_events events = [] {
            pw_impl_module_events e = moduleEvents;
            e.destroy = &HostVoiceIO::moduleGone;
            return e;
        }();
        moduleHook_ = std::make_unique<spa_hook>();
        pw_impl_module_add_listener(module_, moduleHook_.get(), &events, this);
    }
    pw_thread_loop_unlock(unitLoop_);
    if (!moduleHook_) return fail("could not create the unit");
    // The unit's nodes reach the daemon on its own connection: a reader that asks for its
    // source before the daemon has it is left unlinked.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!session_->nodeNamed(source)) {
        if (std::chrono::steady_clock::now() > until) return fail("the unit's source did not appear");
        session_->roundTrip(200);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    PipeWireStream::Options options;
    options.nodeName = source + ".reader";
    options.description = "Korvessa Voice";
    options.target = source;
    options.dontReconnect = true;
    options.channels = 1;
    options.rate = 0;
    // The owner's input only copies into its own ring, on the data thread.
    auto stream = PipeWireStream::capture(session_->host(), options, *this);
    stream_ = stream ? std::move(*stream) : nullptr;
    if (!stream_) return fail("could not enable input");
    // The format arrives once the graph has linked us.
    for (int i = 0; i < 300 && stream_->format().rate == 0; ++i) {
        if (stream_->failed()) return fail("start failed (stream error)");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto f = stream_->format();
    if (f.rate == 0) return fail("no input format");
    format_ = {static_cast<double>(f.rate), f.channels};
    return true;
}

void HostVoiceIO::received(std::span<const float> samples, std::uint32_t, PipeWireStream::Format format) noexcept {
    if (onInput_) onInput_(samples, {static_cast<double>(format.rate), format.channels});
}

} // namespace korvessa
