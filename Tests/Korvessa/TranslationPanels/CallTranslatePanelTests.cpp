// The call translation panel on a real X display: what it enables and hides, what it stores,
// and the state line as the lanes of the call connect.

#include "Korvessa/TranslationPanels/CallTranslatePanel.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include <gtest/gtest.h>

#include <set>

namespace korvessa {
namespace {

// Registered while static objects are initialised, so the X server is in place before the first
// test makes the application. GoogleTest owns the environment and deletes it.
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

// The order matters: an unknown stored code falls back to the first entry, "tr".
const std::vector<std::pair<std::string, std::string>> kLanguages = {
    {"tr", "Türkçe"}, {"en", "English"}, {"de", "Deutsch"}, {"fr", "Français"}};

// The system's devices as the translator sees them; nothing is switched for real here (the
// PipeWire tests do that).
struct ShownDevices : CallDevices {
    // Both devices are there from the start; a test empties the set to act out a system without
    // them.
    std::set<std::string> present_ {VirtualAudioDevices::kMicrophoneUid, VirtualAudioDevices::kSpeakerUid};
    bool present(const std::string& name) override { return present_.count(name) > 0; }
    std::string currentDefault(Role) override { return {}; }
    void makeDefault(Role, const std::string&) override {}
};

// The lanes of the call slot: their state is what the test sets.
struct ShownLanes : CallLanes {
    // Starting and stopping change only the running flag. A started lane is therefore not
    // connected and has no texts until the test fills them in.
    CallLaneState far, user;
    double level = 0.2;
    void startFarSide(const std::string&, const std::string&) override { far.running = true; }
    void stopFarSide() override { far.running = false; }
    bool takesFarSide(std::span<const float>) override { return true; }
    void startUser(const std::string&, const std::string&) override { user.running = true; }
    void stopUser() override { user.running = false; }
    CallLaneState farSideState() override { return far; }
    CallLaneState userState() override { return user; }
    double originalLevel() override { return level; }
    void setOriginalLevel(double value) override { level = value; }
};

class CallPanel : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        defaults_ = std::make_unique<UserDefaults>(test::makeTempDir("call-panel") / "defaults.json", "");
        devices_ = std::make_shared<ShownDevices>();
        lanes_ = std::make_shared<ShownLanes>();
    }
    void make() {
        CallTranslator::Parts parts;
        parts.devices = devices_;
        parts.lanes = lanes_;
        parts.savedDefaultsFile = test::makeTempDir("call-saved") / "CallDefaults.json";
        // The drain reports no samples, so no sound takes part in these tests.
        parts.drain = [](float*, std::uint32_t) { return 0u; };
        parts.drainReset = [] {};
        translator_ = std::make_unique<CallTranslator>(*defaults_, std::move(parts));
        panel_ = std::make_unique<CallTranslatePanel>(*translator_, *defaults_, kLanguages);
        // Carries the translator's changes to the panel, so a test that calls
        // translator_->refresh() can read the new labels straight away.
        changeLink_ = translator_->onChange.connect([this] { panel_->refresh(); });
        panel_->show();
        QApplication::processEvents();
    }
    template <class T>
    T* part(const char* name) const {
        // Finds a child by type and object name, so renaming a widget in the panel breaks these
        // tests. QWidget as the type matches whatever kind of widget has the name.
        T* found = panel_->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString text(const char* key) const { return QString::fromStdString(L10n::t(key)); }
    // Asks whether the part would show along with the panel, which does not depend on the panel's
    // own window being visible.
    bool shown(const char* name) const { return part<QWidget>(name)->isVisibleTo(panel_.get()); }

    std::unique_ptr<UserDefaults> defaults_;
    std::shared_ptr<ShownDevices> devices_;
    std::shared_ptr<ShownLanes> lanes_;
    std::unique_ptr<CallTranslator> translator_;
    std::unique_ptr<CallTranslatePanel> panel_;
    Connection changeLink_;
};

TEST_F(CallPanel, WithoutTheVirtualSpeakerItOffersTheInstallAndCannotStart) {
    devices_->present_.clear();
    make();
    EXPECT_TRUE(shown("callInstall"));
    EXPECT_FALSE(part<QPushButton>("callToggle")->isEnabled());
    devices_->present_ = {VirtualAudioDevices::kMicrophoneUid, VirtualAudioDevices::kSpeakerUid};
    // Nothing announces the changed device set here, so the panel is told to look again.
    panel_->refresh();
    EXPECT_FALSE(shown("callInstall"));
    ASSERT_TRUE(part<QPushButton>("callToggle")->isEnabled());
    part<QPushButton>("callToggle")->click();
    ASSERT_TRUE(translator_->running());
    // Removed while translating: it can still be stopped.
    devices_->present_.clear();
    panel_->refresh();
    EXPECT_TRUE(part<QPushButton>("callToggle")->isEnabled());
    EXPECT_EQ(part<QPushButton>("callToggle")->text(), text("call.stop"));
    part<QPushButton>("callToggle")->click();
    EXPECT_FALSE(translator_->running());
    EXPECT_EQ(part<QPushButton>("callToggle")->text(), text("call.start"));
}

TEST_F(CallPanel, AnUnknownStoredLanguageShowsTheFirstAndStartStoresIt) {
    // "xx" is not in kLanguages, so the far side shows "tr" as both source and target, and the
    // start below is refused.
    defaults_->set("korvessa.call.from", "xx");
    defaults_->set("korvessa.call.to", "tr");
    make();
    EXPECT_EQ(part<QComboBox>("callFarFrom")->currentData().toString(), "tr");
    // Nothing is stored for this one and it shows the second entry, so a missing choice is not
    // treated like an unknown one.
    EXPECT_EQ(part<QComboBox>("callYouTo")->currentData().toString(), "en");
    part<QPushButton>("callToggle")->click();
    // The language on show replaces "xx" in the settings even though the call itself is refused.
    EXPECT_EQ(defaults_->string("korvessa.call.from"), "tr");
    // "tr" to "tr" is refused, and the panel says why.
    EXPECT_FALSE(translator_->running());
    EXPECT_TRUE(shown("callStatus"));
    EXPECT_EQ(part<QLabel>("callStatus")->text(), text("call.same"));
}

TEST_F(CallPanel, TheStateLineFollowsTheLanesAndALaneFailureStopsAll) {
    make();
    part<QPushButton>("callToggle")->click();
    ASSERT_TRUE(translator_->running());
    // Languages and route are fixed for the length of a call; mixing into the show can still be
    // switched.
    for (const char* locked : {"callFarFrom", "callFarTo", "callYouFrom", "callYouTo", "callRoute"})
        EXPECT_FALSE(part<QWidget>(locked)->isEnabled()) << locked;
    EXPECT_TRUE(part<QCheckBox>("callMix")->isEnabled());

    // The values are running, connected, state text, heard and said. While the user's lane is not
    // connected, the line shows the far lane's own text; once both are, it changes to the live
    // text, although the user's lane still says "Connecting".
    lanes_->far = {true, true, "Translating", "Merhaba", "Hello"};
    lanes_->user = {true, false, "Connecting", "", ""};
    translator_->refresh();
    EXPECT_EQ(part<QLabel>("callStatus")->text(), "Translating");
    EXPECT_EQ(part<QLabel>("callHeard")->text(), QString::fromUtf8("🎙 Merhaba"));
    EXPECT_EQ(part<QLabel>("callSaid")->text(), QString::fromUtf8("→ Hello"));
    lanes_->user.connected = true;
    translator_->refresh();
    EXPECT_EQ(part<QLabel>("callStatus")->text(), text("call.live"));

    // The slider counts in thousandths: 456 sets a level of 0.456, and the label rounds 45.6 to
    // 46%.
    part<QSlider>("callLevel")->setValue(456);
    EXPECT_EQ(part<QLabel>("callLevelValue")->text(), "46%");
    EXPECT_NEAR(lanes_->level, 0.456, 1e-9);

    panel_->adjustSize();
    const QImage shot = panel_->grab().toImage();
    EXPECT_EQ(shot.width(), 380);
    EXPECT_TRUE(shot.save(QString::fromStdString((test::binaryDir() / "call-panel.png").string())));

    // Only the far lane has stopped; the user's is still running. The refresh must end the whole
    // call and leave the lane's message on the line, and with no heard text left that row goes
    // away.
    lanes_->far = {false, false, "The service refused the key.", "", ""};
    translator_->refresh();
    EXPECT_FALSE(translator_->running());
    EXPECT_EQ(part<QLabel>("callStatus")->text(), "The service refused the key.");
    EXPECT_FALSE(shown("callHeard"));
}

// Opened from its button in every language, the panel shows each of its texts whole: the title,
// the check boxes and the buttons at their length, the wrapped lines at their full height, and
// the whole panel on the screen (German ran past the screen's side and squeezed the form).
TEST_F(CallPanel, EveryTextShowsWholeInEveryLanguage) {
    for (const AppLanguage language : AppLanguage::allCases()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        // Set before make(), so the panel is built from the start with this language's texts.
        AppLanguage::setCurrent(language);
        make();
        panel_->adjustSize();
        QApplication::processEvents();
        const QRect screen = panel_->screen()->availableGeometry();
        EXPECT_LE(panel_->width(), screen.width());
        EXPECT_GE(panel_->height(), panel_->minimumSizeHint().height());
        int checked = 0;
        for (QWidget* w : panel_->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(panel_.get())) continue;
            // Children can be nested, so their position is converted to the panel's coordinates
            // before it is compared with the panel's rectangle.
            const QRect at(w->mapTo(panel_.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(panel_->rect().contains(at)) << w->objectName().toStdString() << " lies outside the panel";
            int need = 0;
            QString what;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                what = label->text();
                // A wrapped label may be narrower than its text, so what counts is the height its
                // lines need at the width it was given.
                if (label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "cut lines: " << what.toStdString();
                    ++checked;
                    continue;
                }
                need = label->fontMetrics().horizontalAdvance(what);
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                what = button->text();
                // A button needs more than its text, such as a check box's indicator, so its own
                // minimum width is used.
                need = button->minimumSizeHint().width();
            } else {
                // Other widgets are checked only for lying inside the panel.
                continue;
            }
            if (what.isEmpty()) continue;
            ++checked;
            EXPECT_LE(need, w->width()) << "cut: " << what.toStdString();
        }
        // Guards against a loop that passes because it found next to nothing to measure.
        EXPECT_GT(checked, 10);
        // The order matters: the link's callback uses the panel, and the panel was made with the
        // translator. Left to the next make(), the old translator would be replaced while the old
        // panel still existed.
        changeLink_ = Connection {};
        panel_.reset();
        translator_.reset();
    }
    // The language is shared by the whole process, so English is put back for the tests that
    // follow.
    AppLanguage::setCurrent(AppLanguage::en);
}

} // namespace
} // namespace korvessa
