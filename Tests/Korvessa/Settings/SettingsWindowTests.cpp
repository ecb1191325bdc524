// The settings window on a private X server with the studio's parts replaced by a call log:
// every setting's control stores it and tells its owner; the pages open where they were left;
// the backup buttons refuse without changing anything and keep a running output's format.

#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Settings/MapSecretStore.hpp"
#include "Korvessa/Controllers/AudioSettingsControls.hpp"

#include "Korvessa/Recordings/StreamDestinationRows.hpp"
#include "Korvessa/Settings/MixerWindow.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/SettingsKit/SettingsSidebar.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Eventually.hpp"
#include "Support/MainThreadGaps.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"
#include "Platform/ChildProcess.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace korvessa {
namespace {

using nlohmann::json;

const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

const std::vector<std::string> allKeys = {
    "korvessa.record.audio", "korvessa.record.countdown", "korvessa.record.iso", "korvessa.replay.on",
    "korvessa.replay.seconds", "korvessa.record.quality", "korvessa.record.codec", "korvessa.stream.service",
    "korvessa.stream.server", "korvessa.hotkeys.on", "korvessa.transition.kind", "korvessa.transition.duration",
    "korvessa.away.message", "korvessa.away.mutes", "korvessa.pointer", "korvessa.lens", "korvessa.audio.level",
    "korvessa.audio.duck", "korvessa.audio.duck.db", "korvessa.mic.echo", "korvessa.livePreviewOthers",
    "korvessa.web.restoreLast", "korvessa.lp.profile", "korvessa.lp.inferPerSecond", "korvessa.lp.maxDrive",
    "korvessa.audio.syncMs", "korvessa.audio.mediaSyncMs", "korvessa.mic.denoise", "korvessa.settings.page",
    "korvessa.stream.tab", "korvessa.web.history", "korvessa.pointer.shape", "korvessa.pointer.color",
    "korvessa.pointer.size", "korvessa.pointer.custom", "korvessa.pointer.customs", "korvessa.lens.shape",
    "korvessa.lens.side", "korvessa.translate.you", "korvessa.translate.them", "korvessa.translate.speaker.from",
    "korvessa.translate.speaker.to", "korvessa.translate.gender", "korvessa.translate.voice", "korvessa.translate.original",
    "korvessa.translate.syncSeconds", "korvessa.translate.subtitles", "korvessa.translate.subtitles.language",
    "korvessa.translate.subtitles.camera", "korvessa.captions.on", "korvessa.captions.language", "korvessa.captions.screen",
    "korvessa.captions.size", "korvessa.captions.srt", "korvessa.captions.srtLanguages"};

using Log = std::function<void(std::string)>;
std::string onOff(bool on) { return on ? "on" : "off"; }

struct LoggedDevices : SettingsDevices {
    explicit LoggedDevices(Log log) : log(std::move(log)) {}
    void applyHotKeys() override { log("hotkeys"); }
    Log log;
};

struct LoggedPresentation : SettingsPresentation {
    explicit LoggedPresentation(Log log) : log(std::move(log)) {}
    void setPointer(bool on) override { log("pointer:" + onOff(on)); }
    void setLens(bool on) override { log("lens:" + onOff(on)); }
    void awayMessageChanged(const std::string& text) override { log("away:" + text); }
    void awayMuteChanged(bool on) override { log("awayMute:" + onOff(on)); }
    Log log;
};

struct LoggedAudio : SettingsAudio {
    explicit LoggedAudio(Log log) : log(std::move(log)) {}
    void setVoiceDynamics(bool levels, bool ducks, float db) override {
        log("dynamics:" + std::to_string(levels) + std::to_string(ducks) + ":" + std::to_string(static_cast<int>(db)));
    }
    void setDesktopAudio(bool on) override { log("desktop:" + onOff(on)); }
    Log log;
};

struct LoggedRecording : SettingsRecording {
    explicit LoggedRecording(Log log) : log(std::move(log)) {}
    void qualityChanged(const std::string& tier) override { log("quality:" + tier); }
    void codecChanged(const std::string& codec) override { log("codec:" + codec); }
    void audioChanged(bool on) override { log("audio:" + onOff(on)); }
    void countdownChanged(bool on) override { log("countdown:" + onOff(on)); }
    void syncReplay() override { log("syncReplay"); }
    void stopReplay() override { log("stopReplay"); }
    void rebuildLayoutMenu() override { log("layoutMenu"); }
    Log log;
};

struct LoggedStream : SettingsStream {
    explicit LoggedStream(Log log) : log(std::move(log)) {}
    void serviceChanged(const std::string& id) override { log("service:" + id); }
    void serverChanged(const std::string& text) override { log("server:" + text); }
    void keyChanged(const std::string& text) override { log("key:" + text); }
    Log log;
};

// The keychain is a map of the fixture's.
struct LoggedBackup : SettingsBackupHost {
    LoggedBackup(Log log, const bool& busy, std::map<std::string, std::string>& keychain)
        : log(std::move(log)), busy(busy), keychain(keychain) {}
    bool outputsBusy() override { return busy; }
    void reapply(bool wasBusy) override { log(std::string("reapply:") + (wasBusy ? "busy" : "idle")); }
    const SettingsBackup::SecretStore& secrets() override { return store; }
    Log log;
    const bool& busy;
    std::map<std::string, std::string>& keychain;
    test::MapSecretStore store {keychain};
};

// Answers set by the test; by default every question is cancelled.
// Captions that translate into German and Spanish only, one translation on screen at a time.
// A translator that is told what the page changes and can be running.
struct ToldTranslation : SettingsTranslation {
    explicit ToldTranslation(Log l) : log(std::move(l)) {}
    void choicesChanged(bool gender) override { log(gender ? "choices:gender" : "choices"); }
    void subtitlesChanged() override { log("subtitles"); }
    bool running() const override { return live; }
    Log log;
    bool live = false;
};

struct ScreenCaptions : SettingsCaptions {
    explicit ScreenCaptions(Log l) : log(std::move(l)) {}
    bool screenShows(const std::string& id) override { return std::find(shown.begin(), shown.end(), id) != shown.end(); }
    void setScreen(const std::string& id, bool on) override {
        log("screen:" + id + (on ? ":on" : ":off"));
        shown.erase(std::remove(shown.begin(), shown.end(), id), shown.end());
        if (on && !(id.size() == 2 && std::any_of(shown.begin(), shown.end(), [](const std::string& e) { return !e.empty(); })))
            shown.push_back(id);
    }
    bool translates(const std::string& code) override { return code == "de" || code == "es"; }
    std::string spokenLanguage() override { return spoken; }
    Log log;
    std::vector<std::string> shown {""};
    std::string spoken = "tr-TR";
};

struct AnsweredDialogs : SettingsDialogs {
    std::optional<std::filesystem::path> pickFile(bool) override { return file; }
    std::optional<std::string> askPassphrase(bool) override { return passphrase; }
    bool confirmImport() override { return confirm; }
    bool confirmNewRemoteKey() override { return confirm; }
    std::optional<std::filesystem::path> pickPointerPicture() override { return picture; }
    std::optional<bool> askPointerTip() override { return tip; }
    std::optional<std::filesystem::path> file, picture;
    std::optional<std::string> passphrase;
    bool confirm = false;
    std::optional<bool> tip;
};

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        // The looks keep what they last stored: bring them back to the defaults of empty settings.
        PointerLooks::setCurrent(PointerLook {});
        LensStyles::setCurrent(LensStyle {});
        for (const auto& key : allKeys) UserDefaults::standard().remove(key);
        AppLanguage::setCurrent(AppLanguage::en);
    }
    // The pages' providers, each call logged as "name:argument"; the dialogs answer what the
    // test sets and never block. The engines (portrait, browser, translation, guests, Stream
    // Deck, phone remote) keep their stand-ins.
    SettingsProviders services() {
        SettingsProviders p;
        const Log log = [this](std::string entry) { calls.push_back(std::move(entry)); };
        p.devices = std::make_shared<LoggedDevices>(log);
        p.presentation = std::make_shared<LoggedPresentation>(log);
        p.audio = std::make_shared<LoggedAudio>(log);
        p.recording = std::make_shared<LoggedRecording>(log);
        p.stream = std::make_shared<LoggedStream>(log);
        p.backup = std::make_shared<LoggedBackup>(log, busy, keychain);
        p.captions = captions = std::make_shared<ScreenCaptions>(log);
        p.dialogs = dialogs;
        return p;
    }
    bool called(const std::string& entry) const { return std::find(calls.begin(), calls.end(), entry) != calls.end(); }

    std::vector<std::string> calls;
    std::shared_ptr<ScreenCaptions> captions;
    std::map<std::string, std::string> keychain;
    bool busy = false;
    std::shared_ptr<AnsweredDialogs> dialogs = std::make_shared<AnsweredDialogs>();
};

