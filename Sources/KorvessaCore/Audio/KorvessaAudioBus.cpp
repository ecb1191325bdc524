#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <charconv>

namespace korvessa {

namespace {

constexpr std::array<std::string_view, KorvessaAudioBus::count> rawValues {
    "mic", "desktop", "media", "web", "conference", "office", "game", "effects", "call",
    "camera1", "camera2", "camera3", "camera4", "camera5", "camera6",
    "mic2", "mic3", "mic4", "mic5",
    "guest1", "guest2", "guest3", "guest4",
};

} // namespace

std::string_view KorvessaAudioBus::rawValue() const {
    return rawValues[static_cast<std::size_t>(value_)];
}

std::optional<KorvessaAudioBus> KorvessaAudioBus::fromRawValue(std::string_view raw) {
    for (int i = 0; i < count; ++i)
        if (rawValues[static_cast<std::size_t>(i)] == raw) return KorvessaAudioBus(static_cast<Value>(i));
    return std::nullopt;
}

std::optional<int> KorvessaAudioBus::ordinal(std::string_view prefix) const {
    std::string_view raw = rawValue();
    if (raw.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = raw.substr(prefix.size());
    if (rest.empty()) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

std::optional<std::string> KorvessaAudioBus::cameraSlotID() const {
    auto n = cameraOrdinal();
    if (!n) return std::nullopt;
    return "cam" + std::to_string(*n);
}

std::string KorvessaAudioBus::title() const {
    if (auto n = cameraOrdinal()) return L10n::t("source.camera.n", *n);
    if (auto n = micOrdinal()) return L10n::t("mixer.bus.mic.n", *n);
    if (auto n = guestOrdinal()) return L10n::t("source.guest.n", *n);
    return L10n::t("mixer.bus." + std::string(rawValue()));
}

std::string_view KorvessaAudioBus::tip() const {
    switch (value_) {
    case mic: return "Selected microphone (built-in, Wave XLR, …)";
    case desktop: return "What you hear: the sound of the default output, captured from its monitor";
    case media: return "Media deck — local files and YouTube in Media";
    case web: return "Web browser pages inside Korvessa";
    case conference: return "Conference deck pages inside Korvessa";
    case office: return "PowerPoint / Office stage audio";
    case game: return "Sound of the apps captured in a screen slot";
    case effects: return "Sound effects from the Soundboard window";
    case call: return "The other side of a call in another app, from Korvessa Virtual Speaker";
    case camera1: case camera2: case camera3: case camera4: case camera5: case camera6:
        return "Sound from this camera's microphone or capture-card input. Pick the input in the list.";
    case mic2: case mic3: case mic4: case mic5:
        return "Another microphone, mixed into the virtual microphone and the recording. Pick the input in the list.";
    case guest1: case guest2: case guest3: case guest4:
        return "A remote guest's voice, from the Guest tab.";
    }
    return {};
}

} // namespace korvessa
