// The main window's program meters and the mute badge on source views.

#include "PanelTestSupport.hpp"

#include "Korvessa/AudioDesk/MeterMath.hpp"
#include "Korvessa/AudioDesk/PanelStyle.hpp"
#include "Korvessa/AudioDesk/PeakMeterView.hpp"
#include "Korvessa/AudioDesk/ProgramAudioMeters.hpp"
#include "Korvessa/AudioDesk/ProgramMuteOverlay.hpp"

#include <QContextMenuEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace korvessa;
using Bus = KorvessaAudioBus;

namespace {

// Sends one wheel event at the widget's centre. sendEvent delivers it before returning, so the
// caller can check the result on the next line and the event can live on the stack. A mouse wheel
// fills angle, 120 to a notch; a trackpad case fills pixels instead.
void scroll(QWidget* target, QPoint angle, QPoint pixels = {}) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Events are processed once after show, so pending layout work is handled before a test reads
// sizes or clicks.
struct Shown {
    ProgramAudioMeters meters;
    Shown() {
        meters.show();
        QApplication::processEvents();
    }
};

} // namespace

TEST(ProgramAudioMeters, ColumnsShowMuteAndPeaks) {
    test::ensureApplication();
    Shown shown;
    auto& meters = shown.meters;
    EXPECT_EQ(meters.height(), 99);
    EXPECT_EQ(meters.mic()->meter()->size(), QSize(12, 62));
    EXPECT_EQ(meters.mic()->muteButton()->size(), QSize(22, 18));
    EXPECT_EQ(meters.desktop()->muteButton()->toolTip(), "Mute Desk");

    // Only the microphone is in the map. Its peak of 1.0 must be hidden by the mute, while the
    // desktop's 0.5 must show in full after a single call, with no gradual rise.
    meters.apply({{Bus::mic, AudioBusControl{true, 1, 0}}});
    meters.setPeaks(1.0f, 0.5f);
    EXPECT_TRUE(meters.mic()->muteButton()->isChecked());
    EXPECT_TRUE(meters.mic()->meter()->muted());
    EXPECT_EQ(meters.mic()->meter()->displayLinear(), 0.0f) << "a muted column shows an empty bar";
    EXPECT_FLOAT_EQ(meters.desktop()->meter()->displayLinear(), 0.5f);

    // A missing entry leaves its column alone; unmuting brings the bar back with the next level.
    meters.apply({{Bus::mic, AudioBusControl{false, 1, 0}}});
    // Read before the next setPeaks, so apply itself must leave the other column's level standing.
    EXPECT_FLOAT_EQ(meters.desktop()->meter()->displayLinear(), 0.5f);
    EXPECT_FALSE(meters.mic()->meter()->muted());
    meters.setPeaks(0.25f, 0.5f);
    EXPECT_FLOAT_EQ(meters.mic()->meter()->displayLinear(), 0.25f);
    EXPECT_GT(meters.mic()->meter()->barRect().height(), 0);

    // The desktop column shows the loudest program sound bus; the call, guests and inputs are not in it.
    EXPECT_FLOAT_EQ(ProgramAudioMeters::desktopPeak({{Bus::mic, 0.9f}, {Bus::media, 0.2f}, {Bus::effects, 0.4f},
                                                     {Bus::call, 0.8f}, {Bus::guest1, 0.7f}, {Bus::camera1, 0.6f}}),
                    0.4f);
    // No buses at all count as silence.
    EXPECT_EQ(ProgramAudioMeters::desktopPeak({}), 0.0f);
}

TEST(ProgramAudioMeters, ScrollWheelMovesTheVolumeAlongTheFaderLaw) {
    test::ensureApplication();
    Shown shown;
    auto& meters = shown.meters;
    std::vector<std::pair<Bus, float>> asked;
    const Connection adjustVolumeLink = meters.onAdjustVolume.connect([&](Bus bus, float volume) { asked.emplace_back(bus, volume); });
    struct Case {
        float volume;
        QPoint angle, pixels;
        double expected;
    };
    // The wheel moves the cube root of the volume, by 0.018 per 120 of angle or per trackpad
    // pixel, and the result is cubed again. From 1.0, one notch up gives 1.018 cubed, about 1.055,
    // and 10 pixels give 1.18 cubed, about 1.643. From 2.0, the root 1.26 plus 0.018 would cube to
    // about 2.09, so the answer is held at 2.
    const Case cases[] = {
        {1.0f, {0, 120}, {}, std::pow(1.018, 3)},         // one notch up
        {1.0f, {0, -240}, {}, std::pow(1 - 0.036, 3)},    // two notches down
        {1.0f, {0, 0}, {0, 10}, std::pow(1.18, 3)},       // a trackpad's 10 points
        {2.0f, {0, 120}, {}, 2.0},                        // the top stays the top
        {0.0f, {0, -120}, {}, 0.0},                       // and the bottom the bottom
    };
    for (const auto& c : cases) {
        // The signal carries the new volume itself, not a step, worked out from the volume applied
        // here.
        meters.apply({{Bus::desktop, AudioBusControl{false, c.volume, 0}}});
        asked.clear();
        scroll(meters.desktop(), c.angle, c.pixels);
        // Exactly one ask is expected even at the two ends, where the volume asked for equals the
        // present one. A failure stops the test here because asked[0] is read next.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, Bus::desktop);
        EXPECT_NEAR(asked[0].second, c.expected, 1e-5) << c.volume;
    }
    meters.apply({{Bus::desktop, AudioBusControl{true, 1.0f, 0}}});
    asked.clear();
    scroll(meters.desktop(), {0, 120});
    EXPECT_TRUE(asked.empty()) << "a muted column ignores the wheel";
}