template <class T> T* control(QWidget& window, const std::string& key) {
    return window.findChild<T*>(QString::fromStdString(key));
}

TEST_F(SettingsWindowTest, EveryControlStoresItsSettingAndTellsItsOwner) {
    enum class Act { toggle, pick, type, segment, slide };
    struct Row {
        std::string key;
        Act act;
        int index = 0;              // pick: the item
        std::string text;           // type: the text
        std::optional<json> stored;  // what the settings hold after
        std::vector<std::string> owner;
    };
    const std::vector<Row> rows = {
        {"korvessa.record.audio", Act::toggle, 0, "", false, {"audio:off"}},
        {"korvessa.record.countdown", Act::toggle, 0, "", false, {"countdown:off"}},
        {"korvessa.record.iso", Act::toggle, 0, "", true, {}},
        {"korvessa.replay.on", Act::toggle, 0, "", true, {"syncReplay", "layoutMenu"}},
        {"korvessa.replay.seconds", Act::pick, 2, "", 60.0, {"stopReplay", "syncReplay", "layoutMenu"}},
        {"korvessa.record.quality", Act::pick, 2, "", std::nullopt, {"quality:low"}},
        {"korvessa.record.codec", Act::pick, 1, "", std::nullopt, {"codec:hevc"}},
        {"korvessa.stream.service", Act::pick, 7, "", "rtmp://127.0.0.1/live", {"service:local"}},
        {"korvessa.stream.server", Act::type, 0, "rtmp://10.0.0.2/app", std::nullopt, {"server:rtmp://10.0.0.2/app"}},
        {"korvessa.stream.key", Act::type, 0, "sekrit", std::nullopt, {"key:sekrit"}},
        {"korvessa.hotkeys.on", Act::toggle, 0, "", false, {"hotkeys"}},
        {"korvessa.transition.kind", Act::pick, 0, "", "cut", {}},
        {"korvessa.transition.duration", Act::pick, 3, "", 1.2, {}},
        {"korvessa.away.message", Act::type, 0, "Back soon", "Back soon", {"away:Back soon"}},
        {"korvessa.away.mutes", Act::toggle, 0, "", false, {"awayMute:off"}},
        {"korvessa.pointer", Act::toggle, 0, "", false, {"pointer:off"}},
        {"korvessa.lens", Act::toggle, 0, "", true, {"lens:on"}},
        {"korvessa.pointer.shape", Act::pick, 4, "", "spotlight", {}},
        {"korvessa.pointer.color", Act::pick, 2, "", "yellow", {}},
        {"korvessa.pointer.size", Act::segment, 3, "", 3, {}},
        {"korvessa.lens.shape", Act::pick, 2, "", "rectangle", {}},
        {"korvessa.lens.side", Act::slide, 260, "", 260.0, {}},
        {"korvessa.translate.you", Act::pick, 3, "", "de", {}},
        {"korvessa.translate.them", Act::pick, 0, "", "tr", {}},
        {"korvessa.translate.speaker.from", Act::pick, 5, "", "es", {}},
        {"korvessa.translate.speaker.to", Act::pick, 6, "", "ru", {}},
        {"korvessa.translate.gender", Act::pick, 1, "", "male", {}},
        {"korvessa.translate.original", Act::slide, 50, "", 0.5, {}},
        {"korvessa.translate.syncSeconds", Act::slide, 25, "", 2.5, {}},
        {"korvessa.translate.subtitles.camera", Act::toggle, 0, "", true, {}},
        {"korvessa.translate.subtitles", Act::toggle, 0, "", false, {}},
        {"korvessa.translate.subtitles.language", Act::pick, 3, "", "ar", {}},
        {"korvessa.captions.on", Act::toggle, 0, "", true, {}},
        {"korvessa.captions.language", Act::pick, 2, "", "de-DE", {}},
        {"korvessa.captions.size", Act::pick, 2, "", 2, {}},
        {"korvessa.captions.srt", Act::toggle, 0, "", false, {}},
        {"korvessa.captions.srtLanguages", Act::segment, 2, "", json::array({"de"}), {}},
        {"korvessa.audio.level", Act::toggle, 0, "", true, {"dynamics:10:-12"}},
        {"korvessa.audio.duck", Act::toggle, 0, "", true, {"dynamics:11:-12"}},
        {"korvessa.audio.duck.db", Act::pick, 3, "", -24.0, {"dynamics:11:-24"}},
        {"korvessa.mic.echo", Act::toggle, 0, "", false, {}},
        {"korvessa.mic.denoise", Act::toggle, 0, "", false, {}},
        {"korvessa.livePreviewOthers", Act::toggle, 0, "", true, {}},
        {"korvessa.web.restoreLast", Act::toggle, 0, "", false, {}},
        {"korvessa.lp.profile", Act::pick, 0, "", "speed", {}},
        {"korvessa.lp.inferPerSecond", Act::pick, 2, "", 15, {}},
        {"korvessa.lp.maxDrive", Act::pick, 2, "", 384, {}},
    };
    SettingsProviders withEngine = services();
    withEngine.translation = std::make_shared<SettingsTranslation>();
    SettingsWindow window(withEngine);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        calls.clear();
        QWidget* widget = control<QWidget>(window, row.key);
        ASSERT_NE(widget, nullptr) << "no control for " << row.key;
        switch (row.act) {
        case Act::toggle: qobject_cast<QAbstractButton*>(widget)->click(); break;
        case Act::pick: {
            auto* menu = qobject_cast<QComboBox*>(widget);
            ASSERT_NE(menu, nullptr);
            ASSERT_LT(row.index, menu->count());
            menu->setCurrentIndex(row.index);
            Q_EMIT menu->activated(row.index);
            break;
        }
        case Act::segment: {
            const auto segments = widget->findChildren<QAbstractButton*>();
            ASSERT_LT(row.index, segments.size());
            segments[row.index]->click();
            break;
        }
        case Act::slide: qobject_cast<QSlider*>(widget)->setValue(row.index); break;
        case Act::type: {
            auto* field = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(field, nullptr);
            field->setText(QString::fromStdString(row.text));
            Q_EMIT field->editingFinished();
            break;
        }
        }
        if (row.stored) {
            const std::string key = row.key == "korvessa.stream.service" ? "korvessa.stream.server" : row.key;
            EXPECT_EQ(UserDefaults::standard().object(key), *row.stored);
        }
        EXPECT_EQ(calls, row.owner);
    }
    // Local fills its address and stays editable.
    auto* server = control<QLineEdit>(window, "korvessa.stream.server");
    EXPECT_FALSE(server->isReadOnly());
    // Subtitles switched off take themselves out of the picture.
    EXPECT_FALSE(control<QCheckBox>(window, "korvessa.translate.subtitles.camera")->isChecked());
    EXPECT_FALSE(control<QCheckBox>(window, "korvessa.translate.subtitles.camera")->isEnabled());
    EXPECT_EQ(UserDefaults::standard().object("korvessa.translate.subtitles.camera"), json(false));
}

