// The settings window on a private X server with the studio's parts replaced by a call log:
// every setting's control stores it and tells its owner; the pages open where they were left;
// the backup buttons refuse without changing anything and keep a running output's format.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/Recordings/StreamDestinationRows.hpp"
#include "Korvessa/Settings/MixerWindow.hpp"
#include "Korvessa/SettingsKit/SettingsSidebar.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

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
    "korvessa.stream.tab", "korvessa.web.history"};

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        for (const auto& key : allKeys) UserDefaults::standard().remove(key);
        AppLanguage::setCurrent(AppLanguage::en);
    }
    // The services, each logging "name:argument".
    SettingsServices services() {
        SettingsServices s;
        auto log = [this](std::string entry) { calls.push_back(std::move(entry)); };
        s.recordQualityChanged = [log](const std::string& v) { log("quality:" + v); };
        s.recordCodecChanged = [log](const std::string& v) { log("codec:" + v); };
        s.recordAudioChanged = [log](bool v) { log(std::string("audio:") + (v ? "on" : "off")); };
        s.recordCountdownChanged = [log](bool v) { log(std::string("countdown:") + (v ? "on" : "off")); };
        s.syncReplay = [log] { log("syncReplay"); };
        s.stopReplay = [log] { log("stopReplay"); };
        s.rebuildLayoutMenu = [log] { log("layoutMenu"); };
        s.streamServiceChanged = [log](const std::string& v) { log("service:" + v); };
        s.streamServerChanged = [log](const std::string& v) { log("server:" + v); };
        s.streamKeyChanged = [log](const std::string& v) { log("key:" + v); };
        s.applyHotKeys = [log] { log("hotkeys"); };
        s.awayMessageChanged = [log](const std::string& v) { log("away:" + v); };
        s.awayMuteChanged = [log](bool v) { log(std::string("awayMute:") + (v ? "on" : "off")); };
        s.togglePointer = [log](bool v) { log(std::string("pointer:") + (v ? "on" : "off")); };
        s.toggleLens = [log](bool v) { log(std::string("lens:") + (v ? "on" : "off")); };
        s.setVoiceDynamics = [log](bool l, bool d, float db) {
            log("dynamics:" + std::to_string(l) + std::to_string(d) + ":" + std::to_string(static_cast<int>(db)));
        };
        s.outputsBusy = [this] { return busy; };
        // No file panel may ever block a test.
        s.pickFile = [](bool) { return std::optional<std::filesystem::path>(); };
        s.askPassphrase = [](bool) { return std::optional<std::string>(); };
        s.confirmImport = [] { return false; };
        s.reapplySettings = [log](bool b) { log(std::string("reapply:") + (b ? "busy" : "idle")); };
        s.secrets = {[this](const std::string& n) -> std::optional<std::string> {
                         auto f = keychain.find(n);
                         return f == keychain.end() ? std::nullopt : std::optional(f->second);
                     },
                     [this](const std::string& n, const std::string& v) {
                         keychain[n] = v;
                         return true;
                     }};
        return s;
    }
    bool called(const std::string& entry) const { return std::find(calls.begin(), calls.end(), entry) != calls.end(); }

    std::vector<std::string> calls;
    std::map<std::string, std::string> keychain;
    bool busy = false;
};

template <class T> T* control(QWidget& window, const std::string& key) {
    return window.findChild<T*>(QString::fromStdString(key));
}

TEST_F(SettingsWindowTest, EveryControlStoresItsSettingAndTellsItsOwner) {
    enum class Act { toggle, pick, type };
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
    SettingsWindow window(services());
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
    SettingsWindow window(services());
    EXPECT_EQ(control<QComboBox>(window, "korvessa.replay.seconds")->currentData().toDouble(), 30.0);
    EXPECT_EQ(defaults.doubleValue("korvessa.replay.seconds"), 45.0);
    EXPECT_EQ(control<QComboBox>(window, "korvessa.record.codec")->currentData().toString(), "h264");
    EXPECT_EQ(control<QComboBox>(window, "korvessa.transition.duration")->currentData().toDouble(), 1.2);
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
                EXPECT_LE(child->width(), std::min(640, column - 72) + 1) << i << " " << child->objectName().toStdString();
            }
        }
    }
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

TEST_F(SettingsWindowTest, ImportAsksFirstAndKeepsARunningOutputsFormat) {
    auto& defaults = UserDefaults::standard();
    const auto file = test::makeTempDir("window-backup") / "Korvessa Settings.json";
    defaults.set("korvessa.record.codec", "hevc");
    FrameBus::store(1280, 720, 25);
    keychain["korvessa.stream.key"] = "abc";
    SettingsServices s = services();
    s.pickFile = [&](bool) { return std::optional(file); };
    s.askPassphrase = [](bool) { return std::optional<std::string>("pass phrase"); };
    bool confirm = false;
    s.confirmImport = [&] { return confirm; };
    SettingsWindow window(s);
    window.exportSettings();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(window.statusLabel->text().toStdString(), "Settings saved, with the stream keys encrypted.");

    defaults.set("korvessa.record.codec", "h264");
    FrameBus::store(1920, 1080, 30);
    keychain.clear();
    // Declined: nothing changes.
    window.importSettings();
    EXPECT_EQ(defaults.string("korvessa.record.codec"), "h264");
    EXPECT_TRUE(keychain.empty());
    // Confirmed while recording: the settings come back, the running format stays.
    confirm = true;
    busy = true;
    calls.clear();
    window.importSettings();
    EXPECT_EQ(defaults.string("korvessa.record.codec"), "hevc");
    EXPECT_EQ(keychain["korvessa.stream.key"], "abc");
    EXPECT_EQ(FrameBus::savedSize(), (FrameBus::Size {1920, 1080}));
    EXPECT_EQ(FrameBus::savedFPS(), 30);
    EXPECT_TRUE(called("reapply:busy"));
    EXPECT_EQ(window.statusLabel->text().toStdString(), "Settings restored.");
}

TEST_F(SettingsWindowTest, TheMixerWindowHasItsTitleNoteAndStrip) {
    int wired = 0;
    MixerWindow mixer([&](AudioMixerStrip*) { ++wired; });
    EXPECT_EQ(wired, 1);
    EXPECT_EQ(mixer.windowTitle(), "Mixer");
    ASSERT_NE(mixer.findChild<QLabel*>("mixerNote"), nullptr);
    EXPECT_GE(mixer.height(), 380);
    EXPECT_NE(mixer.strip(), nullptr);
}

} // namespace
} // namespace korvessa