TEST(ProgramAudioMeters, ClickOnAMeterOpensTheMixerAndMTogglesMute) {
    test::ensureApplication();
    Shown shown;
    auto& meters = shown.meters;
    int opened = 0;
    std::vector<Bus> toggled;
    const Connection openMixerLink = meters.onOpenMixer.connect([&] { ++opened; });
    const Connection toggleMuteLink = meters.onToggleMute.connect([&](Bus bus) { toggled.push_back(bus); });
    QTest::mouseClick(meters.mic()->meter(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    QTest::mouseClick(meters.desktop()->muteButton(), Qt::LeftButton);
    QTest::mouseClick(meters.mic()->muteButton(), Qt::LeftButton);
    // The exact list also shows that the click on the bar toggled nothing and that each button
    // reported its own bus once.
    EXPECT_EQ(toggled, (std::vector<Bus>{Bus::desktop, Bus::mic}));
}

namespace {

// The overlay is a child of view, which deletes it, so the raw pointer is good for as long as the
// Host lives.
struct Host {
    QWidget view;
    ProgramMuteOverlay* overlay;
    explicit Host(QSize size) {
        view.resize(size);
        overlay = new ProgramMuteOverlay(&view);
        view.show();
        QApplication::processEvents();
    }
};

} // namespace

TEST(ProgramMuteOverlay, SitsInTheHostsTopRightCornerAndFollowsIt) {
    test::ensureApplication();
    Host host(QSize(400, 300));
    QRect frame = host.overlay->geometry();
    // QRect::right() is left + width - 1, so one is added to get the true edge: 390 in a host 400
    // wide.
    EXPECT_EQ(frame.right() + 1, 400 - 10);
    EXPECT_EQ(frame.top(), 10);
    EXPECT_GE(frame.width(), 72);
    EXPECT_GE(frame.height(), 26);

    host.view.resize(640, 300);
    QApplication::processEvents();
    EXPECT_EQ(host.overlay->geometry().right() + 1, 640 - 10);
    EXPECT_EQ(host.overlay->geometry().top(), 10);

    // Compact below 220 points of host height, with the smaller type.
    struct Case {
        int height;
        bool compact;
        int size;
    };
    // The heights cross the limit in both directions, so compact mode has to switch off again at
    // 220 as well as on at 219. The minimum size holds even with the smaller type.
    for (const Case c : {Case{219, true, 9}, Case{220, false, 11}, Case{100, true, 9}}) {
        host.view.resize(640, c.height);
        QApplication::processEvents();
        EXPECT_EQ(host.overlay->isCompact(), c.compact) << c.height;
        EXPECT_EQ(host.overlay->button()->font().pixelSize(), c.size) << c.height;
        EXPECT_GE(host.overlay->width(), 72);
        EXPECT_GE(host.overlay->height(), 26);
    }
}

TEST(ProgramMuteOverlay, ShowsTheBusStateAndReportsClicks) {
    test::ensureApplication();
    Host host(QSize(400, 300));
    auto* overlay = host.overlay;
    std::vector<Bus> toggled;
    int mixer = 0;
    const Connection toggleLink = overlay->onToggle.connect([&](Bus bus) { toggled.push_back(bus); });
    const Connection openMixerLink = overlay->onOpenMixer.connect([&] { ++mixer; });

    overlay->setBus(Bus::camera2);
    overlay->setMuted(true);
    overlay->refresh();
    EXPECT_EQ(overlay->button()->text(), "MUTE");
    EXPECT_EQ(overlay->button()->toolTip(), "Unmute Camera 2");
    EXPECT_EQ(overlay->overlayOpacity(), 1.0);
    EXPECT_EQ(overlay->toolTip().toStdString().rfind("Click to mute or unmute", 0), 0u);
    const QRect frame = overlay->geometry();
    // The host is rendered and cropped to the badge, so red elsewhere in the view cannot satisfy
    // the check.
    QImage image = test::rendered(host.view).copy(frame);
    const QColor red = PanelStyle::red().resolve(true);
    // A single pixel close to red is enough, so a false result means the whole picture has none.
    auto hasRed = [&](const QImage& picture) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (test::near(picture.pixelColor(x, y), red, 40)) return true;
        return false;
    };
    EXPECT_TRUE(hasRed(image)) << "the muted badge is drawn in red";

    overlay->setMuted(false);
    overlay->refresh();
    EXPECT_EQ(overlay->button()->text(), "ON");
    EXPECT_EQ(overlay->button()->toolTip(), "Mute Camera 2");
    EXPECT_DOUBLE_EQ(overlay->overlayOpacity(), 0.88);
    EXPECT_FALSE(hasRed(test::rendered(host.view).copy(overlay->geometry())));

    QTest::mouseClick(overlay->button(), Qt::LeftButton);
    EXPECT_EQ(toggled, std::vector<Bus>{Bus::camera2});
    // A right-click on the button or the badge opens the mixer and toggles nothing.
    for (QWidget* target : {static_cast<QWidget*>(overlay->button()), static_cast<QWidget*>(overlay)}) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), target->mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(target, &event);
    }
    // One open for each target: a right-click on the button that also opened the mixer through the
    // badge behind it would make three.
    EXPECT_EQ(mixer, 2);
    EXPECT_EQ(toggled.size(), 1u);
}