// A page over a stand-in shows the one not-available note and still stores what is set on it;
// over a real provider the same page shows none and offers what the stand-in holds back.
TEST_F(SettingsWindowTest, APageSaysNotAvailableExactlyWhenItsProviderIsAStandIn) {
    SettingsProviders real;
    real.devices = std::make_shared<SettingsDevices>();
    real.presentation = std::make_shared<SettingsPresentation>();
    real.portrait = std::make_shared<SettingsPortrait>();
    real.audio = std::make_shared<SettingsAudio>();
    real.web = std::make_shared<SettingsWeb>();
    real.translation = std::make_shared<SettingsTranslation>();
    real.recording = std::make_shared<SettingsRecording>();
    real.stream = std::make_shared<SettingsStream>();
    real.guests = std::make_shared<SettingsGuests>();
    real.streamDeck = std::make_shared<SettingsStreamDeck>();
    real.remote = std::make_shared<SettingsRemote>();
    real.backup = std::make_shared<SettingsBackupHost>();
    real.dialogs = dialogs;
    SettingsProviders standIns;
    standIns.dialogs = dialogs;
    SettingsWindow present(real), missing(standIns);
    const auto notes = [](const SettingsWindow& window, int page) {
        return window.pageWidget(page)->findChildren<QLabel*>("notAvailable");
    };
    for (int page : {SettingsWindow::devices, SettingsWindow::presentation, SettingsWindow::portrait,
                     SettingsWindow::audio, SettingsWindow::web, SettingsWindow::translation, SettingsWindow::recording,
                     SettingsWindow::stream, SettingsWindow::guests, SettingsWindow::streamDeck, SettingsWindow::remote,
                     SettingsWindow::backup}) {
        SCOPED_TRACE(page);
        const auto shown = notes(missing, page);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0]->text(), SettingsWindow::notAvailableText());
        EXPECT_TRUE(notes(present, page).isEmpty());
    }
    EXPECT_TRUE(notes(missing, SettingsWindow::appearance).isEmpty());
    // What needs the part is offered only with it.
    for (const char* name : {"installStreamDeckPlugin", "toggleTranslation"}) {
        EXPECT_FALSE(missing.findChild<QPushButton*>(name)->isEnabled()) << name;
        EXPECT_TRUE(present.findChild<QPushButton*>(name)->isEnabled()) << name;
    }
    EXPECT_FALSE(control<QCheckBox>(missing, "korvessa.remote.enabled")->isEnabled());
    EXPECT_TRUE(control<QCheckBox>(present, "korvessa.remote.enabled")->isEnabled());
    // The stand-in keeps the choice.
    auto* codec = control<QComboBox>(missing, "korvessa.record.codec");
    codec->setCurrentIndex(1);
    Q_EMIT codec->activated(1);
    EXPECT_EQ(UserDefaults::standard().string("korvessa.record.codec"), "hevc");
    auto* service = control<QComboBox>(missing, "korvessa.stream.service");
    const int local = service->findData(QString("local"));
    service->setCurrentIndex(local);
    Q_EMIT service->activated(local);
    EXPECT_EQ(UserDefaults::standard().string("korvessa.stream.service"), "local");
}

// The two menus of a channel never show one language; playback mirrors the microphone until it
// is changed by hand. Without a translation back end, what needs one is shown but not offered.
TEST_F(SettingsWindowTest, TranslationChannelsKeepTwoLanguagesAndPlaybackFollowsUntilChanged) {
    SettingsWindow window(services());
    TranslationChoices& t = window.translationChoices();
    const auto codes = [&] {
        return std::vector<std::string> {t.micFrom->currentData().toString().toStdString(),
                                         t.micTo->currentData().toString().toStdString(),
                                         t.speakerFrom->currentData().toString().toStdString(),
                                         t.speakerTo->currentData().toString().toStdString()};
    };
    const auto choose = [&](QComboBox* menu, const char* code) {
        const int index = menu->findData(QString(code));
        ASSERT_GE(index, 0) << code;
        menu->setCurrentIndex(index);
        Q_EMIT menu->activated(index);
    };
    using Codes = std::vector<std::string>;
    // Nothing stored: Turkish into English, playback the other way, a female voice.
    EXPECT_EQ(codes(), (Codes {"tr", "en", "en", "tr"}));
    EXPECT_EQ(t.gender->currentData().toString(), "female");
    EXPECT_FALSE(t.voice->isVisibleTo(&window));
    EXPECT_EQ(window.findChild<QLabel*>("originalLevelLabel")->text(), "Off");
    EXPECT_EQ(window.findChild<QLabel*>("syncDelayLabel")->text(), "2.0 s");
    // The same language on both sides moves the other menu on; after Italiano comes Türkçe.
    choose(t.micTo, "tr");
    EXPECT_EQ(codes(), (Codes {"en", "tr", "tr", "en"}));
    choose(t.micFrom, "it");
    choose(t.micTo, "it");
    EXPECT_EQ(codes(), (Codes {"tr", "it", "it", "tr"}));
    EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.speaker.from"), "it");
    // A playback language chosen by hand stops the mirroring.
    choose(t.speakerTo, "de");
    choose(t.micTo, "fr");
    EXPECT_EQ(codes(), (Codes {"tr", "fr", "it", "de"}));
    choose(t.speakerFrom, "de");
    EXPECT_EQ(codes(), (Codes {"tr", "fr", "de", "fr"}));
    window.findChild<QPushButton*>("swapTranslationLanguages")->click();
    EXPECT_EQ(codes(), (Codes {"de", "fr", "tr", "fr"}));
    EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.you"), "de");
    EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.speaker.to"), "fr");
    // A slow sync shows its seconds; the rest wait for a back end.
    control<QSlider>(window, "korvessa.translate.syncSeconds")->setValue(0);
    EXPECT_EQ(window.findChild<QLabel*>("syncDelayLabel")->text(), "Off");
    for (const char* key : {"korvessa.translate.subtitles", "korvessa.translate.subtitles.language",
                            "korvessa.translate.subtitles.camera"})
        EXPECT_FALSE(control<QWidget>(window, key)->isEnabled()) << key;
    EXPECT_FALSE(window.findChild<QPushButton*>("toggleTranslation")->isEnabled());
}

// The translator hears of every choice the page stores (the bars follow it; a new gender lists
// its voices) and of every subtitle setting; while it runs, the swap leaves the channels alone.
TEST_F(SettingsWindowTest, TheTranslatorIsToldOfThePagesChoicesAndRunningKeepsThem) {
    SettingsProviders providers = services();
    auto told = std::make_shared<ToldTranslation>([this](std::string entry) { calls.push_back(std::move(entry)); });
    providers.translation = told;
    SettingsWindow window(providers);
    TranslationChoices& t = window.translationChoices();
    const auto choose = [&](QComboBox* menu, int index) {
        menu->setCurrentIndex(index);
        Q_EMIT menu->activated(index);
    };
    using Calls = std::vector<std::string>;
    calls.clear();
    choose(t.micTo, 3);
    choose(t.speakerFrom, 4);
    choose(t.gender, 1);
    EXPECT_EQ(calls, (Calls {"choices", "choices", "choices:gender"}));
    calls.clear();
    control<QCheckBox>(window, "korvessa.translate.subtitles.camera")->click();
    choose(control<QComboBox>(window, "korvessa.translate.subtitles.language"), 2);
    EXPECT_EQ(calls, (Calls {"subtitles", "subtitles"}));
    const auto codes = [&] { return std::make_pair(t.micFrom->currentIndex(), t.speakerFrom->currentIndex()); };
    const auto before = codes();
    told->live = true;
    calls.clear();
    window.findChild<QPushButton*>("swapTranslationLanguages")->click();
    EXPECT_EQ(codes(), before);
    EXPECT_TRUE(calls.empty());
    told->live = false;
    window.findChild<QPushButton*>("swapTranslationLanguages")->click();
    EXPECT_NE(codes(), before);
    EXPECT_EQ(calls, Calls {"choices"});
}

