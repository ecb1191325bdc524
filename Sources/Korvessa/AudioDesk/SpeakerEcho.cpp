#include "Korvessa/AudioDesk/SpeakerEcho.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace korvessa {

namespace {

const char* yesNo(bool v) { return v ? "true" : "false"; }

} // namespace

SpeakerEcho& SpeakerEcho::shared() {
    static SpeakerEcho echo;
    return echo;
}

SpeakerEcho::SpeakerEcho() {
    mono_.reserve(8192);
}

bool SpeakerEcho::enabled() { return storedSwitch(enabledKey).value_or(true); }
bool SpeakerEcho::secondStage() { return storedSwitch(secondStageKey).value_or(true); }

void SpeakerEcho::setEnabled(bool on) {
    UserDefaults::standard().set(enabledKey, on);
    DispatchQueue::main().async([] { SpeakerEcho::shared().refresh(); });
}

void SpeakerEcho::start(std::shared_ptr<PipeWireSession> session) {
    if (started_) return;
    started_ = true;
    session_ = std::move(session);
    if (session_) {
        listener_ = session_->addListener([](PipeWireSession::Change change) {
            if (change != PipeWireSession::Change::defaults && change != PipeWireSession::Change::nodes) return;
            DispatchQueue::main().async([] { SpeakerEcho::shared().scheduleRefresh(); });
        });
    }
    askForSystemAudio();
    refresh();
}

void SpeakerEcho::stop() {
    if (!started_) return;
    started_ = false;
    ++scheduled_;
    listener_.reset();
    tap_.reset();
    {
        std::lock_guard guard(lock_);
        monitorIsReference_ = false;
    }
    canceller_.setOn(false);
}

void SpeakerEcho::scheduleRefresh() {
    std::uint64_t ticket = ++scheduled_;
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(500), [ticket] {
        auto& echo = SpeakerEcho::shared();
        if (echo.scheduled_ == ticket) echo.refresh();
    });
}

void SpeakerEcho::refresh() {
    if (!DispatchQueue::isMainThread() || !started_) return;
    bool open = session_ && outputIsOpenSpeaker(*session_);
    bool on = enabled();
    if (!on || !open || (systemCancels_ && !secondStage())) {
        tap_.reset();
        {
            std::lock_guard guard(lock_);
            monitorIsReference_ = false;
        }
        canceller_.setOn(false);
        ShowTrace::say(std::string("speaker echo off (enabled=") + yesNo(on) + " speaker=" + yesNo(open) +
                        " system=" + yesNo(systemCancels_) + ")");
    } else {
        canceller_.setOn(true);
        double now = HostClock::nowSeconds();
        if (!tap_ && session_ && now - tapFailedAt_ > 30) {
            auto tap = AudioProcessTap::make(session_, AudioProcessTap::Scope::everythingExcept({}),
                                             [](std::span<const float> stereo, double rate) {
                                                 SpeakerEcho::shared().tapped(stereo, rate);
                                             });
            if (tap)
                tap_ = std::move(*tap);
            else
                tapFailedAt_ = now;
        }
        {
            std::lock_guard guard(lock_);
            monitorIsReference_ = !tap_;
        }
        ShowTrace::say(std::string("speaker echo on, reference=") + (tap_ ? "system tap" : "guest monitor") +
                        (systemCancels_ ? ", behind the system's own cancellation" : ""));
    }
    onRouteChange();
}

void SpeakerEcho::setSystemCancels(bool on) {
    DispatchQueue::main().async([on] {
        auto& echo = SpeakerEcho::shared();
        if (echo.systemCancels_ == on) return;
        echo.systemCancels_ = on;
        echo.refresh();
    });
}

bool SpeakerEcho::monitorIsReference() {
    std::lock_guard guard(lock_);
    return monitorIsReference_;
}

void SpeakerEcho::askForSystemAudio() {
    auto status = SystemAudioAccess::status();
    if (status != SystemAudioAccess::Status::undetermined) {
        ShowTrace::say(std::string("system audio access: ") + SystemAudioAccess::statusName(status));
        return;
    }
    SystemAudioAccess::askIfNeeded([](bool granted) {
        ShowTrace::say(std::string("system audio access asked: granted=") + yesNo(granted));
        DispatchQueue::main().async([] {
            auto& echo = SpeakerEcho::shared();
            echo.tapFailedAt_ = 0;
            echo.tap_.reset();
            echo.refresh();
        });
    });
}

void SpeakerEcho::tapped(std::span<const float> stereo, double rate) {
    if (stereo.size() < 2) return;
    std::size_t frames = stereo.size() / 2;
    mono_.resize(frames);
    for (std::size_t k = 0; k < frames; ++k) mono_[k] = 0.5f * stereo[2 * k] + 0.5f * stereo[2 * k + 1];
    if (std::fabs(rate - 48000) > 1) {
        auto resampled = resample(mono_, rate, 48000);
        canceller_.pushReference(resampled.data(), static_cast<std::int64_t>(resampled.size()));
    } else {
        canceller_.pushReference(mono_.data(), static_cast<std::int64_t>(frames));
    }
    report();
}

void SpeakerEcho::report() {
    double now = HostClock::nowSeconds();
    if (now - lastReport_ <= 20) return;
    lastReport_ = now;
    auto levels = canceller_.takeLevels();
    char line[320];
    std::snprintf(line, sizeof line,
                  "speaker echo: erle %.1f dB, echo delay ~%.0f ms, mic %.0f -> %.0f dBFS, reference %.0f dBFS, gate "
                  "%.2f (talking %.0f%%, echo %.0f dB under the reference)",
                  canceller_.erleDB(), canceller_.peakDelayMs(), levels.micIn, levels.micOut, levels.reference,
                  levels.gate, levels.talking * 100, -levels.coupling);
    ShowTrace::say(line);
}

bool SpeakerEcho::isOpenSpeaker(const PwNodeInfo& sink) { return sink.isOpenSpeaker(); }

bool SpeakerEcho::outputIsOpenSpeaker(const PipeWireSession& session) {
    std::string name = session.defaultSinkName();
    if (name.empty()) return false;
    auto sink = session.nodeNamed(name);
    if (!sink) return false;
    return isOpenSpeaker(*sink);
}

std::vector<float> SpeakerEcho::resample(std::span<const float> x, double a, double b) {
    if (x.empty() || !(a > 0) || !(b > 0)) return {};
    auto length = static_cast<std::int64_t>(static_cast<double>(x.size()) / (a / b));
    if (length <= 0) return {};
    std::vector<float> out(static_cast<std::size_t>(length));
    const auto last = x.size() - 1;
    for (std::int64_t i = 0; i < length; ++i) {
        double p = static_cast<double>(i) * a / b;
        std::size_t j = std::min(static_cast<std::size_t>(p), last);
        std::size_t k = std::min(j + 1, last);
        out[static_cast<std::size_t>(i)] = x[j] + (x[k] - x[j]) * static_cast<float>(p - static_cast<double>(j));
    }
    return out;
}

} // namespace korvessa
