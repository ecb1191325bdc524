#include "Korvessa/Recordings/RecordCountdown.hpp"
#include "Korvessa/Recordings/RecordStateDot.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QVariantAnimation>

using namespace korvessa;

namespace {

class RecordingsWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        QApplication::setEffectEnabled(Qt::UI_General, true);  // the offscreen platform has none
    }
};

QString shownNumber(const RecordCountdown& countdown) {
    return countdown.panel() ? countdown.panel()->property("text").toString() : QString();
}

TEST_F(RecordingsWidgets, CountdownSettingIsOnUnlessFalse) {
    auto& defaults = UserDefaults::standard();
    defaults.remove(RecordCountdown::settingsKey);
    EXPECT_TRUE(RecordCountdown::enabled());
    defaults.set(RecordCountdown::settingsKey, false);
    EXPECT_FALSE(RecordCountdown::enabled());
    defaults.set(RecordCountdown::settingsKey, "no");
    EXPECT_TRUE(RecordCountdown::enabled());
    defaults.remove(RecordCountdown::settingsKey);
}

// The big number is written in the studio's digits.
TEST_F(RecordingsWidgets, CountdownNumberTakesTheLanguagesDigits) {
    RecordCountdown countdown;
    countdown.tickMilliseconds = 60'000;  // only the first number is looked at
    QWidget window;
    window.setGeometry(100, 120, 800, 600);
    window.show();
    AppLanguage::setCurrent(AppLanguage::ar);
    countdown.start(&window, [] {});
    EXPECT_EQ(shownNumber(countdown).toStdString(), "٣");
    countdown.cancel();
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST_F(RecordingsWidgets, CountsThreeTwoOneThenStarts) {
    RecordCountdown countdown;
    countdown.tickMilliseconds = 60;
    int ticks = 0, done = 0, dropped = 0;
    struct Counting final : RecordCountdown::Tick {
        explicit Counting(int& ticks) : ticks(ticks) {}
        void play() override { ++ticks; }
        int& ticks;
    } counting(ticks);
    countdown.setTick(&counting);
    QWidget window;
    window.setGeometry(100, 120, 800, 600);
    window.show();
    countdown.start(&window, [&] { ++done; });
    ASSERT_TRUE(countdown.running());
    EXPECT_EQ(countdown.remaining(), 3);
    ASSERT_TRUE(countdown.panel());
    EXPECT_EQ(countdown.panel()->size(), QSize(180, 180));
    EXPECT_EQ(countdown.panel()->geometry().topLeft(), QRectF(window.frameGeometry()).center().toPoint() - QPoint(90, 90));
    EXPECT_TRUE(countdown.panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(shownNumber(countdown), "3");
    countdown.start(&window, [&] { ++dropped; });  // ignored while running

    EXPECT_TRUE(QTest::qWaitFor([&] { return countdown.remaining() == 2; }, 2000));
    EXPECT_EQ(shownNumber(countdown), "2");
    EXPECT_TRUE(QTest::qWaitFor([&] { return done == 1; }, 2000));
    EXPECT_FALSE(countdown.running());
    EXPECT_FALSE(countdown.panel());
    EXPECT_EQ(ticks, 3) << "one tick per number, none at the end";
    EXPECT_EQ(dropped, 0);
}

TEST_F(RecordingsWidgets, CancelStopsWithoutStartingAndCentresOnTheScreenWithoutAWindow) {
    RecordCountdown countdown;
    countdown.tickMilliseconds = 50;
    struct Silence final : RecordCountdown::Tick {
        void play() override {}
    } silence;
    countdown.setTick(&silence);
    int done = 0;
    countdown.start(nullptr, [&] { ++done; });
    ASSERT_TRUE(countdown.panel());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        EXPECT_EQ(countdown.panel()->geometry().topLeft(), QRectF(screen->availableGeometry()).center().toPoint() - QPoint(90, 90));
    }
    countdown.cancel();
    EXPECT_FALSE(countdown.running());
    EXPECT_FALSE(countdown.panel());
    QTest::qWait(250);
    EXPECT_EQ(done, 0);
    countdown.cancel();  // nothing runs: nothing happens
}

TEST_F(RecordingsWidgets, TheDotFollowsTheRecordingState) {
    AppLanguage::setCurrent(AppLanguage::en);
    RecordStateDot dot;
    dot.resize(dot.sizeHint());
    EXPECT_EQ(dot.sizeHint(), QSize(16, 16));
    auto centre = [&] { return dot.grab().toImage().pixelColor(8, 8); };
    EXPECT_EQ(centre().alpha(), 0);

    dot.set(RecordBadge::recording);
    EXPECT_TRUE(dot.pulsing());
    EXPECT_EQ(dot.toolTip(), "Recording");
    EXPECT_GT(centre().red(), 200);
    // 0.9 s down to 35 % and 0.9 s back, each way eased in and out: halfway down it is halfway,
    // and it comes to rest at the bottom.
    auto* pulse = dot.findChild<QVariantAnimation*>();
    ASSERT_TRUE(pulse);
    for (const auto& [ms, opacity] : std::vector<std::pair<int, double>> {{450, 0.675}, {810, 0.363}, {900, 0.35}, {1350, 0.675}}) {
        pulse->setCurrentTime(ms);
        EXPECT_NEAR(pulse->currentValue().toReal(), opacity, 0.005) << ms << " ms";
    }

    dot.set(RecordBadge::paused);
    EXPECT_FALSE(dot.pulsing());
    EXPECT_EQ(dot.toolTip(), "Recording paused");
    const QColor amber = centre();
    EXPECT_GT(amber.green(), 140);
    EXPECT_EQ(amber.alpha(), 255);

    dot.set(RecordBadge::none);
    EXPECT_TRUE(dot.toolTip().isEmpty());
    EXPECT_EQ(centre().alpha(), 0);

    QApplication::setEffectEnabled(Qt::UI_General, false);  // less motion asked for
    dot.set(RecordBadge::recording);
    EXPECT_FALSE(dot.pulsing());
    QApplication::setEffectEnabled(Qt::UI_General, true);
}

} // namespace