// The caption lines on screen are the engine's to decide: each box asks it and every box then
// shows its answer; translations it cannot make are not offered, on screen or as files.
TEST_F(SettingsWindowTest, CaptionScreenBoxesAskTheEngineAndShowItsAnswer) {
    SettingsWindow window(services());
    auto* screen = control<QWidget>(window, "korvessa.captions.screen");
    auto* files = control<QWidget>(window, "korvessa.captions.srtLanguages");
    ASSERT_TRUE(screen && files);
    const auto box = [](QWidget* row, const char* id) { return row->findChild<QCheckBox*>(QString::fromLatin1(id)); };
    const auto state = [&] {
        std::string shown;
        for (const char* id : {"spoken", "en", "tr", "de", "fr", "es", "ar"})
            shown += std::string(box(screen, id)->isChecked() ? "+" : "") + (box(screen, id)->isEnabled() ? "" : "~") + id + " ";
        return shown;
    };
    EXPECT_EQ(state(), "+spoken ~en ~tr de ~fr es ~ar ");
    for (const char* id : {"en", "tr", "de", "fr", "es", "ar"})
        EXPECT_EQ(box(files, id)->isEnabled(), std::string(id) == "de" || std::string(id) == "es") << id;

    box(screen, "de")->click();
    EXPECT_EQ(calls, (std::vector<std::string> {"screen:de:on"}));
    EXPECT_EQ(state(), "+spoken ~en ~tr +de ~fr es ~ar ");
    // Refused by the engine: the box goes back.
    box(screen, "es")->click();
    EXPECT_EQ(state(), "+spoken ~en ~tr +de ~fr es ~ar ");
    box(screen, "spoken")->click();
    EXPECT_EQ(state(), "spoken ~en ~tr +de ~fr es ~ar ");

    // Lines changed elsewhere (the Scenes menu) show once the stored list changes.
    captions->shown = {"", "es"};
    UserDefaults::standard().set("korvessa.captions.screen", json::array({"", "es"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!box(screen, "es")->isChecked() && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
    EXPECT_EQ(state(), "+spoken ~en ~tr de ~fr +es ~ar ");
}

// The captions switch and the spoken language show what the captions run with, also when they
// change while the window is built (the menu, a hot key, the engine giving up) and when the
// language is the engine's own choice (nothing stored).
TEST_F(SettingsWindowTest, TheCaptionsSwitchAndSpokenLanguageShowWhatTheCaptionsRunWith) {
    SettingsProviders providers = services();
    captions->spoken = "en-US";
    SettingsWindow window(providers);
    auto* on = control<QCheckBox>(window, "korvessa.captions.on");
    auto* language = control<QComboBox>(window, "korvessa.captions.language");
    ASSERT_TRUE(on && language);
    EXPECT_FALSE(on->isChecked());
    EXPECT_EQ(language->currentData().toString().toStdString(), "en-US") << "the engine's own choice is not shown";

    auto& defaults = UserDefaults::standard();
    const auto settle = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
        return done();
    };
    // Switched on and given another language elsewhere.
    defaults.set("korvessa.captions.on", true);
    captions->spoken = "de-DE";
    defaults.set("korvessa.captions.language", "de-DE");
    EXPECT_TRUE(settle([&] { return on->isChecked(); })) << "the box stays unticked while captions run";
    EXPECT_TRUE(settle([&] { return language->currentData().toString() == "de-DE"; }))
        << "the menu shows " << language->currentData().toString().toStdString();
    // The engine gave up: the box goes off; showing it stored nothing and told nobody.
    calls.clear();
    defaults.set("korvessa.captions.on", false);
    EXPECT_TRUE(settle([&] { return !on->isChecked(); }));
    EXPECT_FALSE(defaults.boolValue("korvessa.captions.on", true));
    EXPECT_EQ(defaults.string("korvessa.captions.language").value_or(""), "de-DE");
    EXPECT_TRUE(calls.empty());
}

TEST_F(SettingsWindowTest, FreshPagesShowTheDefaultsAndOddStoredValuesFallBack) {
    {
        SettingsWindow window(services());
        EXPECT_EQ(control<QComboBox>(window, "korvessa.record.quality")->currentData().toString(), "high");
        EXPECT_EQ(control<QComboBox>(window, "korvessa.record.codec")->currentData().toString(), "h264");
        EXPECT_TRUE(control<QCheckBox>(window, "korvessa.record.audio")->isChecked());
        EXPECT_TRUE(control<QCheckBox>(window, "korvessa.record.countdown")->isChecked());
        EXPECT_FALSE(control<QCheckBox>(window, "korvessa.record.iso")->isChecked());
        EXPECT_FALSE(control<QCheckBox>(window, "korvessa.replay.on")->isChecked());
        EXPECT_EQ(control<QComboBox>(window, "korvessa.replay.seconds")->currentData().toDouble(), 30.0);
        EXPECT_EQ(control<QComboBox>(window, "korvessa.transition.duration")->currentData().toDouble(), 0.5);
        EXPECT_TRUE(control<QCheckBox>(window, "korvessa.hotkeys.on")->isChecked());
        // YouTube over TLS, read-only; the language menu offers the six in order.
        auto* server = control<QLineEdit>(window, "korvessa.stream.server");
        EXPECT_TRUE(server->text().startsWith("rtmps://")) << server->text().toStdString();
        EXPECT_TRUE(server->isReadOnly());
        auto* language = control<QComboBox>(window, "languageMenu");
        ASSERT_EQ(language->count(), 6);
        EXPECT_EQ(language->currentText(), "English");
        EXPECT_EQ(language->itemData(5).toString(), "ar");
    }
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.replay.seconds", 45.0);
    defaults.set("korvessa.record.codec", "HEVC");
    defaults.set("korvessa.transition.duration", 5.0);
    defaults.set("korvessa.audio.duck.db", -9.0);
    SettingsWindow window(services());
    EXPECT_EQ(control<QComboBox>(window, "korvessa.audio.duck.db")->currentData().toDouble(), -12.0);
    EXPECT_EQ(control<QComboBox>(window, "korvessa.replay.seconds")->currentData().toDouble(), 30.0);
    EXPECT_EQ(defaults.doubleValue("korvessa.replay.seconds"), 45.0);
    EXPECT_EQ(control<QComboBox>(window, "korvessa.record.codec")->currentData().toString(), "h264");
    EXPECT_EQ(control<QComboBox>(window, "korvessa.transition.duration")->currentData().toDouble(), 1.2);

    // The portrait's update rate shows as the offered rate nearest to the one it runs at.
    for (const auto& [stored, shown] : {std::pair {8.0, 6}, {8.1, 10}, {13.0, 15}, {40.0, 15}, {1.0, 6}}) {
        defaults.set("korvessa.lp.inferPerSecond", stored);
        SettingsWindow rates(services());
        EXPECT_EQ(control<QComboBox>(rates, "korvessa.lp.inferPerSecond")->currentData().toInt(), shown) << stored;
    }
}

TEST_F(SettingsWindowTest, AStoredLocalServerSurvivesTheWindowAndAPickedServiceBringsItsPreset) {
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.stream.service", "local");
    defaults.set("korvessa.stream.server", "rtmp://127.0.0.1:19350/live");
    SettingsWindow window(services());
    auto* server = control<QLineEdit>(window, "korvessa.stream.server");
    EXPECT_EQ(server->text(), "rtmp://127.0.0.1:19350/live");
    EXPECT_FALSE(server->isReadOnly());
    EXPECT_EQ(defaults.string("korvessa.stream.server"), "rtmp://127.0.0.1:19350/live");
    // Picking a service with a fixed address shows that address, read-only.
    auto* service = control<QComboBox>(window, "korvessa.stream.service");
    const int twitch = service->findData(QString("twitch"));
    service->setCurrentIndex(twitch);
    Q_EMIT service->activated(twitch);
    EXPECT_TRUE(server->text().startsWith("rtmps://")) << server->text().toStdString();
    EXPECT_TRUE(server->isReadOnly());
}

TEST_F(SettingsWindowTest, OpensOnThePageLastShown) {
    struct Case {
        std::optional<json> stored;
        int page;
    };
    for (const Case& c : {Case {std::nullopt, 0}, Case {12, 12}, Case {13, 0}, Case {-1, 0}, Case {"7", 0}}) {
        if (c.stored) {
            UserDefaults::standard().set(SettingsWindow::pageKey, *c.stored);
        } else {
            UserDefaults::standard().remove(SettingsWindow::pageKey);
        }
        SettingsWindow window(services());
        EXPECT_EQ(window.currentPage(), c.page) << (c.stored ? c.stored->dump() : "none");
    }
    SettingsWindow window(services());
    window.showPage(SettingsWindow::backup);
    EXPECT_EQ(UserDefaults::standard().integer(SettingsWindow::pageKey), 12);
    EXPECT_EQ(window.sidebar()->selected(), 12);
    window.showPage(13);
    EXPECT_EQ(window.currentPage(), 12);
    EXPECT_EQ(UserDefaults::standard().integer(SettingsWindow::pageKey), 12);
    // A click on the sidebar shows its page.
    QTest::mouseClick(window.sidebar()->rows()[8], Qt::LeftButton);
    EXPECT_EQ(window.currentPage(), 8);
}

TEST_F(SettingsWindowTest, EveryPageNameFitsTheSidebarInEveryLanguage) {
    for (AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        SettingsWindow window(services());
        window.resize(900, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (SettingsSidebarRow* row : window.sidebar()->rows()) {
            const QLabel* label = row->label();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                << language.rawValue() << ": " << label->text().toStdString();
            EXPECT_TRUE(window.sidebar()->rect().contains(row->geometry())) << language.rawValue() << ": " << label->text().toStdString();
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST_F(SettingsWindowTest, PagesStayWithinTheirColumn) {
    SettingsWindow window(services());
    window.resize(900, 660);
    window.show();
    for (int i = 0; i < SettingsWindow::pageCount; ++i) {
        window.showPage(i);
        QApplication::processEvents();
        QWidget* scroll = window.pageWidget(i);
        auto* page = scroll->findChild<QWidget*>();
        ASSERT_NE(page, nullptr);
        const int column = window.pages()->width();
        for (QWidget* child : scroll->findChildren<QWidget*>()) {
            if (child->isVisible() && qobject_cast<QLabel*>(child) && child->width() > 0) {
                EXPECT_LE(child->width(), std::min(640, column - 72) + 1) << i << " " << child->objectName().toStdString() << " " << qobject_cast<QLabel*>(child)->text().left(40).toStdString();
            }
        }
    }
}

// The Stream Deck page without the app: the status reads whole beside its button, in English
// and in German, at the window's own size.
TEST_F(SettingsWindowTest, TheStreamDeckStatusReadsWholeBesideItsButton) {
    for (AppLanguage language : {AppLanguage::en, AppLanguage::de}) {
        AppLanguage::setCurrent(language);
        SettingsWindow window(services());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.showPage(SettingsWindow::streamDeck);
        QApplication::processEvents();
        auto* status = window.findChild<QLabel*>("streamDeckStatus");
        auto* install = window.findChild<QPushButton*>("installStreamDeckPlugin");
        ASSERT_TRUE(status && install);
        const std::string name(language.rawValue());
        EXPECT_EQ(status->text().toStdString(), L10n::t("settings.streamdeck.missing")) << name;
        const QRect room = status->contentsRect();
        const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                                status->wordWrap() ? int(Qt::TextWordWrap) : 0, status->text());
        EXPECT_LE(needed.width(), room.width()) << name << ": " << status->text().toStdString();
        EXPECT_LE(needed.height(), room.height()) << name << ": " << status->text().toStdString();
        const QRect label(status->mapTo(&window, QPoint(0, 0)), status->size());
        const QRect button(install->mapTo(&window, QPoint(0, 0)), install->size());
        EXPECT_FALSE(label.intersects(button)) << name << ": the button covers the status";
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

// A service's preset address in More destinations shows from its start, so its scheme and host
// read in the field (before, the field kept its end in view: ":mps://live.twitch.tv:443/app").
TEST_F(SettingsWindowTest, APresetAddressShowsItsHostInMoreDestinations) {
    for (AppLanguage language : {AppLanguage::en, AppLanguage::de}) {
        AppLanguage::setCurrent(language);
        const std::string name(language.rawValue());
        SettingsWindow window(services());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.showPage(SettingsWindow::stream);
        QApplication::processEvents();
        StreamDestinationRows* rows = window.extraRows.data();
        ASSERT_NE(rows, nullptr);
        QComboBox* menu = rows->serviceMenu(0);
        const int twitch = menu->findData(QString("twitch"));
        ASSERT_GE(twitch, 0);
        menu->setCurrentIndex(twitch);
        Q_EMIT menu->activated(twitch);
        QApplication::processEvents();
        const auto expectHostShown = [&](QLineEdit* field, const char* when) {
            ASSERT_EQ(field->text(), "rtmps://live.twitch.tv:443/app") << when;
            EXPECT_EQ(field->cursorPosition(), 0) << name << " " << when << ": the field shows its start";
            // The text's start sits at the field's left edge, not scrolled away.
            EXPECT_LT(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), field->fontMetrics().horizontalAdvance("rt"))
                << name << " " << when;
            const int room = field->contentsRect().width() - 2 * field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
            EXPECT_LE(field->fontMetrics().horizontalAdvance("rtmps://live.twitch.tv"), room) << name << " " << when;
        };
        expectHostShown(rows->serverField(0), "picked");
        // Opened again, the stored preset shows the same way.
        window.close();
        SettingsWindow again(services());
        again.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        again.showPage(SettingsWindow::stream);
        QApplication::processEvents();
        expectHostShown(again.extraRows->serverField(0), "reopened");
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST_F(SettingsWindowTest, TheStreamTabsSwitchTheirSections) {
    SettingsWindow window(services());
    window.show();
    window.showPage(SettingsWindow::stream);
    auto* vertical = window.findChild<QPushButton*>("streamTab1");
    ASSERT_NE(vertical, nullptr);
    EXPECT_EQ(vertical->text(), "Vertical 9:16");
    vertical->click();
    EXPECT_EQ(UserDefaults::standard().integer("korvessa.stream.tab"), 1);
    EXPECT_FALSE(control<QLineEdit>(window, "korvessa.stream.server")->isVisibleTo(&window));
    EXPECT_TRUE(window.verticalExtraRows->isVisibleTo(&window));
}

// Opens a settings file the way the Backup page's Open does, and waits until it is read and
// answered: the file is read off the main thread, the page's buttons held meanwhile.
::testing::AssertionResult imported(SettingsWindow& window) {
    auto* open = window.findChild<QPushButton*>("importSettings");
    if (!open) return ::testing::AssertionFailure() << "no Open button";
    window.importSettings();
    return test::eventually([&] { return open->isEnabled(); }, std::chrono::seconds(60), test::qtEventsBetween);
}

TEST_F(SettingsWindowTest, ImportAsksFirstAndKeepsARunningOutputsFormat) {
    auto& defaults = UserDefaults::standard();
    const auto file = test::makeTempDir("window-backup") / "Korvessa Settings.json";
    defaults.set("korvessa.record.codec", "hevc");
    FrameBus::store(1280, 720, 25);
    keychain["korvessa.stream.key"] = "abc";
    dialogs->file = file;
    dialogs->passphrase = "pass phrase";
    bool& confirm = dialogs->confirm;
    SettingsWindow window(services());
    window.exportSettings();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(window.statusLabel->text().toStdString(), "Settings saved, with the stream keys encrypted.");

    defaults.set("korvessa.record.codec", "h264");
    FrameBus::store(1920, 1080, 30);
    keychain.clear();
    // Declined: nothing changes.
    ASSERT_TRUE(imported(window));
    EXPECT_EQ(defaults.string("korvessa.record.codec"), "h264");
    EXPECT_TRUE(keychain.empty());
    // Confirmed while recording: the settings come back, the running format stays.
    confirm = true;
    busy = true;
    calls.clear();
    ASSERT_TRUE(imported(window));
    EXPECT_EQ(defaults.string("korvessa.record.codec"), "hevc");
    EXPECT_EQ(keychain["korvessa.stream.key"], "abc");
    EXPECT_EQ(FrameBus::savedSize(), (FrameBus::Size {1920, 1080}));
    EXPECT_EQ(FrameBus::savedFPS(), 30);
    EXPECT_TRUE(called("reapply:busy"));
    EXPECT_EQ(window.statusLabel->text().toStdString(), "Settings restored.");
}

// A sealed file names its own scrypt cost. One past what the studio ever writes (a 346-byte
// file asking for a gigabyte) is refused at once with its own reason; one within it, the slowest
// allowed, is read off the main thread while the page says so and the window keeps answering.
TEST_F(SettingsWindowTest, ASealedFileIsReadOffTheMainThreadAndAHostileCostIsRefusedAtOnce) {
    const auto folder = test::makeTempDir("window-backup-cost");
    keychain["korvessa.stream.key"] = "abc";
    dialogs->file = folder / "Korvessa Settings.json";
    dialogs->passphrase = "pass phrase";
    dialogs->confirm = true;
    SettingsWindow window(services());
    window.show();
    window.showPage(SettingsWindow::backup);
    window.exportSettings();
    std::ifstream in(*dialogs->file);
    const json exported = json::parse(in);
    const json& sealed = exported["standard"]["korvessa.secrets"];
    auto* open = window.findChild<QPushButton*>("importSettings");
    auto* save = window.findChild<QPushButton*>("exportSettings");
    ASSERT_TRUE(open && save);

    struct Case {
        const char* name;
        std::uint64_t n, r, p;
        const char* answer;
    };
    // The slowest cost allowed derives a key (that is not the file's), then fails its check.
    for (const Case& c : {Case {"hostile", 1u << 19, 16, 4, "backup.cost"},
                          Case {"slowest allowed", 1u << 17, 8, 2, "backup.passphrase"}}) {
        SCOPED_TRACE(c.name);
        json file = {{"kind", "korvessa-settings"}, {"standard", {{"korvessa.secrets", sealed}}}};
        file["standard"]["korvessa.secrets"]["kdf"]["N"] = c.n;
        file["standard"]["korvessa.secrets"]["kdf"]["r"] = c.r;
        file["standard"]["korvessa.secrets"]["kdf"]["p"] = c.p;
        const std::string text = file.dump();
        if (std::string_view(c.name) == "hostile") {
            EXPECT_LE(text.size(), 400u);
        }
        std::ofstream(*dialogs->file, std::ios::trunc) << text;

        test::MainThreadGaps gaps;
        const auto started = std::chrono::steady_clock::now();
        open->click();
        // The page shows it works, and takes no second file meanwhile.
        EXPECT_FALSE(open->isEnabled());
        EXPECT_FALSE(save->isEnabled());
        EXPECT_EQ(window.statusLabel->text().toStdString(), L10n::t("settings.backup.reading"));
        ASSERT_TRUE(test::eventually([&] { return open->isEnabled(); }, std::chrono::seconds(60), test::qtEventsBetween));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const auto still = gaps.longest();
        EXPECT_EQ(window.statusLabel->text().toStdString(), L10n::errorText(c.answer));
        EXPECT_TRUE(save->isEnabled());
        EXPECT_LT(still, std::max(std::chrono::milliseconds(250), took / 2))
            << "the window stood still " << still.count() << " ms of " << took.count() << " ms";
        if (std::string_view(c.name) == "hostile") {
            EXPECT_LT(took, std::chrono::seconds(1)) << "refused before any work";
        }
    }
}

TEST_F(SettingsWindowTest, PointerAndLensChoicesReachTheLooksTheProgramDraws) {
    const auto folder = test::makeTempDir("pointer-picture");
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "Hand.png").string())));
    auto& chosen = dialogs->picture;
    auto& tip = dialogs->tip;
    chosen = folder / "Hand.png";
    tip = false;
    SettingsWindow window(services());
    auto* shapes = control<QComboBox>(window, "korvessa.pointer.shape");
    auto* colors = control<QComboBox>(window, "korvessa.pointer.color");
    auto* remove = window.findChild<QToolButton*>("removeCustomPointer");
    auto* lensLabel = window.findChild<QLabel*>("lensSizeLabel");
    ASSERT_EQ(shapes->count(), 6);
    EXPECT_EQ(colors->count(), 8);
    EXPECT_FALSE(remove->isEnabled());

    // The lens label gives width by height: a rectangle is wider than tall.
    control<QSlider>(window, "korvessa.lens.side")->setValue(200);
    EXPECT_EQ(lensLabel->text(), QString::fromUtf8("200 × 200"));
    auto* lensShape = control<QComboBox>(window, "korvessa.lens.shape");
    lensShape->setCurrentIndex(2);
    Q_EMIT lensShape->activated(2);
    EXPECT_EQ(lensLabel->text(), QString::fromUtf8("340 × 170"));
    EXPECT_EQ(LensStyles::current(), (LensStyle {LensStyleShape::rectangle, 200}));

    // An own picture becomes the pointer: listed after the shapes, the colour no longer applies.
    window.findChild<QToolButton*>("addCustomPointer")->click();
    const auto look = PointerLooks::current();
    ASSERT_TRUE(look.custom.has_value());
    EXPECT_EQ(UserDefaults::standard().string("korvessa.pointer.custom"), look.custom);
    EXPECT_EQ(shapes->count(), 8);  // six shapes, a separator, the picture
    EXPECT_EQ(shapes->currentText(), "Hand");
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_FALSE(colors->isEnabled());
    // A built-in shape replaces it; picking the picture again brings it back.
    shapes->setCurrentIndex(1);
    Q_EMIT shapes->activated(1);
    EXPECT_EQ(PointerLooks::current().shape, PointerShape::ring);
    EXPECT_FALSE(PointerLooks::current().custom.has_value());
    EXPECT_TRUE(colors->isEnabled());
    shapes->setCurrentIndex(7);
    Q_EMIT shapes->activated(7);
    EXPECT_EQ(PointerLooks::current().custom, look.custom);
    // Deleted: the look falls back to its shape and the picture is gone from the list.
    remove->click();
    EXPECT_EQ(PointerLooks::current(), (PointerLook {PointerShape::ring, PointerPalette::red, 1, std::nullopt}));
    EXPECT_FALSE(UserDefaults::standard().object("korvessa.pointer.custom").has_value());
    EXPECT_EQ(shapes->count(), 6);
    EXPECT_EQ(shapes->currentText(), "Ring");

    // A file that is no picture, or a cancelled question, changes nothing.
    std::ofstream(folder / "notes.png") << "not a picture";
    chosen = folder / "notes.png";
    window.findChild<QToolButton*>("addCustomPointer")->click();
    chosen = folder / "Hand.png";
    tip.reset();
    window.findChild<QToolButton*>("addCustomPointer")->click();
    EXPECT_FALSE(PointerLooks::current().custom.has_value());
    EXPECT_EQ(shapes->count(), 6);
}

// The switches say what they do, the lens shapes show their symbols, the lens size keeps its
// digits' width, and the Audio page's desktop-sound switch mutes the desktop bus.
TEST_F(SettingsWindowTest, SwitchesExplainThemselvesAndTheLensShowsItsShapes) {
    SettingsWindow window(services());
    const std::pair<const char*, const char*> tips[] = {{"korvessa.pointer", "settings.pointer.tip"},
                                                        {"korvessa.lens", "settings.lens.tip"},
                                                        {"settings.desktopAudio", "settings.desktopAudio.tip"}};
    for (const auto& [name, tip] : tips) {
        auto* box = control<QCheckBox>(window, name);
        EXPECT_TRUE(box) << name;
        if (box) {
            EXPECT_EQ(box->toolTip().toStdString(), L10n::t(tip)) << name;
        }
        EXPECT_NE(L10n::t(tip), tip) << name;
    }
    auto* shapes = control<QComboBox>(window, "korvessa.lens.shape");
    ASSERT_EQ(shapes->count(), 3);
    for (int i = 0; i < shapes->count(); ++i) EXPECT_FALSE(shapes->itemIcon(i).isNull()) << shapes->itemData(i).toString().toStdString();
    // So do the pointer's six shapes, each its own.
    auto* pointers = control<QComboBox>(window, "korvessa.pointer.shape");
    ASSERT_EQ(pointers->count(), 6);
    std::vector<QImage> drawn;
    for (int i = 0; i < pointers->count(); ++i) {
        const QIcon icon = pointers->itemIcon(i);
        EXPECT_FALSE(icon.isNull()) << pointers->itemData(i).toString().toStdString();
        const QImage image = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        for (const QImage& other : drawn) EXPECT_NE(image, other) << pointers->itemData(i).toString().toStdString();
        drawn.push_back(image);
    }
    EXPECT_EQ(window.findChild<QLabel*>("lensSizeLabel")->font(), AppChrome::monospacedDigitFont(12, QFont::Medium));

    auto* desktop = control<QCheckBox>(window, "settings.desktopAudio");
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(window.pageWidget(SettingsWindow::audio)->isAncestorOf(desktop));
    EXPECT_EQ(window.desktopToggle.data(), desktop);
    EXPECT_TRUE(desktop->isChecked());
    desktop->click();
    desktop->click();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("desktop:"); }), 2);
    EXPECT_TRUE(called("desktop:off"));
    EXPECT_TRUE(called("desktop:on"));
}

// Every control that explains itself does so in the chosen language, and the Stream Deck page
// says what to do after installing.
TEST_F(SettingsWindowTest, ToolTipsAndNotesAreInTheChosenLanguage) {
    AppLanguage::setCurrent(AppLanguage::de);
    SettingsWindow window(services());
    const std::pair<const char*, const char*> tips[] = {
        {"korvessa.mic", "settings.microphone.tip"},
        {"korvessa.mic.denoise", "settings.noise.tip"},
        {"korvessa.audio.syncMs", "settings.audioSync.tip"},
        {"installCamera", "settings.install.camera.tip"},
        {"installMicrophone", "settings.install.mic.tip"},
        {"installStreamDeckPlugin", "settings.streamdeck.install.tip"},
        {"importSettings", "settings.backup.open.tip"},
        {"exportSettings", "settings.backup.save.tip"},
        {"korvessa.record.audio", "settings.record.audio.tip"},
        {"korvessa.mic.echo", "voice.echo.tip"},
        {"translationMicrophoneRow", "settings.translate.microphone.tip"},
        {"translationPlaybackRow", "settings.translate.playback.tip"},
        {"translationVoiceRow", "settings.translate.gender.tip"},
        {"korvessa.translate.original", "translate.original.tip"},
    };
    for (const auto& [name, tip] : tips) {
        auto* widget = control<QWidget>(window, name);
        ASSERT_TRUE(widget) << name;
        EXPECT_EQ(widget->toolTip().toStdString(), L10n::t(tip)) << name;
        EXPECT_FALSE(widget->toolTip().isEmpty()) << name;
    }
    const std::pair<int, const char*> notes[] = {{SettingsWindow::streamDeck, "settings.streamdeck.note"},
                                                 {SettingsWindow::portrait, "settings.portrait.drive.note"},
                                                 {SettingsWindow::audio, "voice.note"}};
    for (const auto& [page, note] : notes) {
        const auto labels = window.pageWidget(page)->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [note](const QLabel* l) { return l->text().toStdString() == L10n::t(note); }))
            << note;
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

// The window's own dialogs: the new-key question offers "New Key…", and the file panels say
// what the file is for.
TEST_F(SettingsWindowTest, TheWindowsDialogsNameTheirChoices) {
    QWidget parent;
    const std::unique_ptr<SettingsDialogs> real = windowDialogs(&parent);
    QStringList seen;
    // Looks at the dialog once it is up, then cancels it.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            for (QAbstractButton* b : box->buttons()) seen << b->text();
            poll.stop();
            box->button(QMessageBox::Cancel)->click();
        } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            seen << files->windowTitle();
            poll.stop();
            files->reject();
        }
    });
    auto answer = [&poll] { poll.start(); };
    answer();
    EXPECT_FALSE(real->confirmNewRemoteKey());
    EXPECT_TRUE(seen.contains(QString::fromStdString(L10n::t("settings.remote.renew")))) << seen.join("|").toStdString();
    EXPECT_TRUE(seen.contains(QString::fromStdString(L10n::t("common.cancel"))));
    seen.clear();
    answer();
    EXPECT_FALSE(real->pickFile(true));
    EXPECT_EQ(seen.join("|").toStdString(), L10n::t("settings.backup.save.message"));
    seen.clear();
    answer();
    EXPECT_FALSE(real->pickFile(false));
    EXPECT_EQ(seen.join("|").toStdString(), L10n::t("settings.backup.open.message"));
}

