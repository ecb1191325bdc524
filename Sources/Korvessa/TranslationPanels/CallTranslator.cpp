#include "Korvessa/TranslationPanels/CallTranslator.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace korvessa {

namespace devices = VirtualAudioDevices;

namespace {

constexpr std::uint32_t kMaxFrames = 4800;  // 100 ms at 48 kHz bounds one tick
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr const char* kMixedKey = "korvessa.call.mixed";

const char* keyOf(CallDevices::Role role) { return role == CallDevices::Role::input ? "input" : "output"; }

bool isVirtualDevice(const std::string& name) {
    return name == devices::kMicrophoneUid || name == devices::kSpeakerUid;
}

class PipeWireCallDevices final : public CallDevices {
public:
    explicit PipeWireCallDevices(std::shared_ptr<PipeWireSession> session) : session_(std::move(session)) {}
    bool present(const std::string& name) override {
        auto s = session();
        return s && s->nodeNamed(name).has_value();
    }
    std::string currentDefault(Role role) override {
        auto s = session();
        return s ? s->chosenDefaultName(role == Role::output) : std::string();
    }
    void makeDefault(Role role, const std::string& name) override {
        if (auto s = session()) {
            s->setChosenDefault(role == Role::output, name);
            s->roundTrip();
        }
    }
private:
    // Connected on first use, so a launch with nothing to put back opens no connection.
    std::shared_ptr<PipeWireSession> session() {
        if (!session_) {
            if (auto connected = PipeWireSession::connect()) session_ = std::move(*connected);
        }
        if (session_) session_->roundTrip();
        return session_;
    }
    std::shared_ptr<PipeWireSession> session_;
};

std::string stringSetting(const UserDefaults& defaults, const char* key, const char* fallback) {
    auto value = defaults.string(key);
    return value ? *value : fallback;
}

nlohmann::json readSaved(const std::filesystem::path& file) {
    std::string bytes;
    if (!Paths::readFile(file, bytes, 64 * 1024)) return nlohmann::json::object();
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

constexpr const char* kCallSlot = "call";

class SharedCallLanes final : public CallLanes {
public:
    void startFarSide(const std::string& from, const std::string& to) override { GuestTranslator::shared().start(kCallSlot, from, to); }
    void stopFarSide() override { GuestTranslator::shared().stop(kCallSlot); }
    bool takesFarSide(std::span<const float> stereo) override { return GuestTranslator::shared().takes(kCallSlot, stereo); }
    void startUser(const std::string& you, const std::string& them) override {
        HostTranslator& host = HostTranslator::shared();
        host.setHostLanguage(you);
        host.setTarget(kCallSlot, them);
    }
    void stopUser() override { HostTranslator::shared().clear(kCallSlot); }
    CallLaneState farSideState() override {
        const auto s = GuestTranslator::shared().state(kCallSlot);
        return {s.running, s.connected, s.status, s.heard, s.said};
    }
    CallLaneState userState() override {
        const auto s = HostTranslator::shared().state(kCallSlot);
        return {s.active, s.connected, s.status, s.heard, s.said};
    }
    double originalLevel() override { return GuestTranslator::shared().originalLevel(kCallSlot); }
    void setOriginalLevel(double level) override {
        GuestTranslator::shared().setOriginalLevel(kCallSlot, static_cast<float>(level));
    }
};

} // namespace

std::shared_ptr<CallLanes> sharedCallLanes() { return std::make_shared<SharedCallLanes>(); }

std::shared_ptr<CallDevices> pipeWireCallDevices(std::shared_ptr<PipeWireSession> session) {
    return std::make_shared<PipeWireCallDevices>(std::move(session));
}

std::filesystem::path CallTranslator::defaultSavedFile() { return Paths::dataDir() / "CallDefaults.json"; }

CallTranslator::CallTranslator(UserDefaults& defaults, Parts parts)
    : defaults_(defaults), parts_(std::move(parts)), scratch_(kMaxFrames * 2, 0.0f) {
    if (!parts_.drain) parts_.drain = [](float* out, std::uint32_t max) { return KorvessaSpeakerDrain(out, max); };
    if (!parts_.drainReset) parts_.drainReset = [] { KorvessaSpeakerDrainReset(); };
    // Read here and whenever it changes, not for every block of the drain.
    mixed_ = defaults_.boolValue(kMixedKey, false);
    mixedWatch_ = std::make_unique<NotificationObserver>(NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, &defaults_, nullptr, [this](const Notification& n) {
            if (n.userInfo.value("key", std::string()) == kMixedKey) mixed_ = defaults_.boolValue(kMixedKey, false);
        }));
}

CallTranslator::~CallTranslator() {
    mixedWatch_.reset();
    draining_ = false;
    drainWake_.notify();
    if (drain_.joinable()) drain_.join();
}

void CallTranslator::setSound(std::shared_ptr<Sound> sound) { sound_ = std::move(sound); }

bool CallTranslator::routesDefaults() const { return defaults_.boolValue("korvessa.call.route", true); }

bool CallTranslator::speakerPresent() const {
    return parts_.devices && parts_.devices->present(devices::kSpeakerUid);
}

std::string CallTranslator::note() const {
    std::lock_guard guard(noteLock_);
    return note_;
}

void CallTranslator::setNote(std::string note) {
    std::lock_guard guard(noteLock_);
    note_ = std::move(note);
}

void CallTranslator::changed() const {
    onChange();
}

