#include "Korvessa/AudioDesk/HostVoiceIO.hpp"
#include "Korvessa/AudioDesk/AudioCaptureStream.hpp"
#include "Korvessa/AudioDesk/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"

#include "Platform/UserDefaults.hpp"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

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

using LoopTask = std::packaged_task<void()>;

int onLoop(spa_loop*, bool, std::uint32_t, const void* data, std::size_t, void*) {
    std::unique_ptr<LoopTask> task(*static_cast<LoopTask* const*>(data));
    (*task)();
    return 0;
}

// Runs `call` on the loop's own thread (under its lock, as all its events run) and waits for
// it. The caller must not hold the lock.
void runOnLoop(PipeWireSession& session, std::function<void()> call) {
    if (pw_thread_loop_in_thread(session.loop())) {
        call();
        return;
    }
    auto* task = new LoopTask(std::move(call));
    std::future<void> done = task->get_future();
    {
        // The lock keeps the loop from running it before we wait, and serialises the queue.
        PipeWireSession::Locked locked(session);
        if (pw_loop_invoke(pw_thread_loop_get_loop(session.loop()), onLoop, 0, &task, sizeof task, false, nullptr) < 0) {
            std::unique_ptr<LoopTask> inline_(task);
            (*inline_)();
        }
    }
    done.wait();
}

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

bool HostVoiceIO::canUse(bool on, const PwNodeInfo* mic, const std::string& defaultSource, const PwNodeInfo* sink,
                         std::string& reason) {
    if (!on) {
        reason = "turned off";
        return false;
    }
    if (!mic || !builtIn(*mic)) {
        reason = "microphone is not the built-in one";
        return false;
    }
    if (defaultSource != mic->name) {
        reason = "microphone is not the system's input";
        return false;
    }
    if (!sink || !builtIn(*sink)) {
        reason = "output is not the computer's own";
        return false;
    }
    if (!SpeakerEcho::isOpenSpeaker(*sink)) {
        reason = "headphones are plugged in";
        return false;
    }
    return true;
}

bool HostVoiceIO::canUse(const PipeWireSession& session, std::uint32_t micId) {
    auto mic = session.node(micId);
    auto sink = session.nodeNamed(session.defaultSinkName());
    std::string reason;
    bool ok = canUse(enabled(), mic ? &*mic : nullptr, session.defaultSourceName(), sink ? &*sink : nullptr, reason);
    if (!ok) setReason(reason);
    return ok;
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
    if (!session_ || !moduleHook_) return;
    runOnLoop(*session_, [this] {
        if (!module_) return;
        spa_hook_remove(moduleHook_.get());
        pw_impl_module_destroy(module_);
        module_ = nullptr;
    });
    moduleHook_.reset();
}

bool HostVoiceIO::fail(const std::string& reason) {
    failure_ = reason;
    release();
    return false;
}

bool HostVoiceIO::start() {
    if (!session_) return fail("no voice processing unit");
    if (moduleHook_) return fail("already started");
    // Unique per instance: the desk's and the guest's units may run side by side.
    std::string source = "korvessa.voice." + std::to_string(::getpid()) + "." + std::to_string(++instances);
    std::string args = "{ library.name = aec/libspa-aec-webrtc"
                       " capture.props = { node.name = " + argQuoted(source + ".capture") +
                       " target.object = " + argQuoted(micName_) + " node.dont-reconnect = true }"
                       " source.props = { node.name = " + argQuoted(source) + " node.passive = true }"
                       " sink.props = { node.name = " + argQuoted(source + ".sink") + " }"
                       " playback.props = { node.name = " + argQuoted(source + ".playback") + " } }";
    {
        PipeWireSession::Locked locked(*session_);
        module_ = pw_context_load_module(session_->context(), "libpipewire-module-echo-cancel", args.c_str(), nullptr);
        if (module_) {
            static const pw_impl_module_events events = [] {
                pw_impl_module_events e = moduleEvents;
                e.destroy = &HostVoiceIO::moduleGone;
                return e;
            }();
            moduleHook_ = std::make_unique<spa_hook>();
            pw_impl_module_add_listener(module_, moduleHook_.get(), &events, this);
        }
    }
    if (!moduleHook_) return fail("could not create the unit");
    AudioCaptureStream::Options options;
    options.nodeName = source + ".reader";
    options.description = "Korvessa Voice";
    options.target = source;
    options.dontReconnect = true;
    options.channels = 1;
    options.rate = 0;
    options.realtimeSafe = true;  // the owner's input only copies into the mix queue's ring
    stream_ = AudioCaptureStream::open(session_, options,
                                       [this](std::span<const float> samples, std::uint32_t, AudioCaptureStream::Format f) {
                                           if (onInput_) onInput_(samples, {static_cast<double>(f.rate), f.channels});
                                       });
    if (!stream_) return fail("could not enable input");
    // The format arrives once the graph has linked us.
    for (int i = 0; i < 150 && stream_->format().rate == 0; ++i) {
        if (stream_->failed()) return fail("start failed (stream error)");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto f = stream_->format();
    if (f.rate == 0) return fail("no input format");
    format_ = {static_cast<double>(f.rate), f.channels};
    return true;
}

} // namespace korvessa