// At the window's own size and at its smallest every title and button of every page shows whole
// in every language: a long row title takes a second line, a long pop-up gives up its room first
// (it shows its text shortened), and the caption languages take two to a line when three do not
// fit. (The appearance cards of the UI kit keep their own rule for their details.)
TEST_F(SettingsWindowTest, EveryPageShowsItsTitlesWholeInEveryLanguage) {
    for (const bool smallest : {false, true})
    for (AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        SettingsWindow window(services());
        if (smallest) window.resize(window.minimumSize());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (int page = smallest ? 1 : 0; page < SettingsWindow::pageCount; ++page) {
            window.showPage(page);
            QApplication::processEvents();
            const QWidget* root = window.pageWidget(page);
            for (const QLabel* label : root->findChildren<QLabel*>()) {
                if (!label->isVisibleTo(&window) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
                const std::string where = std::string(language.rawValue()) + " page " + std::to_string(page) + ": " + label->text().toStdString();
                const int room = label->contentsRect().width();
                if (label->wordWrap()) {
                    for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
                        EXPECT_LE(label->fontMetrics().horizontalAdvance(word), room) << where;
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << where;
                } else {
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), room + 1) << where;
                }
            }
            for (const QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
                // The mixer's fixed mute and solo keys are drawn at their own size.
                if (!button->isVisibleTo(&window) || button->text().isEmpty() || button->minimumWidth() == button->maximumWidth()) continue;
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << language.rawValue() << " page " << page << ": " << button->text().toStdString();
            }
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

// The pointer's S/M/L/XL segments light the chosen size, also in a window opened later.
TEST_F(SettingsWindowTest, ThePointerSizeSegmentsShowTheChosenSize) {
    const auto mean = [](QWidget* widget) {
        const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        double r = 0, g = 0, b = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                r += c.red(), g += c.green(), b += c.blue();
            }
        const double n = std::max(1, image.width() * image.height());
        return std::array<double, 3> {r / n, g / n, b / n};
    };
    const auto segmentsOf = [](SettingsWindow& window) {
        auto* row = window.findChild<QWidget*>("korvessa.pointer.size");
        return row ? row->findChildren<QAbstractButton*>() : QList<QAbstractButton*> {};
    };
    const auto lit = [&](SettingsWindow& window) {
        window.resize(900, 660);
        window.show();
        window.showPage(SettingsWindow::presentation);
        QCoreApplication::processEvents();
        const auto segments = segmentsOf(window);
        std::vector<std::array<double, 3>> looks;
        for (QAbstractButton* segment : segments) looks.push_back(mean(segment));
        // The segment that looks unlike the other three; -1 when none stands out.
        for (std::size_t i = 0; i < looks.size(); ++i) {
            double nearest = 1e9;
            for (std::size_t j = 0; j < looks.size(); ++j)
                if (j != i)
                    nearest = std::min(nearest, std::abs(looks[i][0] - looks[j][0]) + std::abs(looks[i][1] - looks[j][1]) +
                                                    std::abs(looks[i][2] - looks[j][2]));
            if (nearest > 30) return static_cast<int>(i);
        }
        return -1;
    };
    {
        SettingsWindow window(services());
        const auto segments = segmentsOf(window);
        ASSERT_EQ(segments.size(), 4);
        EXPECT_EQ(lit(window), 1) << "the default size is M";
        segments[3]->click();
        EXPECT_EQ(PointerLooks::current().size, 3);
        EXPECT_EQ(lit(window), 3);
    }
    SettingsWindow again(services());
    EXPECT_EQ(lit(again), 3);
}

// The wheel over a page scrolls it; a pop-up under the pointer keeps its value until it has the
// focus.
TEST_F(SettingsWindowTest, TheWheelScrollsThePageAndChangesAPopUpOnlyWhenFocused) {
    SettingsWindow window(services());
    window.resize(900, 520);
    window.show();
    window.showPage(SettingsWindow::recording);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* scroll = qobject_cast<QScrollArea*>(window.pageWidget(SettingsWindow::recording));
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page must be taller than the window";
    auto* quality = control<QComboBox>(window, "korvessa.record.quality");
    ASSERT_NE(quality, nullptr);
    const auto wheel = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const int before = quality->currentIndex();
    wheel(quality);
    EXPECT_EQ(quality->currentIndex(), before);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the page did not scroll";
    quality->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quality->hasFocus(); }, 2000));
    wheel(quality);
    EXPECT_NE(quality->currentIndex(), before);
}

