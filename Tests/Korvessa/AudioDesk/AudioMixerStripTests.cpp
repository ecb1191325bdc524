// The mixer panel: its rows, the fader law and decibel text as shown, the operator's edits,
// the input pickers, guests and peaks.

#include "PanelTestSupport.hpp"

#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/MeterMath.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;
using Bus = KorvessaAudioBus;

namespace {

struct Edit {
    Bus bus;
    AudioBusControl control;
};

std::vector<Bus> shownRows(const AudioMixerStrip& strip) {
    std::vector<Bus> out;
    for (auto [bus, row] : strip.rows())
        if (row->isVisibleTo(&strip)) out.push_back(bus);
    return out;
}

std::vector<std::string> items(const QComboBox& menu) {
    std::vector<std::string> out;
    for (int i = 0; i < menu.count(); ++i) out.push_back(menu.itemText(i).toStdString());
    return out;
}

} // namespace

TEST(AudioMixerStrip, OneRowPerBusInBusOrderWithPickersOnlyForInputs) {
    test::ensureApplication();
    AudioMixerStrip strip;
    ASSERT_EQ(strip.rows().size(), 23u);
    for (int i = 0; i < Bus::count; ++i) {
        const Bus bus = *Bus::fromIndex(i);
        auto* row = strip.channel(bus);
        EXPECT_EQ(strip.layout()->itemAt(i)->widget(), row) << bus.rawValue();
        EXPECT_EQ(row->sourceMenu() != nullptr, bus.cameraOrdinal() || bus.micOrdinal()) << bus.rawValue();
        EXPECT_EQ(row->findChild<QLabel*>("mixerTitle")->text().toStdString(), bus.title());
        // Until the first apply the fader stands at 0 while the label reads unity.
        EXPECT_EQ(row->faderPosition(), 0);
        EXPECT_EQ(row->valueLabel()->text(), "0.0 dB");
    }
    EXPECT_EQ(strip.channel(Bus::camera3)->sourceMenu()->toolTip().toStdString().rfind("Audio input for this row", 0), 0u);
    const std::vector<Bus> programRows {Bus::mic,        Bus::desktop, Bus::media,   Bus::web, Bus::conference,
                                        Bus::office,     Bus::game,    Bus::effects, Bus::call};
    EXPECT_EQ(shownRows(strip), programRows);
}

TEST(AudioMixerStrip, ApplyShowsTheVolumeOnTheFaderLawAndInDecibels) {
    test::ensureApplication();
    AudioMixerStrip strip;
    int edits = 0;
    const Connection changeLink = strip.onChange.connect([&](Bus, const AudioBusControl&) { ++edits; });
    struct Case {
        float volume;
        const char* text;
        double position;
    };
    const Case cases[] = {
        {1.0f, "0.0 dB", 1.0},
        {2.0f, "+6.0 dB", MeterMath::faderMax()},
        {0.0f, "-inf dB", 0.0},
        {0.5f, "-6.0 dB", std::cbrt(0.5)},
        {1.004f, "0.0 dB", std::cbrt(1.004)},
        {5.0f, "+14.0 dB", MeterMath::faderMax()},  // a stored volume beyond the fader's reach
    };
    for (const auto& c : cases) {
        strip.apply({{Bus::media, AudioBusControl{true, c.volume, 0}}});
        auto* row = strip.channel(Bus::media);
        EXPECT_EQ(row->valueLabel()->text().toStdString(), c.text) << c.volume;
        EXPECT_NEAR(row->faderPosition(), c.position, 1e-4) << c.volume;
        EXPECT_TRUE(row->muteButton()->isChecked());
        EXPECT_EQ(row->control().volume, c.volume);
    }
    EXPECT_EQ(edits, 0) << "showing a setting is not an edit";

    // A bus missing from the map keeps what it showed.
    strip.apply({{Bus::web, AudioBusControl{false, 0.5f, 0}}});
    strip.apply({{Bus::media, AudioBusControl{}}});
    EXPECT_EQ(strip.channel(Bus::web)->valueLabel()->text(), "-6.0 dB");
    EXPECT_EQ(strip.channel(Bus::web)->control().volume, 0.5f);
}

TEST(AudioMixerStrip, FaderAndMuteEditsReachTheOwner) {
    test::ensureApplication();
    AudioMixerStrip strip;
    std::vector<Edit> edits;
    const Connection changeLink = strip.onChange.connect([&](Bus bus, const AudioBusControl& control) { edits.push_back({bus, control}); });
    strip.show();
    QApplication::processEvents();
    auto* row = strip.channel(Bus::office);
    strip.apply({{Bus::office, AudioBusControl{false, 1.0f, 0.4f}}});

    row->setFaderPosition(0.5);  // as the slider reports a drag
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].bus, Bus::office);
    EXPECT_NEAR(edits[0].control.volume, 0.125, 1e-4);
    EXPECT_FALSE(edits[0].control.muted);
    EXPECT_EQ(edits[0].control.peak, 0.4f) << "the peak rides along untouched";
    EXPECT_EQ(row->valueLabel()->text(), "-18.1 dB");

    QTest::mouseClick(row->muteButton(), Qt::LeftButton);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_TRUE(edits[1].control.muted);
    EXPECT_NEAR(edits[1].control.volume, 0.125, 1e-4);

    // A loaded volume of 5.0: the next fader move brings it back within 0 … 2.
    strip.apply({{Bus::office, AudioBusControl{false, 5.0f, 0}}});
    QTest::keyClick(row->slider(), Qt::Key_Left);
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_LE(edits[2].control.volume, 2.0f);
    EXPECT_GT(edits[2].control.volume, 1.9f);
}

