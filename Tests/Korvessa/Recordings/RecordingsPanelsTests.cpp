// The away card and switch, the teleprompter, and the vertical and extra-destination settings.

#include "Korvessa/ShowAids/AwayScreen.hpp"
#include "Korvessa/Recordings/DualSettingsPane.hpp"
#include "Korvessa/Recordings/StreamDestinationRows.hpp"
#include "Korvessa/ShowAids/TeleprompterPanel.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextEdit>

#include <cstdlib>
#include <thread>

using namespace korvessa;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "recordings_panels_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices must not outlive it at exit.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

class RecordingsPanels : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // keys stay in the test's own folder
    }
};

TEST_F(RecordingsPanels, AwayCardIsATranslucentVeilWithACentredMessageAndIsCached) {
    EXPECT_FALSE(AwayScreen::card({2, 500}, "x"));
    EXPECT_FALSE(AwayScreen::card({500, 2}, "x"));
    EXPECT_FALSE(AwayScreen::card({std::numeric_limits<double>::infinity(), 500}, "x"));

    const auto card = AwayScreen::card({1920, 1080}, "Be right back");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->size(), QSize(1920, 1080));
    const QColor corner = card->pixelColor(5, 5);
    EXPECT_EQ(corner.alpha(), qRound(255 * 0.55));
    EXPECT_EQ(corner.red(), 0);
    // Something white in the middle band (symbol and text), nothing white near the edges.
    int whiteMiddle = 0, whiteEdge = 0;
    for (int y = 0; y < 1080; y += 4)
        for (int x = 0; x < 1920; x += 4) {
            const bool white = card->pixelColor(x, y).lightness() > 200;
            (x > 192 && x < 1728 && y > 300 && y < 780 ? whiteMiddle : whiteEdge) += white;
        }
    EXPECT_GT(whiteMiddle, 500);
    EXPECT_EQ(whiteEdge, 0);

    // One entry: the same whole-point size and message give the very same picture.
    const auto a = AwayScreen::card({1280.4, 720}, "Back soon");
    const auto b = AwayScreen::card({1280.9, 720}, "Back soon");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cacheKey(), b->cacheKey());
    const auto c = AwayScreen::card({1280, 720}, "Back later");
    EXPECT_NE(c->cacheKey(), a->cacheKey());

    // A long message wraps inside the middle 80 %.
    const auto wrapped = AwayScreen::card({1080, 1920}, std::string(40, 'W') + " " + std::string(40, 'W'));
    ASSERT_TRUE(wrapped);
    for (int y = 0; y < 1920; y += 2) {
        EXPECT_LT(wrapped->pixelColor(100, y).lightness(), 200) << y;
        EXPECT_LT(wrapped->pixelColor(980, y).lightness(), 200) << y;
    }
}

TEST_F(RecordingsPanels, AwayMessageAndMicrophoneRules) {
    auto& defaults = UserDefaults::standard();
    const std::pair<nlohmann::json, std::string> messages[] = {
        {nullptr, "Be right back"}, {" \n  \t", "Be right back"}, {"  Lunch break \n", "Lunch break"}};
    for (const auto& [stored, shown] : messages) {
        defaults.set(AwayScreen::messageKey, stored);
        EXPECT_EQ(AwayScreen::message(), shown);
    }
    defaults.remove(AwayScreen::messageKey);

    struct Case {
        nlohmann::json mutes;
        bool mutedBefore;
        bool mutedWhileAway, mutedAfter;
    };
    const Case cases[] = {
        {nullptr, false, true, false}, {nullptr, true, true, true}, {false, false, false, false}, {"yes", false, true, false}};
    for (const auto& c : cases) {
        defaults.set(AwayScreen::mutesKey, c.mutes);
        bool muted = c.mutedBefore;
        AwayScreen::Switch away;
        EXPECT_EQ(away.toggle([&] { return muted; }, [&](bool m) { muted = m; }), "Away screen is on air.");
        EXPECT_EQ(muted, c.mutedWhileAway) << c.mutes;
        EXPECT_EQ(away.toggle([&] { return muted; }, [&](bool m) { muted = m; }), "Back on air.");
        EXPECT_EQ(muted, c.mutedAfter) << c.mutes;
    }
    defaults.remove(AwayScreen::mutesKey);
}

