#include "Korvessa/AudioDesk/HostVoiceIO.hpp"
#include "Korvessa/AudioDesk/AudioCaptureStream.hpp"
#include "Korvessa/AudioDesk/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/SpeakerEcho.hpp"

#include "Platform/UserDefaults.hpp"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>

#include <chrono>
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

HostVoiceIO::~HostVoiceIO() {
    stream_.reset();
    if (module_ && session_) {
        PipeWireSession::Locked locked(*session_);
        pw_impl_module_destroy(module_);
    }
}

bool HostVoiceIO::fail(const std::string& reason) {
    failure_ = reason;
    stream_.reset();
    if (module_ && session_) {
        PipeWireSession::Locked locked(*session_);
        pw_impl_module_destroy(module_);
    }
    module_ = nullptr;
    return false;
}

bool HostVoiceIO::start() {
    if (!session_) return fail("no voice processing unit");
    std::string source = "korvessa.voice." + std::to_string(::getpid());
    std::string args = "{ library.name = aec/libspa-aec-webrtc"
                       " capture.props = { node.name = " + argQuoted(source + ".capture") +
                       " target.object = " + argQuoted(micName_) + " node.dont-reconnect = true }"
                       " source.props = { node.name = " + argQuoted(source) + " node.passive = true }"
                       " sink.props = { node.name = " + argQuoted(source + ".sink") + " }"
                       " playback.props = { node.name = " + argQuoted(source + ".playback") + " } }";
    {
        PipeWireSession::Locked locked(*session_);
        module_ = pw_context_load_module(session_->context(), "libpipewire-module-echo-cancel", args.c_str(), nullptr);
    }
    if (!module_) return fail("could not create the unit");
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
