// Audio source rows, mute badges on the slot monitors, media audibility and the audio
// settings handlers.

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/AudioSourceWiring.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"

#include "CaptureTestSupport.hpp"
#include "TestScreenSystem.hpp"
#include "FakeCameraBackend.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/AudioDesk/ProgramMuteOverlay.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <QCoreApplication>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace korvessa;
using test::fakeDevice;

namespace {

std::string input(KorvessaAudioBus bus) { return AudioInputHub::saved(bus).value_or(""); }
void store(KorvessaAudioBus bus, const std::string& uid) { AudioInputHub::save(uid, bus); }

std::vector<std::string> uids(const std::vector<AudioInputChoice>& choices) {
    std::vector<std::string> list;
    for (const auto& choice : choices) list.push_back(choice.uid);
    return list;
}

class AudioWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        test::clearDefaults();
        backend = std::make_shared<test::FakeCameraBackend>();
        backend->setDevices({fakeDevice("c920", "HD Pro Webcam C920", true, {{1920, 1080}}, MediaSubtype::yuyv),
                             fakeDevice("brio", "Logi Brio", true, {{1920, 1080}}, MediaSubtype::yuyv)});
        desk = AudioDesk::make();
        cameras = std::make_unique<CameraSlots>(backend);
        auto system = std::make_unique<test::TestScreenSystem>();
        system->listDisplays = [] { return std::vector<XDisplay> {{1, "DP-1", {0, 0, 1920, 1080}, true}}; };
        system->listApps = [] { return std::vector<GameWindows::App> {{"game", "Game", QIcon()}}; };
        system->feed = [] { return std::make_unique<ScreenFeed>(":65000"); };
        screens = std::make_unique<ScreenSlots>(std::move(system));
        wiring = std::make_unique<AudioSourceWiring>(desk, *cameras, *screens, hub);
        wiring->setInputs(&inputs);
        rowsLink = wiring->hooks.fillExtraMicMenus.connect([this](const std::vector<AudioSourceRow>& rows) { filled = rows; });
        cameraStrip = new SlotGrid;
        screenStrip = new SlotGrid;
        cameras->ensureSlots();
        screens->ensureSlots();
        cameras->setStrip(cameraStrip, nullptr);
        screens->setStrip(screenStrip, nullptr);
        cameras->rebuildPanes();
        screens->rebuildPanes();
    }
    void TearDown() override {
        wiring.reset();
        cameras.reset();
        screens.reset();
        hub.reset();
        delete cameraStrip;
        delete screenStrip;
        DispatchQueue::main().drain();
    }
    const AudioSourceRow* row(KorvessaAudioBus bus) {
        for (const auto& r : wiring->rows())
            if (r.bus == bus) return &r;
        return nullptr;
    }
    std::vector<KorvessaAudioBus> buses() {
        std::vector<KorvessaAudioBus> list;
        for (const auto& r : wiring->rows()) list.push_back(r.bus);
        return list;
    }

    // Four inputs; the built-in microphone is the main one.
    struct Inputs final : AudioSourceWiring::Inputs {
        std::vector<AudioInputChoice> availableInputs() const override {
            return {{"main-mic", "Built-in Microphone"}, {"usb-a", "USB Audio"}, {"c920-mic", "HD Pro Webcam C920 Analog"},
                    {"desk-mic", "Desk Microphone"}};
        }
        std::string mainMicUID() const override { return "main-mic"; }
    } inputs;
    std::shared_ptr<test::FakeCameraBackend> backend;
    std::shared_ptr<AudioDesk> desk;
    std::unique_ptr<CameraSlots> cameras;
    std::unique_ptr<ScreenSlots> screens;
    std::unique_ptr<AudioInputHub> hub;
    std::unique_ptr<AudioSourceWiring> wiring;
    SlotGrid* cameraStrip = nullptr;
    SlotGrid* screenStrip = nullptr;
    std::vector<AudioSourceRow> filled;
    Connection rowsLink;
};

