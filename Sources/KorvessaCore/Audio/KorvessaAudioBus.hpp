#pragma once
// The 23 fixed audio buses every sound of the studio travels on, and one bus's setting.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

class KorvessaAudioBus {
public:
    enum Value : std::uint8_t {
        mic, desktop, media, web, conference, office, game, effects, call,
        camera1, camera2, camera3, camera4, camera5, camera6,
        mic2, mic3, mic4, mic5,
        guest1, guest2, guest3, guest4,
    };
    static constexpr int count = 23;
    // The four guest slots' buses, in slot order.
    static constexpr std::array<Value, 4> guestBuses {guest1, guest2, guest3, guest4};

    constexpr KorvessaAudioBus(Value value = mic) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<KorvessaAudioBus, count> allCases() {
        std::array<KorvessaAudioBus, count> all {};
        for (int i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = KorvessaAudioBus(static_cast<Value>(i));
        return all;
    }
    constexpr int index() const { return static_cast<int>(value_); }
    static constexpr std::optional<KorvessaAudioBus> fromIndex(int index) {
        if (index < 0 || index >= count) return std::nullopt;
        return KorvessaAudioBus(static_cast<Value>(index));
    }
    std::string_view rawValue() const;
    // The bus with exactly this raw value.
    static std::optional<KorvessaAudioBus> fromRawValue(std::string_view raw);

    // The localised name shown in the mixer.
    std::string title() const;
    // A plain English line about where the bus's sound comes from.
    std::string_view tip() const;

    std::optional<int> micOrdinal() const { return ordinal("mic"); }
    std::optional<int> cameraOrdinal() const { return ordinal("camera"); }
    std::optional<int> guestOrdinal() const { return ordinal("guest"); }
    // "cam1" … "cam6" for a camera bus: the slot whose input this bus follows.
    std::optional<std::string> cameraSlotID() const;

    static constexpr std::array<KorvessaAudioBus, 4> extraMics() { return {mic2, mic3, mic4, mic5}; }

    // The number after `prefix` in the raw value, when the raw value has one.
    std::optional<int> ordinal(std::string_view prefix) const;

private:
    Value value_;
};

struct AudioBusControl {
    bool muted = false;
    float volume = 1.0f;  // linear; 0 silence, 1 unity, 2 the most setBus accepts
    float peak = 0.0f;    // latest metered peak, for display only

    bool operator==(const AudioBusControl&) const = default;
};

} // namespace korvessa