// The recording page keeps its own menus: it shows the program's format as each notice reads it
// and hands picks back; it never gives the program its widgets.
TEST_F(SettingsWindowTest, TheRecordingPageShowsTheFormatAtEachNoticeAndSendsPicks) {
    struct Format final : SettingsRecording {
        FormatChoices choices;
        FormatWatch* watch = nullptr;
        std::vector<std::string> picks;
        FormatChoices format() override { return choices; }
        void chooseSize(const QString& value) override { picks.push_back("size:" + value.toStdString()); }
        void chooseFPS(int fps) override { picks.push_back("fps:" + std::to_string(fps)); }
        void watchFormat(FormatWatch* w) override { watch = w; }
    };
    auto format = std::make_shared<Format>();
    format->choices.sizes = {{"1280 × 720", "1280x720"}, {"1920 × 1080", "1920x1080"}};
    format->choices.rates = {30, 25};
    format->choices.size = "1920x1080";
    format->choices.fps = 25;
    format->choices.shapeNote = "shape one";
    format->choices.qualityTexts = {{"medium", "Medium · 1 GB"}};
    format->choices.rateText = QString("rate one");
    SettingsProviders providers = services();
    providers.recording = format;
    {
        SettingsWindow window(providers);
        ASSERT_NE(format->watch, nullptr);
        auto* size = control<QComboBox>(window, "korvessa.output.size");
        auto* fps = control<QComboBox>(window, "korvessa.output.fps");
        auto* quality = control<QComboBox>(window, "korvessa.record.quality");
        ASSERT_TRUE(size && fps && quality);
        EXPECT_EQ(size->count(), 2);
        EXPECT_EQ(size->currentData().toString(), "1920x1080");
        EXPECT_EQ(fps->currentData().toInt(), 25);
        EXPECT_EQ(quality->itemText(quality->findData(QString("medium"))), "Medium · 1 GB");
        EXPECT_EQ(control<QLabel>(window, "shapeNote")->text(), "shape one");
        EXPECT_EQ(control<QLabel>(window, "recordRate")->text(), "rate one");
        EXPECT_TRUE(size->isEnabled());

        size->setCurrentIndex(0);
        Q_EMIT size->activated(0);
        fps->setCurrentIndex(0);
        Q_EMIT fps->activated(0);
        EXPECT_EQ(format->picks, (std::vector<std::string> {"size:1280x720", "fps:30"}));

        // A running output: the program refuses and says so; the page shows it again, locked.
        format->choices.locked = true;
        format->choices.shapeNote = "shape locked";
        format->watch->formatChanged();
        EXPECT_EQ(size->currentData().toString(), "1920x1080");
        EXPECT_EQ(fps->currentData().toInt(), 25);
        for (QComboBox* menu : {size, fps, quality}) EXPECT_FALSE(menu->isEnabled());
        EXPECT_EQ(control<QLabel>(window, "shapeNote")->text(), "shape locked");
    }
    EXPECT_EQ(format->watch, nullptr) << "a closed window is told nothing more";
}