using B = KorvessaAudioBus;

} // namespace

TEST(AudioSourceRules, CameraBusesAndExtraMicrophoneRows) {
    const std::pair<const char*, std::optional<KorvessaAudioBus>> buses[] = {
        {"cam1", B::camera1}, {"cam", B::camera1}, {"camX", B::camera1}, {"video3", B::camera1},
        {"cam3", B::camera3}, {"cam6", B::camera6}, {"cam7", std::nullopt},
    };
    for (const auto& [id, bus] : buses) EXPECT_EQ(AudioSourceWiring::cameraBus(id), bus) << id;

    const std::pair<std::map<KorvessaAudioBus, std::string>, int> rows[] = {
        {{}, 1}, {{{B::mic2, "a"}}, 2}, {{{B::mic3, "a"}}, 3}, {{{B::mic4, "a"}}, 4},
        {{{B::mic5, "a"}}, 4}, {{{B::mic2, ""}, {B::mic3, ""}}, 1},
    };
    for (const auto& [stored, count] : rows) EXPECT_EQ(AudioSourceWiring::extraMicRows(stored), count);
}

TEST_F(AudioWiringTest, SourceRowsFollowTheStoredInputs) {
    cameras->addSlot();
    cameras->addSlot();
    cameras->remove("cam2");
    ASSERT_EQ(cameras->order(), (std::vector<std::string> {"cam1", "cam3"}));

    struct Case {
        const char* name;
        std::map<KorvessaAudioBus, std::string> stored;
        std::vector<KorvessaAudioBus> buses;
        std::set<KorvessaAudioBus> sourceBuses;
    };
    const Case cases[] = {
        {"no extra microphone", {}, {B::camera1, B::camera3, B::mic2}, {B::camera1, B::camera3}},
        {"only mic4", {{B::mic4, "desk-mic"}}, {B::camera1, B::camera3, B::mic2, B::mic3, B::mic4, B::mic5},
         {B::camera1, B::camera3, B::mic4}},
        {"mic3 names the main microphone", {{B::mic3, "main-mic"}}, {B::camera1, B::camera3, B::mic2},
         {B::camera1, B::camera3}},
        {"mic2 set", {{B::mic2, "usb-a"}}, {B::camera1, B::camera3, B::mic2, B::mic3},
         {B::camera1, B::camera3, B::mic2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (KorvessaAudioBus bus : KorvessaAudioBus::extraMics()) store(bus, "");
        for (const auto& [bus, uid] : c.stored) store(bus, uid);
        wiring->refreshAudioSources();
        EXPECT_EQ(buses(), c.buses);
        EXPECT_EQ(wiring->sourceBuses(), c.sourceBuses);
        EXPECT_EQ(filled, wiring->rows());
        for (const auto& r : wiring->rows()) {
            const auto offered = uids(r.choices);
            EXPECT_EQ(std::count(offered.begin(), offered.end(), "main-mic"), 0) << r.bus.rawValue();
        }
    }
    // The main microphone stored as an extra one is cleared.
    EXPECT_EQ(input(B::mic3), "");

    // An input chosen for mic2 is offered to mic2 only.
    EXPECT_EQ(uids(row(B::mic2)->choices), (std::vector<std::string> {"usb-a", "c920-mic", "desk-mic"}));
    EXPECT_EQ(row(B::mic2)->selected, "usb-a");
    EXPECT_EQ(uids(row(B::mic3)->choices), (std::vector<std::string> {"c920-mic", "desk-mic"}));
    EXPECT_EQ(uids(row(B::camera3)->choices), (std::vector<std::string> {"c920-mic", "desk-mic"}));

    // A camera row suggests the input named like its camera; microphone rows suggest nothing.
    ASSERT_EQ(cameras->controller("cam1")->deviceID(), "c920");
    EXPECT_EQ(row(B::camera1)->suggested, "c920-mic");
    EXPECT_FALSE(row(B::mic2)->suggested);

    // The mixer panel gets the rows: mic2's picker offers its own input.
    AudioMixerStrip strip;
    wiring->mixerPanelStrip = &strip;
    wiring->refreshAudioSources();
    QComboBox* picker = strip.channel(B::mic2)->sourceMenu();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("usb-a"));
}

TEST_F(AudioWiringTest, MuteBadgesSitOnTheSlotMonitors) {
    cameras->addSlot();
    screens->addSlot();  // the display is taken: it follows the running application
    ASSERT_EQ(screens->feed("scr2")->appKey(), "game");

    wiring->refreshMuteOverlays(B::mic);
    auto mic = wiring->overlays(B::mic);
    ASSERT_EQ(mic.size(), 2u);
    EXPECT_EQ(mic[0]->parentWidget(), &cameras->controller("cam1")->monitor());
    EXPECT_EQ(mic[1]->parentWidget(), &cameras->controller("cam2")->monitor());

    wiring->refreshMuteOverlays(B::game);
    ASSERT_EQ(wiring->overlays(B::desktop).size(), 1u);
    ASSERT_EQ(wiring->overlays(B::game).size(), 1u);
    EXPECT_EQ(wiring->overlays(B::desktop)[0]->parentWidget(), &screens->feed("scr1")->monitor());
    EXPECT_EQ(wiring->overlays(B::game)[0]->parentWidget(), &screens->feed("scr2")->monitor());
    wiring->refreshMuteOverlays(B::desktop);
    EXPECT_EQ(wiring->overlays(B::desktop).size() + wiring->overlays(B::game).size(), 2u);

    // No badge lies over its pane's look or remove button (it sat on the look button).
    for (SlotGrid* strip : {cameraStrip, screenStrip}) {
        strip->resize(900, 420);
        strip->show();
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    DispatchQueue::main().drain();
    std::vector<ProgramMuteOverlay*> badges = wiring->overlays(B::mic);
    for (B bus : {B::desktop, B::game})
        for (ProgramMuteOverlay* overlay : wiring->overlays(bus)) badges.push_back(overlay);
    ASSERT_EQ(badges.size(), 4u);
    int corner = 0;
    for (ProgramMuteOverlay* badge : badges) {
        QWidget* pane = badge->parentWidget();
        while (pane && pane->parentWidget() != cameraStrip && pane->parentWidget() != screenStrip) pane = pane->parentWidget();
        ASSERT_TRUE(pane);
        const QRect badgeRect(badge->mapTo(pane, QPoint(0, 0)), badge->size());
        for (QToolButton* button : pane->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            if (!button->isVisible() || button->geometry().top() < 36) continue;  // the control row
            ++corner;
            EXPECT_FALSE(button->geometry().intersects(badgeRect))
                << button->toolTip().toStdString() << " under the badge of " << badge->bus().title();
        }
    }
    EXPECT_GE(corner, 2) << "the camera panes' look buttons were not found";

    // A click on a badge mutes its bus; the states follow the desk.
    wiring->overlays(B::game)[0]->onToggle(B::game);
    EXPECT_TRUE(desk->busControls()[B::game].muted);
    EXPECT_TRUE(wiring->overlays(B::game)[0]->isMuted());
    desk->setBus(B::mic, true, std::nullopt);
    wiring->refreshMuteOverlayStates();
    for (ProgramMuteOverlay* overlay : wiring->overlays(B::mic)) EXPECT_TRUE(overlay->isMuted());

    wiring->syncGameAudio();  // nothing to observe beyond not failing without a running desk
    EXPECT_EQ(screens->capturedApps(), (std::set<std::string> {"game"}));
}

TEST_F(AudioWiringTest, OnlyTheShownOrOnAirMediaPlayerIsAudible) {
    int sessions[3];
    std::map<const void*, std::vector<float>> volumes, taps;
    std::vector<MediaAudioSession> list;
    for (int& s : sessions) list.push_back({&s});
    int active = 7;
    const void* air = nullptr;
    int stages = 0;
    // Only the second session's sound is tapped.
    struct Tabs final : MediaAudibility {
        Tabs(std::vector<MediaAudioSession>& list, int& active, const void*& air, std::map<const void*, std::vector<float>>& volumes,
             std::map<const void*, std::vector<float>>& taps, const void* tapped)
            : list(list), active(active), air(air), volumes(volumes), taps(taps), tapped(tapped) {}
        std::vector<MediaAudioSession> sessions() const override { return list; }
        int activeTab() const override { return active; }
        const void* airSession() const override { return air; }
        void setVolume(const void* identity, float volume) const override {
            volumes[identity].push_back(volume);
            if (identity == tapped) taps[identity].push_back(volume);
        }
        std::vector<MediaAudioSession>& list;
        int& active;
        const void*& air;
        std::map<const void*, std::vector<float>>& volumes;
        std::map<const void*, std::vector<float>>& taps;
        const void* tapped;
    };
    const auto tabs = std::make_shared<Tabs>(list, active, air, volumes, taps, &sessions[1]);
    wiring->setMedia(tabs);
    Connection stage = wiring->hooks.showLiveMediaStage.connect([&] { ++stages; });

    wiring->refreshMediaAudibility();  // beyond the list: the last tab
    EXPECT_EQ(volumes[&sessions[0]], (std::vector<float> {0}));
    EXPECT_EQ(volumes[&sessions[2]], (std::vector<float> {1}));
    EXPECT_EQ(taps[&sessions[1]], (std::vector<float> {0}));
    wiring->refreshMediaAudibility();  // nothing changed: no volume is set again
    EXPECT_EQ(volumes[&sessions[2]].size(), 1u);

    active = -3;  // before the list: the first tab
    air = &sessions[1];
    wiring->refreshMediaAudibility();
    EXPECT_EQ(volumes[&sessions[0]], (std::vector<float> {0, 1}));
    EXPECT_EQ(volumes[&sessions[1]], (std::vector<float> {0, 1}));
    EXPECT_EQ(taps[&sessions[1]], (std::vector<float> {0, 1}));
    EXPECT_EQ(volumes[&sessions[2]], (std::vector<float> {1, 0}));

    list.clear();
    wiring->refreshMediaAudibility();
    EXPECT_EQ(stages, 4);
}

// ---- Audio settings ----------------------------------------------------------------------------

class AudioSettingsTest : public ::testing::Test {
protected:
    // Microphone 42 is the saved one; a reopening is noted. The listed microphones and rates
    // are the test's once set, else the desk's.
    struct Microphones final : AudioSettingsControls::Microphones {
        explicit Microphones(AudioSettingsTest& test) : test(test) {}
        std::vector<AudioSettingsControls::InputDevice> inputDevices() override {
            if (devices) return *devices;
            std::vector<AudioSettingsControls::InputDevice> listed;
            for (const AudioDesk::InputDevice& d : test.desk->inputDevices()) listed.push_back({d.id, d.name});
            return listed;
        }
        std::uint32_t savedMic() override { return 42u; }
        std::vector<double> availableRates(std::uint32_t id) override { return rates ? *rates : test.desk->availableRates(id); }
        void selectMic(std::uint32_t id) override { test.reopened.push_back(id); }
        AudioSettingsTest& test;
        std::optional<std::vector<AudioSettingsControls::InputDevice>> devices;
        std::optional<std::vector<double>> rates;
    };
    void SetUp() override {
        test::application();
        test::clearDefaults();
        desk = AudioDesk::make();
        controls = std::make_unique<AudioSettingsControls>(desk);
        controls->setMicrophones(&mics);
    }
    void TearDown() override { controls.reset(); }
    std::shared_ptr<AudioDesk> desk;
    Microphones mics {*this};
    std::unique_ptr<AudioSettingsControls> controls;
    std::vector<std::uint32_t> reopened;
};

TEST_F(AudioSettingsTest, DelaySlidersRoundSnapAndStore) {
    const std::tuple<double, double> mediaCases[] = {{5, 0}, {-5, 0}, {6, 6}, {-40.4, -40}, {5.6, 6}};
    for (const auto& [value, stored] : mediaCases) {
        EXPECT_EQ(controls->mediaSyncChanged(value), stored) << value;
        EXPECT_EQ(UserDefaults::standard().doubleValue(AudioSettingsControls::mediaSyncKey, 99), stored) << value;
        EXPECT_EQ(desk->mediaSyncMs(), stored);
    }

    double outputSync = -1;
    const Connection syncLink = controls->setOutputAudioSync.connect([&](double seconds) { outputSync = seconds; });
    EXPECT_EQ(controls->audioSyncChanged(12.4), 12);
    EXPECT_EQ(UserDefaults::standard().doubleValue(AudioSettingsControls::audioSyncKey, 0), 12);
    EXPECT_EQ(desk->micSyncMs(), 12);
    EXPECT_EQ(outputSync, 0);
}

TEST_F(AudioSettingsTest, LivePortraitDelayAddsToTheMicrophoneDelay) {
    struct Portraits final : AudioSettingsControls::Portraits {
        bool on = true;
        bool anyPortrait() override { return on; }
    } portraits;
    bool& portrait = portraits.on;
    controls->setPortraits(&portraits);
    UserDefaults::standard().set(AudioSettingsControls::portraitDelayKey, 200.0);
    controls->applyAudioSync(100);
    EXPECT_EQ(desk->micSyncMs(), 300);
    portrait = false;
    NotificationCenter::defaultCenter().post("LivePortraitPrefs.didChange");
    DispatchQueue::main().drain();
    EXPECT_EQ(desk->micSyncMs(), 100);
    portrait = true;
    UserDefaults::standard().set(AudioSettingsControls::portraitDelayKey, 9000.0);
    NotificationCenter::defaultCenter().post("CameraLooks.didChange");
    DispatchQueue::main().drain();
    EXPECT_EQ(desk->micSyncMs(), 3100);
    UserDefaults::standard().set(AudioSettingsControls::portraitDelayKey, std::string("soon"));
    EXPECT_EQ(AudioSettingsControls::portraitDelayMs(), 0);
    controls->setPortraits(nullptr);
}

TEST_F(AudioSettingsTest, MicrophoneAndCaptureRate) {
    const std::tuple<std::vector<double>, double, double> rates[] = {
        {{44100, 48000}, 46000, 44100}, {{}, 96000, 48000}, {{48000, 96000}, 96000, 96000}, {{46000, 48000}, 47000, 46000},
    };
    for (const auto& [offered, wanted, chosen] : rates) EXPECT_EQ(AudioSettingsControls::chosenRate(offered, wanted), chosen);

    // Nothing shows the microphones: reading them is left until a page watches.
    mics.devices = std::vector<AudioSettingsControls::InputDevice> {{7, "Headset"}, {42, "USB Microphone"}};
    desk->setNoiseOn(false);
    controls->refreshMicMenu();
    EXPECT_TRUE(controls->micChoices().mics.empty());
    EXPECT_FALSE(desk->noiseOn());
    int notices = 0;
    Connection noticing = controls->micChoicesChanged.connect([&] { ++notices; });

    // No microphone: neither noise removal nor the rates are read again.
    mics.devices = std::vector<AudioSettingsControls::InputDevice> {};
    mics.rates = std::vector<double> {44100, 48000, 22050, 96000};
    controls->refreshMicMenu();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(controls->micChoices().mics.empty());
    EXPECT_FALSE(controls->micChoices().selected);
    EXPECT_TRUE(controls->micChoices().rates.empty());
    EXPECT_FALSE(desk->noiseOn());

    mics.devices = std::vector<AudioSettingsControls::InputDevice> {{7, "Headset"}, {42, "USB Microphone"}};
    UserDefaults::standard().set(AudioSettingsControls::rateKey, 46000.0);
    controls->refreshMicMenu();
    EXPECT_EQ(controls->micChoices().mics.size(), 2u);
    EXPECT_EQ(controls->micChoices().selected.value_or(0), 42u);
    EXPECT_TRUE(desk->noiseOn());
    EXPECT_EQ(controls->micChoices().rates, (std::vector<double> {96000, 48000, 44100, 22050}));
    EXPECT_EQ(controls->micChoices().rate.value_or(0), 44100);
    std::vector<QString> titles;
    for (const double rate : controls->micChoices().rates) titles.push_back(AudioSettingsControls::rateTitle(rate));
    EXPECT_EQ(titles, (std::vector<QString> {"96 kHz", "48 kHz (High)", "44.1 kHz", "22050 Hz"}));
    // The quality pop-up in German: its own words and decimal comma.
    AppLanguage::setCurrent(AppLanguage::de);
    titles.clear();
    for (const double rate : controls->micChoices().rates) titles.push_back(AudioSettingsControls::rateTitle(rate));
    EXPECT_EQ(titles, (std::vector<QString> {"96 kHz", "48 kHz (Hoch)", "44,1 kHz", "22050 Hz"}));
    AppLanguage::setCurrent(AppLanguage::en);
    EXPECT_EQ(desk->captureRate.load(), 44100);
    EXPECT_EQ(reopened, (std::vector<std::uint32_t> {42}));
    controls->refreshQualityMenu();  // the rate did not change: no reopening
    EXPECT_EQ(reopened.size(), 1u);

    controls->chooseRate(96000);
    EXPECT_EQ(desk->captureRate.load(), 96000);
    EXPECT_EQ(UserDefaults::standard().doubleValue(AudioSettingsControls::rateKey, 0), 96000);
    EXPECT_EQ(reopened.size(), 2u);

    int sourceRefreshes = 0;
    const Connection refreshes = controls->refreshAudioSources.connect([&] { ++sourceRefreshes; });
    controls->chooseMic(7);
    EXPECT_EQ(reopened.back(), 7u);
    EXPECT_EQ(sourceRefreshes, 1);

    // A microphone offering no rates: 48 kHz and none to pick.
    mics.rates = std::vector<double> {};
    const int before = notices;
    controls->refreshQualityMenu();
    EXPECT_GT(notices, before);
    EXPECT_TRUE(controls->micChoices().rates.empty());
    EXPECT_FALSE(controls->micChoices().rate);
    EXPECT_EQ(desk->captureRate.load(), 48000);
    noticing.disconnect();
}

TEST_F(AudioSettingsTest, SwitchesAndMixerHeight) {
    desk->setBus(KorvessaAudioBus::desktop, false, 0.5f);
    int mixerRefreshes = 0;
    const Connection mixerLink = controls->refreshAudioMixerUI.connect([&] { ++mixerRefreshes; });
    controls->toggleDesktopAudio(false);
    EXPECT_TRUE(desk->busControls()[KorvessaAudioBus::desktop].muted);
    EXPECT_FLOAT_EQ(desk->busControls()[KorvessaAudioBus::desktop].volume, 0.5f);
    controls->toggleDesktopAudio(true);
    EXPECT_FALSE(desk->busControls()[KorvessaAudioBus::desktop].muted);
    EXPECT_EQ(mixerRefreshes, 2);

    controls->toggleNoiseReduction(false);
    EXPECT_FALSE(desk->noiseOn());
    EXPECT_FALSE(UserDefaults::standard().boolValue(AudioSettingsControls::denoiseKey, true));
    controls->toggleNoiseReduction(true);
    EXPECT_TRUE(desk->noiseOn());

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* strip = new QWidget;
    layout->addWidget(strip);
    window.resize(400, 900);
    controls->mixerWindow = &window;
    controls->mixerPanelStrip = strip;
    controls->fitMixerWindow();
    EXPECT_EQ(window.height(), 380);
    strip->setMinimumHeight(620);
    controls->fitMixerWindow();
    EXPECT_GE(window.height(), 620);
    EXPECT_EQ(window.width(), 400);
}
