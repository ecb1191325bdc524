#include "KorvessaCore/Audio/KorvessaAudioBus.hpp"

#include <gtest/gtest.h>

using korvessa::KorvessaAudioBus;

TEST(AudioBus, RawValuesMatchExactlyAndIndexInOrder) {
    auto all = KorvessaAudioBus::allCases();
    ASSERT_EQ(all.size(), 23u);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(all[static_cast<std::size_t>(i)].index(), i);
        EXPECT_EQ(KorvessaAudioBus::fromRawValue(all[static_cast<std::size_t>(i)].rawValue()), all[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(KorvessaAudioBus(KorvessaAudioBus::effects).rawValue(), "effects");
    EXPECT_EQ(KorvessaAudioBus(KorvessaAudioBus::guest4).index(), 22);
    for (const char* raw : {"mic1", "camera7", "Mic", "", "guest"}) EXPECT_FALSE(KorvessaAudioBus::fromRawValue(raw)) << raw;
}

TEST(AudioBus, OrdinalsAndCameraSlots) {
    struct Case {
        KorvessaAudioBus bus;
        std::optional<int> mic, camera, guest;
        std::optional<std::string> slot;
    };
    const Case cases[] = {
        {KorvessaAudioBus::mic, {}, {}, {}, {}},
        {KorvessaAudioBus::mic2, 2, {}, {}, {}},
        {KorvessaAudioBus::mic5, 5, {}, {}, {}},
        {KorvessaAudioBus::camera3, {}, 3, {}, "cam3"},
        {KorvessaAudioBus::guest1, {}, {}, 1, {}},
        {KorvessaAudioBus::guest4, {}, {}, 4, {}},
        {KorvessaAudioBus::media, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bus.micOrdinal(), c.mic) << c.bus.rawValue();
        EXPECT_EQ(c.bus.cameraOrdinal(), c.camera) << c.bus.rawValue();
        EXPECT_EQ(c.bus.guestOrdinal(), c.guest) << c.bus.rawValue();
        EXPECT_EQ(c.bus.cameraSlotID(), c.slot) << c.bus.rawValue();
    }
}

TEST(AudioBus, EnglishTitles) {
    EXPECT_EQ(KorvessaAudioBus(KorvessaAudioBus::effects).title(), "Soundboard");
    EXPECT_EQ(KorvessaAudioBus(KorvessaAudioBus::camera2).title(), "Camera 2");
    EXPECT_EQ(KorvessaAudioBus(KorvessaAudioBus::mic5).title(), "Mic 5");
    EXPECT_EQ(KorvessaAudioBus(KorvessaAudioBus::guest3).title(), "Guest 3");
    EXPECT_EQ(KorvessaAudioBus(KorvessaAudioBus::mic).title(), "Mic");
}