void CallTranslator::start() {
    if (running_) return;
    const std::string from = stringSetting(defaults_, "korvessa.call.from", "en");
    const std::string to = stringSetting(defaults_, "korvessa.call.to", "tr");
    const std::string you = stringSetting(defaults_, "korvessa.call.you", "tr");
    const std::string them = stringSetting(defaults_, "korvessa.call.them", "en");
    std::string refusal;
    if (from == to || you == them)
        refusal = L10n::t("call.same");
    else if (!speakerPresent())
        refusal = L10n::t("call.missing");
    if (!refusal.empty()) {
        setNote(std::move(refusal));
        changed();
        return;
    }
    setNote({});
    running_ = true;
    if (routesDefaults()) route();
    parts_.drainReset();
    if (parts_.lanes) {
        parts_.lanes->startFarSide(from, to);
        parts_.lanes->startUser(you, them);
    }
    draining_ = true;
    drain_ = std::thread([this] { runDrain(); });
    changed();
}

void CallTranslator::route() {
    CallDevices& d = *parts_.devices;
    if (!d.present(devices::kMicrophoneUid) || !d.present(devices::kSpeakerUid)) return;
    // What the virtual devices replace is on disk before anything switches, so a crash in
    // between still leaves the way back.
    nlohmann::json saved = readSaved(parts_.savedDefaultsFile);
    const std::pair<CallDevices::Role, const char*> pairs[] = {{CallDevices::Role::input, devices::kMicrophoneUid},
                                                               {CallDevices::Role::output, devices::kSpeakerUid}};
    for (const auto& [role, ours] : pairs) {
        const std::string current = d.currentDefault(role);
        if (current != ours && !current.empty()) saved[keyOf(role)] = current;
    }
    if (!saved.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parts_.savedDefaultsFile.parent_path(), ec);
        // Without the file there would be no way back after a crash: leave the defaults alone.
        if (!Paths::writeFileAtomically(parts_.savedDefaultsFile, saved.dump())) return;
    }
    for (const auto& [role, ours] : pairs) d.makeDefault(role, ours);
    routed_ = true;
}

void CallTranslator::restoreSavedDefaults() {
    std::error_code ec;
    if (!parts_.devices || !std::filesystem::exists(parts_.savedDefaultsFile, ec)) return;
    nlohmann::json saved = readSaved(parts_.savedDefaultsFile);
    std::filesystem::remove(parts_.savedDefaultsFile, ec);
    for (auto role : {CallDevices::Role::input, CallDevices::Role::output}) {
        auto it = saved.find(keyOf(role));
        if (it == saved.end() || !it->is_string() || it->get<std::string>().empty()) continue;
        const std::string want = it->get<std::string>();
        // A default the user picked meanwhile stays.
        if (!isVirtualDevice(parts_.devices->currentDefault(role))) continue;
        if (parts_.devices->present(want)) parts_.devices->makeDefault(role, want);
    }
}

void CallTranslator::stop() {
    if (!running_) return;
    running_ = false;
    draining_ = false;
    drainWake_.notify();
    drain_.join();  // a drain under way ends before the lanes go
    if (parts_.lanes) {
        parts_.lanes->stopFarSide();
        parts_.lanes->stopUser();
    }
    if (routed_) {
        routed_ = false;
        restoreSavedDefaults();
    }
    changed();
}

void CallTranslator::refresh() {
    if (!running_ || !parts_.lanes) {
        changed();
        return;
    }
    const CallLaneState far = parts_.lanes->farSideState();
    const CallLaneState user = parts_.lanes->userState();
    // A lane that gives up leaves its reason: that ends the whole call translation.
    if (!far.running && !far.status.empty()) {
        setNote(far.status);
        stop();
    } else if (!user.running && !user.status.empty()) {
        setNote(user.status);
        stop();
    } else {
        changed();
    }
}

void CallTranslator::runDrain() {
    ::pthread_setname_np(::pthread_self(), std::string(Sound::thread).substr(0, 15).c_str());
    auto next = std::chrono::steady_clock::now();
    while (draining_.load(std::memory_order_acquire)) {
        pump();
        const auto now = std::chrono::steady_clock::now();
        next += kTick;
        if (next <= now) next = now + kTick;  // the ring keeps what a late tick drains
        drainWake_.waitUntil(next);
    }
}

void CallTranslator::pump() {
    const std::uint32_t frames = parts_.drain(scratch_.data(), kMaxFrames);
    if (frames == 0) return;
    const std::span<const float> block(scratch_.data(), static_cast<std::size_t>(frames) * 2);
    if (parts_.lanes && parts_.lanes->takesFarSide(block)) return;
    if (sound_) sound_->play(block);
}

struct CallIntoShow::Feed {
    std::unique_ptr<AudioDesk::ProgramFeed> feed;
};

CallIntoShow::CallIntoShow(AudioDesk& desk, const CallTranslator& translator)
    : translator_(translator), feed_(std::make_unique<Feed>(Feed {desk.programFeed(KorvessaAudioBus::call)})) {}

CallIntoShow::~CallIntoShow() = default;

void CallIntoShow::push(std::span<const float> stereo) {
    if (translator_.mixedIntoShow()) feed_->feed->push(stereo);
}

void keepCallOutOfVirtualMicrophone(AudioDesk& desk, bool running) {
    desk.setDeviceMinus(running ? std::optional<KorvessaAudioBus>(KorvessaAudioBus::call) : std::nullopt);
}

} // namespace korvessa
