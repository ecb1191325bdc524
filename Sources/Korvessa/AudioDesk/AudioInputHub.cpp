/*
 * Keeps at most one open PipeWire capture per bus and passes its sound on as stereo. A sync stops
 * the buses no longer listed and opens the saved device of the others; each block then goes from
 * the capture's callback to the listener, which for DeskLiveInputs is the desk's live input.
 * Choices are stored apart from the captures, so saving one changes no running stream until `use`
 * or `sync` is called.
 */
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Platform/PipeWire/PumpedCapture.hpp"
#include "Platform/PipeWire/AudioProcessTap.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"

#include "Platform/UserDefaults.hpp"

#include <QString>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace korvessa {

namespace {

std::string inputKey(KorvessaAudioBus bus) { return "korvessa.mix." + std::string(bus.rawValue()) + ".input"; }

const std::set<std::string> stopWords {"camera", "cam", "video", "usb", "audio", "microphone", "mic",
                                       "input", "webcam", "hd", "uvc", "device", "the"};

// The distinct lower-case words that can tell devices apart: "Studio Cam X2 (USB)" gives "studio"
// and "x2". Single characters and stop words are dropped.
std::set<std::string> tokens(const std::string& text) {
    std::set<std::string> out;
    QString lower = QString::fromStdString(text).toLower();
    QString piece;
    auto flush = [&] {
        std::string t = piece.toStdString();
        if (piece.size() >= 2 && !stopWords.count(t)) out.insert(t);
        piece.clear();
    };
    for (QChar c : lower) {
        if (c.isLetterOrNumber())
            piece += c;
        else
            flush();
    }
    // The last word has no separator after it to flush it.
    flush();
    return out;
}

} // namespace

AudioInputHub::AudioInputHub(std::function<std::shared_ptr<PipeWireSession>()> session, std::shared_ptr<Listener> listener)
    : session_(std::move(session)), listener_(std::move(listener)) {}

// A capture's stream stops and leaves the pump before it goes, so no block reaches the
// listener after this.
AudioInputHub::~AudioInputHub() { captures_.clear(); }

void DeskLiveInputs::heard(KorvessaAudioBus bus, std::span<const float> stereo, double rate) { desk_->ingestLive(stereo, rate, bus); }

std::optional<std::string> AudioInputHub::capturedUID(KorvessaAudioBus bus) const {
    auto it = captures_.find(bus);
    if (it == captures_.end()) return std::nullopt;
    return it->second.uid;
}

// An empty uid means no input. The old capture is stopped before the new device is looked up, so
// if that device is absent or fails to open, the bus is left without one.
void AudioInputHub::use(KorvessaAudioBus bus, const std::string& uid) {
    if (uid.empty()) {
        stop(bus);
        return;
    }
    // Lets sync run repeatedly without interrupting a capture that already has the right device.
    if (auto it = captures_.find(bus); it != captures_.end() && it->second.uid == uid) return;
    stop(bus);
    auto session = session_ ? session_() : nullptr;
    if (!session || !session->nodeNamed(uid)) return;
    PipeWireStream::Options options;
    options.nodeName = "korvessa.input." + std::string(bus.rawValue());
    options.description = "Korvessa " + bus.title();
    options.target = uid;
    options.dontReconnect = true;
    options.rate = 0;  // the device's own rate; the desk's live queue converts
    // The callback holds a plain pointer. The hub owns the listener, and its destructor ends the
    // captures first.
    Listener* const listener = listener_.get();
    std::vector<float> scratch;
    auto stream = PumpedCapture::open(
        session->host(), options,
        [listener, bus, scratch](std::span<const float> samples, std::uint32_t, PipeWireStream::Format format) mutable {
            if (!listener || samples.size() < 2) return;
            if (format.channels == 2) {
                listener->heard(bus, samples, format.rate);
            } else {
                // `scratch` belongs to this callback's closure, so captures of different buses
                // don't share it.
                AudioProcessTap::toStereo(samples, format.channels, scratch);
                if (scratch.size() >= 2) listener->heard(bus, scratch, format.rate);
            }
        });
    if (!stream) return;
    captures_[bus] = Capture {uid, std::move(*stream)};
}

void AudioInputHub::stop(KorvessaAudioBus bus) {
    auto it = captures_.find(bus);
    if (it == captures_.end()) return;
    // Erased before the callback, so onStopped already finds no capture on the bus. It is also
    // called when `use` changes devices.
    captures_.erase(it);
    onStopped(bus);
}

void AudioInputHub::sync(const std::vector<KorvessaAudioBus>& buses) {
    // Collected first, because stop erases from the map this loop walks.
    std::vector<KorvessaAudioBus> gone;
    for (const auto& [bus, capture] : captures_)
        if (std::find(buses.begin(), buses.end(), bus) == buses.end()) gone.push_back(bus);
    for (auto bus : gone) stop(bus);
    // A listed bus with nothing saved is stopped. A device that was absent before is tried again
    // at each sync.
    for (auto bus : buses) use(bus, saved(bus).value_or(""));
}

void AudioInputHub::stopAll() {
    std::vector<KorvessaAudioBus> all;
    for (const auto& [bus, capture] : captures_) all.push_back(bus);
    for (auto bus : all) stop(bus);
}

std::vector<AudioInputChoice> AudioInputHub::available(const PipeWireSession& session) {
    std::vector<AudioInputChoice> choices;
    std::set<std::string> seen;
    for (const auto& node : session.nodes()) {
        if (!node.isSource()) continue;
        // The desk's own devices are left out here and by description below, so they aren't
        // offered as inputs.
        if (AudioDesk::isStudioDevice(node.name)) continue;
        if (QString::fromStdString(node.description).contains("Korvessa", Qt::CaseInsensitive)) continue;
        // Of several nodes with one name, the first is kept.
        if (!seen.insert(node.name).second) continue;
        choices.push_back({node.name, node.description});
    }
    std::stable_sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(QString::fromStdString(a.name).toLower(), QString::fromStdString(b.name).toLower()) < 0;
    });
    return choices;
}

void AudioInputHub::save(const std::string& uid, KorvessaAudioBus bus) {
    // An empty uid removes the setting.
    if (uid.empty())
        UserDefaults::standard().remove(inputKey(bus));
    else
        UserDefaults::standard().set(inputKey(bus), uid);
}

std::optional<std::string> AudioInputHub::saved(KorvessaAudioBus bus) {
    return UserDefaults::standard().string(inputKey(bus));
}

// Picks the input sharing the most words with the camera's name. For "Studio Cam X2", "X2
// Microphone" scores 1 and "Studio X2 Audio" 2, so the latter wins. A name made only of stop
// words, such as "USB Camera", gives no suggestion.
std::optional<std::string> AudioInputHub::suggestion(const std::string& cameraName, const std::vector<AudioInputChoice>& choices) {
    auto camera = tokens(cameraName);
    if (camera.empty()) return std::nullopt;
    const AudioInputChoice* best = nullptr;
    std::size_t bestCount = 0;
    for (const auto& choice : choices) {
        std::size_t shared = 0;
        for (const auto& t : tokens(choice.name)) shared += camera.count(t);
        // Strictly more: a tie keeps the earlier choice, and no shared word leaves `best` null.
        if (shared > bestCount) {
            bestCount = shared;
            best = &choice;
        }
    }
    if (!best) return std::nullopt;
    return best->uid;
}

} // namespace korvessa