// The audio page keeps its own menus too: it shows the microphones and the extra microphones'
// rows as each notice reads them and hands picks and delays back.
TEST_F(SettingsWindowTest, TheAudioPageShowsTheMicrophonesAtEachNoticeAndSendsPicks) {
    struct Desk final : SettingsAudio {
        Microphones shown;
        Watch* watching = nullptr;
        std::vector<std::string> picks;
        std::optional<Microphones> microphones() override { return shown; }
        void chooseMic(std::uint32_t id) override { picks.push_back("mic:" + std::to_string(id)); }
        void chooseRate(double rate) override { picks.push_back("rate:" + std::to_string(static_cast<int>(rate))); }
        void useExtraMic(KorvessaAudioBus bus, const std::string& uid) override {
            picks.push_back(std::string(bus.rawValue()) + ":" + uid);
        }
        double mediaSyncChanged(double ms) override { return std::abs(ms) < 6 ? 0 : ms; }
        void watch(Watch* w) override { watching = w; }
    };
    auto desk = std::make_shared<Desk>();
    desk->shown.mics = {{"Headset", 7}, {"USB Microphone", 42}};
    desk->shown.selected = 42;
    desk->shown.rates = {48000, 44100};
    desk->shown.rate = 44100;
    SettingsProviders providers = services();
    providers.audio = desk;
    {
        SettingsWindow window(providers);
        ASSERT_NE(desk->watching, nullptr);
        desk->watching->microphonesChanged();
        auto* mic = control<QComboBox>(window, "korvessa.mic");
        auto* rate = control<QComboBox>(window, AudioSettingsControls::rateKey);
        ASSERT_TRUE(mic && rate);
        EXPECT_EQ(mic->currentText(), "USB Microphone");
        EXPECT_EQ(rate->currentText(), "44.1 kHz");
        mic->setCurrentIndex(0);
        Q_EMIT mic->activated(0);
        rate->setCurrentIndex(0);
        Q_EMIT rate->activated(0);

        const KorvessaAudioBus extra = KorvessaAudioBus::extraMics().front();
        auto* extraMenu = control<QComboBox>(window, "korvessa.mix." + std::string(extra.rawValue()) + ".input");
        ASSERT_TRUE(extraMenu);
        desk->watching->extraMicsChanged({{extra, "b", std::nullopt, {{"a", "Mic A"}, {"b", "Mic B"}}}});
        EXPECT_EQ(extraMenu->currentText(), "Mic B");
        extraMenu->setCurrentIndex(1);
        Q_EMIT extraMenu->activated(1);
        EXPECT_EQ(desk->picks, (std::vector<std::string> {"mic:7", "rate:48000", std::string(extra.rawValue()) + ":a"}));

        // The kept delay is what the slider and its label show.
        auto* media = control<QSlider>(window, AudioSettingsControls::mediaSyncKey);
        ASSERT_TRUE(media);
        media->setValue(4);
        EXPECT_EQ(media->value(), 0);
    }
    EXPECT_EQ(desk->watching, nullptr);
}