TEST(AudioMixerStrip, PickersListTheInputsAndReportThePick) {
    test::ensureApplication();
    AudioMixerStrip strip;
    std::vector<std::pair<Bus, std::string>> picks;
    const Connection pickSourceLink = strip.onPickSource.connect([&](Bus bus, const std::string& uid) { picks.emplace_back(bus, uid); });
    strip.setGuests({Bus::guest1});
    const std::vector<AudioInputChoice> choices {{"uid-a", "USB Audio"}, {"uid-b", "Studio Cam Audio"}};
    strip.setSources({
        {Bus::camera1, "gone-uid", std::string("uid-b"), choices},  // stored input no longer listed
        {Bus::mic2, "uid-b", std::nullopt, choices},
    });
    auto shown = shownRows(strip);
    EXPECT_NE(std::find(shown.begin(), shown.end(), Bus::camera1), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), Bus::mic2), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), Bus::camera2), shown.end());

    QComboBox* camera = strip.channel(Bus::camera1)->sourceMenu();
    EXPECT_EQ(items(*camera), (std::vector<std::string>{"No audio", "USB Audio", "Studio Cam Audio ★"}));
    EXPECT_EQ(camera->currentIndex(), 0) << "the suggestion is marked, not chosen";
    QComboBox* mic = strip.channel(Bus::mic2)->sourceMenu();
    EXPECT_EQ(mic->currentText(), "Studio Cam Audio");
    EXPECT_TRUE(picks.empty()) << "filling a picker is not a pick";

    strip.show();
    QApplication::processEvents();
    QTest::keyClick(camera, Qt::Key_Down);
    QTest::keyClick(mic, Qt::Key_Home);
    EXPECT_EQ(picks, (std::vector<std::pair<Bus, std::string>>{{Bus::camera1, "uid-a"}, {Bus::mic2, ""}}));

    // No rows: every input row goes; the program and guest rows stay as they were.
    strip.setSources({});
    shown = shownRows(strip);
    std::vector<Bus> expected {Bus::mic,    Bus::desktop, Bus::media, Bus::web,   Bus::conference,
                               Bus::office, Bus::game,    Bus::effects, Bus::call, Bus::guest1};
    EXPECT_EQ(shown, expected);

    strip.setGuests({Bus::guest2});
    shown = shownRows(strip);
    expected.back() = Bus::guest2;
    EXPECT_EQ(shown, expected);
}

TEST(AudioMixerStrip, PeaksReachEachRowsMeter) {
    test::ensureApplication();
    AudioMixerStrip strip;
    strip.show();
    QApplication::processEvents();
    strip.setPeaks({{Bus::mic, 0.5f}, {Bus::game, 1.0f}});
    EXPECT_FLOAT_EQ(strip.channel(Bus::mic)->meter()->displayLinear(), 0.5f);
    EXPECT_FLOAT_EQ(strip.channel(Bus::game)->control().peak, 1.0f);
    EXPECT_GT(strip.channel(Bus::game)->meter()->barRect().width(), 100);
    strip.setPeaks({});  // a bus without a peak counts as silent, and falls back gently
    EXPECT_FLOAT_EQ(strip.channel(Bus::game)->meter()->displayLinear(), 0.78f);
    EXPECT_EQ(strip.channel(Bus::game)->control().peak, 0.0f);
}

// The mixer in German, as a new user sees it: the rows' decibel texts take the decimal comma,
// before any setting arrives, for stored settings and for the operator's own fader moves.
TEST(AudioMixerStrip, DecibelsFollowTheStudiosLanguage) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::de);
    {
        AudioMixerStrip strip;
        auto* row = strip.channel(Bus::media);
        EXPECT_EQ(row->valueLabel()->text().toStdString(), "0,0 dB");
        strip.apply({{Bus::media, AudioBusControl{false, 2.0f, 0}}});
        EXPECT_EQ(row->valueLabel()->text().toStdString(), "+6,0 dB");
        strip.apply({{Bus::media, AudioBusControl{false, 0.125f, 0}}});
        EXPECT_EQ(row->valueLabel()->text().toStdString(), "-18,1 dB");
        auto* slider = row->findChild<QSlider*>();
        ASSERT_TRUE(slider);
        slider->setValue(slider->minimum() + (slider->maximum() - slider->minimum()) / 2);
        const std::string moved = row->valueLabel()->text().toStdString();
        EXPECT_NE(moved.find(','), std::string::npos) << moved;
        EXPECT_EQ(moved.find('.'), std::string::npos) << moved;
    }
    AppLanguage::setCurrent(AppLanguage::en);
}