TEST_F(RecordingsPanels, TeleprompterFirstUseKeysAndScrolling) {
    auto& defaults = UserDefaults::standard();
    for (const char* key : {TeleprompterPanel::scriptKey, TeleprompterPanel::speedKey, TeleprompterPanel::sizeKey}) defaults.remove(key);
    TeleprompterPanel panel;
    EXPECT_TRUE(panel.property("excludeFromCapture").toBool());
    EXPECT_EQ(panel.textView()->toPlainText(), "Type or paste your script here.");
    EXPECT_EQ(panel.speedSlider()->value(), 40);
    EXPECT_EQ(panel.sizeSlider()->value(), 34);
    EXPECT_FALSE(panel.textView()->isReadOnly());

    QWidget window;
    window.setGeometry(200, 200, 600, 400);
    panel.toggle(&window);
    ASSERT_TRUE(panel.isVisible());
    const QRect visible = window.screen()->availableGeometry();
    EXPECT_EQ(panel.frameGeometry().top(), visible.top() + 4);
    EXPECT_NEAR(panel.frameGeometry().center().x(), visible.center().x(), 1);

    // Typing: Space is text. Playing: Space stops.
    panel.textView()->setFocus();
    panel.textView()->moveCursor(QTextCursor::End);
    QTest::keyClick(panel.textView(), Qt::Key_Space);
    EXPECT_TRUE(panel.textView()->toPlainText().endsWith(' '));
    EXPECT_EQ(defaults.string(TeleprompterPanel::scriptKey), panel.textView()->toPlainText().toStdString());

    // Speeds stay in range and every arrow press saves both sliders.
    panel.play();
    QTest::keyClick(panel.textView(), Qt::Key_Up);
    QTest::keyClick(panel.textView(), Qt::Key_Up);
    QTest::keyClick(panel.textView(), Qt::Key_Up);
    QTest::keyClick(panel.textView(), Qt::Key_Up);
    EXPECT_EQ(panel.speedSlider()->value(), 10);
    EXPECT_EQ(defaults.doubleValue(TeleprompterPanel::speedKey), 10);
    EXPECT_EQ(defaults.doubleValue(TeleprompterPanel::sizeKey), 34);
    for (int i = 0; i < 20; ++i) QTest::keyClick(panel.textView(), Qt::Key_Down);
    EXPECT_EQ(panel.speedSlider()->value(), 160);
    QTest::keyClick(panel.textView(), Qt::Key_Space);
    EXPECT_FALSE(panel.playing());

    // A text shorter than the view never scrolls.
    panel.textView()->setPlainText("Short");
    panel.play();
    panel.tick();
    EXPECT_FALSE(panel.playing());

    // A long script scrolls with measured time, continues from a hand scroll, and Home goes back.
    QString script;
    for (int i = 0; i < 80; ++i) script += QStringLiteral("Line %1 of the script\n").arg(i);
    panel.textView()->setPlainText(script);
    QApplication::processEvents();
    ASSERT_GT(panel.textView()->verticalScrollBar()->maximum(), 200);
    panel.scrollTo(100);
    panel.play();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    panel.tick();
    EXPECT_GT(panel.offset(), 100 + 160 * 0.09);
    EXPECT_LT(panel.offset(), 100 + 160 * 0.5);
    EXPECT_TRUE(panel.textView()->isReadOnly());
    QTest::keyClick(panel.textView(), Qt::Key_Home);
    EXPECT_EQ(panel.textView()->verticalScrollBar()->value(), 0);

    // At the end: the first tick stops.
    panel.scrollTo(panel.textView()->verticalScrollBar()->maximum());
    panel.tick();
    EXPECT_FALSE(panel.playing());

    // Hiding while playing stops; showing again does not restart.
    panel.play();
    panel.toggle(&window);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.playing());
    panel.toggle(&window);
    EXPECT_FALSE(panel.playing());
    QTest::keyClick(panel.textView(), Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(RecordingsPanels, VerticalSettingsNotesServicesAndFields) {
    auto& defaults = UserDefaults::standard();
    DualSettingsPane pane;
    int changes = 0;
    const Connection counting = pane.onChange.connect([&] { ++changes; });
    struct Program final : DualSettingsPane::Program {
        std::pair<int, int> outputSize() const override { return size; }
        std::pair<int, int> size;
    } program;
    pane.setProgram(&program);
    std::unique_ptr<QWidget> record(pane.recordSection());
    const std::pair<std::pair<int, int>, QString> notes[] = {
        {{1920, 1080}, "Writes a second file, 1080×1920, next to the main one.\n"},
        {{1280, 720}, "Writes a second file, 720×1280, next to the main one.\n"},
        {{1080, 1920}, "Vertical output needs a horizontal program."},
        {{1080, 1080}, "Vertical output needs a horizontal program."},
    };
    for (const auto& [size, start] : notes) {
        program.size = size;
        pane.refreshNote();
        EXPECT_TRUE(pane.note()->text().startsWith(start)) << pane.note()->text().toStdString();
    }
    record->findChild<QCheckBox*>()->click();
    EXPECT_TRUE(defaults.boolValue(DualSettings::recordKey));
    EXPECT_EQ(changes, 1);

    defaults.set(DualSettings::serviceKey, "gone");
    std::unique_ptr<QWidget> stream(pane.streamSection());
    EXPECT_EQ(pane.serviceMenu()->currentIndex(), 0);  // an unknown saved service shows the first
    EXPECT_FALSE(pane.serverField()->isReadOnly());   // while the field follows the saved id
    EXPECT_EQ(pane.keyField()->echoMode(), QLineEdit::Password);

    pane.serviceChanged(pane.serviceMenu()->findData("youtube"));
    EXPECT_TRUE(pane.serverField()->isReadOnly());
    EXPECT_EQ(pane.serverField()->text(), "rtmps://a.rtmps.youtube.com:443/live2");
    EXPECT_EQ(defaults.string(DualSettings::serverKey), "rtmps://a.rtmps.youtube.com:443/live2");
    pane.serviceChanged(pane.serviceMenu()->findData("custom"));
    EXPECT_FALSE(pane.serverField()->isReadOnly());
    EXPECT_EQ(pane.serverField()->text(), "rtmps://a.rtmps.youtube.com:443/live2");
    pane.serviceChanged(pane.serviceMenu()->findData("local"));
    EXPECT_EQ(pane.serverField()->text(), "rtmp://127.0.0.1/live");
    EXPECT_FALSE(pane.serverField()->isReadOnly());
    EXPECT_EQ(changes, 1);

    // Text still being typed counts once the stream starts; the key only reaches the keychain.
    pane.serverField()->setText("rtmp://typed/live");
    pane.keyField()->setText("secret-key");
    pane.commitFields();
    EXPECT_EQ(DualSettings::savedServer(), "rtmp://typed/live");
    EXPECT_EQ(Keychain::read(DualSettings::streamKeyItem), "secret-key");
    defaults.synchronize();
    EXPECT_EQ(defaults.dictionaryRepresentation().dump().find("secret-key"), std::string::npos);
    for (const char* key : {DualSettings::recordKey, DualSettings::serviceKey, DualSettings::serverKey}) defaults.remove(key);
}

TEST_F(RecordingsPanels, DestinationRowsEditOneSlotAtATime) {
    Keychain::remove(StreamDestination::verticalKey);
    StreamDestinationRows rows(true);
    ASSERT_EQ(rows.rows(), 2);
    EXPECT_EQ(rows.checkBox(0)->text(), "Destination 2");
    EXPECT_EQ(rows.checkBox(1)->text(), "Destination 3");
    EXPECT_EQ(rows.checkBox(1)->property("tag").toInt(), 101);
    EXPECT_EQ(rows.serverField(0)->text(), "rtmps://live.twitch.tv:443/app");  // the slot's preset
    EXPECT_TRUE(rows.serverField(0)->isReadOnly());

    rows.checkBox(1)->click();
    rows.serviceMenu(1)->setCurrentIndex(rows.serviceMenu(1)->findData("kick"));
    emit rows.serviceMenu(1)->activated(rows.serviceMenu(1)->currentIndex());
    EXPECT_FALSE(rows.serverField(1)->isReadOnly());
    rows.serverField(1)->setText("rtmp://kick/app ");
    rows.keyField(1)->setText("k-1");
    rows.commitFields();
    const auto list = StreamDestination::load(true);
    EXPECT_EQ(list[0], (StreamDestination {false, "twitch", "rtmps://live.twitch.tv:443/app", ""}));
    EXPECT_EQ(list[1], (StreamDestination {true, "kick", "rtmp://kick/app ", "k-1"}));
    EXPECT_EQ(StreamDestination::load(false), std::vector<StreamDestination>(3));
}

} // namespace