TEST_F(SettingsWindowTest, TheMixerWindowHasItsTitleNoteAndStrip) {
    struct Wiring final : SettingsAudio {
        int wired = 0;
        void wireMixerStrip(AudioMixerStrip*) override { ++wired; }
    } audio;
    applyAppearance(nullptr, AppAppearance::light);
    const QColor lightText = QApplication::palette().color(QPalette::ButtonText);
    MixerWindow mixer(audio);
    EXPECT_EQ(QApplication::palette().color(QPalette::ButtonText), lightText) << "the mixer darkened the whole studio";
    EXPECT_EQ(mixer.palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    applyAppearance(nullptr, AppAppearance::dark);
    EXPECT_EQ(audio.wired, 1);
    EXPECT_EQ(mixer.windowTitle(), "Mixer");
    ASSERT_NE(mixer.findChild<QLabel*>("mixerNote"), nullptr);
    EXPECT_GE(mixer.height(), 380);
    EXPECT_NE(mixer.strip(), nullptr);
}

} // namespace
} // namespace korvessa

namespace korvessa {
namespace {

// A hub stand-in with a pairing: the page shows what it gives and tells it what the user does.
struct PairedRemote : SettingsRemote {
    Pairing now {"https://remote.example.org/?r=7#v=1&k=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8&n=Studio%20A",
                 "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Ready, waiting for a phone"};
    std::vector<bool> switched;
    int renewed = 0;
    std::optional<Pairing> pairing() override { return now; }
    void enabledChanged(bool on) override { switched.push_back(on); }
    void renew() override {
        ++renewed;
        now.link += "x";
        now.room = "ffffffffffffffffffffffffffffffff";
        if (onChange) onChange();
    }
};

// What zbarimg reads in a label's picture.
std::string decoded(const QLabel& label, const std::filesystem::path& file) {
    label.pixmap().save(QString::fromStdString(file.string()), "PNG");
    auto read = ChildProcess::run({"zbarimg", "--raw", "-q", file.string()}, {}, std::chrono::seconds(60));
    if (!read || read->status != 0) return {};
    std::string text = read->out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

} // namespace

// The pairing link as a QR code (read back by zbarimg), the room as its tool tip, faded while
// the remote is off; Copy Link puts the link on the clipboard for a minute only; New Key… asks
// first and shows the new code.
TEST_F(SettingsWindowTest, TheRemotePageShowsThePairingAndCopiesTheLinkForAWhile) {
    auto remote = std::make_shared<PairedRemote>();
    SettingsProviders providers;
    providers.remote = remote;
    providers.dialogs = dialogs;
    SettingsWindow window(providers);
    auto* code = window.findChild<QLabel*>("remoteQR");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->size(), QSize(200, 200));
    EXPECT_EQ(code->toolTip().toStdString(), remote->now.room);
    EXPECT_EQ(window.findChild<QLabel*>("remoteStatus")->text(), "Ready, waiting for a phone");
    const auto dir = test::makeTempDir("remote-page");
    EXPECT_EQ(decoded(*code, dir / "first.png"), remote->now.link);
    auto opacity = [&] { return qobject_cast<QGraphicsOpacityEffect*>(code->graphicsEffect())->opacity(); };
    EXPECT_DOUBLE_EQ(opacity(), 0.18);
    control<QCheckBox>(window, "korvessa.remote.enabled")->click();
    remote->onChange();
    EXPECT_DOUBLE_EQ(opacity(), 1.0);
    EXPECT_EQ(remote->switched, std::vector<bool> {true});

    // Copied, then gone from the clipboard; a text the user copied since is left alone.
    SettingsWindow::remoteLinkClipboardMs = 300;
    QClipboard* clipboard = QGuiApplication::clipboard();
    window.findChild<QPushButton*>("copyRemoteLink")->click();
    EXPECT_EQ(clipboard->text().toStdString(), remote->now.link);
    EXPECT_EQ(window.findChild<QLabel*>("remoteStatus")->text(), "Remote link copied.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text().isEmpty(); }, 30000));
    window.findChild<QPushButton*>("copyRemoteLink")->click();
    clipboard->setText("mine");
    QTest::qWait(600);
    EXPECT_EQ(clipboard->text(), "mine");
    SettingsWindow::remoteLinkClipboardMs = 60'000;

    // A new key only after a yes.
    auto* renew = window.findChild<QPushButton*>("renewRemoteKey");
    dialogs->confirm = false;
    renew->click();
    EXPECT_EQ(remote->renewed, 0);
    dialogs->confirm = true;
    renew->click();
    EXPECT_EQ(remote->renewed, 1);
    EXPECT_EQ(code->toolTip().toStdString(), "ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(decoded(*code, dir / "second.png"), remote->now.link);
}

// The page's change handler, which the remote keeps, does not keep the remote in turn.
TEST_F(SettingsWindowTest, TheRemotePageLetsGoOfTheRemoteWithTheWindow) {
    auto remote = std::make_shared<PairedRemote>();
    const std::weak_ptr<PairedRemote> held = remote;
    {
        SettingsProviders providers;
        providers.remote = std::move(remote);
        providers.dialogs = dialogs;
        SettingsWindow window(providers);
        ASSERT_NE(window.findChild<QLabel*>("remoteQR"), nullptr);
    }
    EXPECT_TRUE(held.expired()) << "the remote and the page's handler keep each other";
}

} // namespace korvessa
