// The top bar's output views drawing what the outputs and the program tell them, on the
// offscreen platform with real widgets.

#include "Korvessa/MainWindow/OutputBarView.hpp"
#include "Korvessa/Recordings/RecordStateDot.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace korvessa {
namespace {

using Role = TransportButton::Role;
using Output = TransportView::Output;

class OutputBar : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "output_bar_tests";
        static char* argv[] = {name, nullptr};
        DispatchQueue::bindMainThread();
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    void SetUp() override {
        for (Role role : {Role::record, Role::live, Role::pause, Role::resume, Role::stop, Role::stream, Role::end})
            buttons[static_cast<int>(role)] = new TransportButton(role, "x", {}, &bar);
        recordMeter = new QLabel(&bar);
        streamMeter = new QLabel(&bar);
        for (QPushButton*& button : air) button = new QPushButton("x", &bar);
        view = std::make_unique<OutputBarView>(
            OutputBarView::Widgets {button(Role::record), button(Role::live), button(Role::pause), button(Role::resume),
                                    button(Role::stop), button(Role::stream), button(Role::end), &dot, recordMeter,
                                    streamMeter, &recordBadge, &streamBadge, &hide, &large, &verticalLarge, &meters,
                                    &divider, &bar, {air[0], air[1], nullptr}},
            false);
    }

    TransportButton* button(Role role) const { return buttons[static_cast<int>(role)]; }
    bool shown(Role role) const { return !button(role)->isHidden(); }

    QWidget bar;
    TransportButton* buttons[8] {};
    QLabel* recordMeter = nullptr;
    QLabel* streamMeter = nullptr;
    QPushButton* air[2] {};
    RecordStateDot dot;
    LiveBadge recordBadge, streamBadge;
    QPushButton hide, large, verticalLarge;
    QWidget meters, divider;
    std::unique_ptr<OutputBarView> view;
};

TEST_F(OutputBar, TheTransportShowsTheButtonsThatFitThePhase) {
    struct Case {
        RecordPhase phase;
        bool record, live, pause, resume, stop, pulsing;
        RecordBadge dot;
    } cases[] = {
        {RecordPhase::recording, false, true, true, false, true, true, RecordBadge::recording},
        {RecordPhase::paused, false, true, false, true, true, false, RecordBadge::paused},
        {RecordPhase::idle, true, false, false, false, false, false, RecordBadge::none},
    };
    for (const Case& c : cases) {
        view->setRecordPhase(c.phase);
        const int at = static_cast<int>(c.phase);
        EXPECT_EQ(shown(Role::record), c.record) << at;
        EXPECT_EQ(shown(Role::live), c.live) << at;
        EXPECT_EQ(shown(Role::pause), c.pause) << at;
        EXPECT_EQ(shown(Role::resume), c.resume) << at;
        EXPECT_EQ(shown(Role::stop), c.stop) << at;
        EXPECT_EQ(button(Role::live)->pulsing(), c.pulsing) << at;
        EXPECT_EQ(button(Role::pause)->pulsing(), c.pulsing) << at;
        EXPECT_EQ(dot.state(), c.dot) << at;
    }

    view->setRecordSaving(true);
    for (Role held : {Role::pause, Role::resume, Role::stop}) EXPECT_FALSE(button(held)->isEnabled());
    EXPECT_TRUE(button(Role::record)->isEnabled());
    view->setRecordSaving(false);
    for (Role held : {Role::pause, Role::resume, Role::stop}) EXPECT_TRUE(button(held)->isEnabled());

    for (bool live : {true, false}) {
        view->setStreamLive(live);
        EXPECT_EQ(shown(Role::stream), !live);
        EXPECT_EQ(shown(Role::end), live);
        EXPECT_EQ(button(Role::end)->pulsing(), live);
    }
    view->setStreamConnecting(true);
    EXPECT_FALSE(button(Role::stream)->isEnabled());
    view->setStreamConnecting(false);
    EXPECT_TRUE(button(Role::stream)->isEnabled());

    view->showPressed(Role::pause);
    EXPECT_LT(button(Role::pause)->pressScale(), 1.0);
    EXPECT_EQ(button(Role::record)->pressScale(), 1.0);
    EXPECT_EQ(view->windowWidget(), &bar);
}

// The dropped count, the one figure an operator needs on a meter, reads whole in every
// language; a detail longer still loses its start, never the count.
TEST_F(OutputBar, TheDroppedCountOnAMeterIsNeverCut) {
    for (QLabel* meter : {recordMeter, streamMeter}) meter->setFont(AppChrome::monospacedDigitFont(12));
    for (AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        view->localize();
        const std::string dropped = L10n::t("toolbar.info.dropped", 2422);
        const std::string sent = L10n::t("toolbar.info.sent", std::string("5.0 MB")) + " · " + dropped;
        const std::string paused = L10n::t("toolbar.info.paused") + " · 310.4 MB · " + dropped;
        view->setMeter(Output::stream, {"00:03:12", sent, sent, SystemColors::label(), SystemColors::orange()});
        view->setMeter(Output::record, {"00:03:12", paused, paused, SystemColors::label(), SystemColors::orange()});
        for (const auto& [meter, detail] : {std::pair {streamMeter, sent}, std::pair {recordMeter, paused}}) {
            EXPECT_TRUE(meter->text().contains(QString::fromStdString(detail).toHtmlEscaped())) << language.rawValue() << ": "
                                                                                               << meter->text().toStdString();
            EXPECT_FALSE(meter->text().contains(QChar(0x2026))) << language.rawValue();
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
    view->localize();
    const std::string huge = "999.9 GB sent · 1234567890 dropped";
    view->setMeter(Output::stream, {"99:03:12", huge, huge, SystemColors::label(), SystemColors::orange()});
    EXPECT_TRUE(streamMeter->text().contains(QString::fromUtf8("… · 1234567890 dropped"))) << streamMeter->text().toStdString();
}

TEST_F(OutputBar, MetersAndBadgesShowTheReadingsAndRestingMetersTheirTwoLines) {
    view->setMeter(Output::record, {"00:01:02", "Paused · 3 MB", "00:01:02 · 3 MB", SystemColors::orange(), SystemColors::secondaryLabel()});
    EXPECT_EQ(recordMeter->textFormat(), Qt::RichText);
    EXPECT_TRUE(recordMeter->text().contains("00:01:02"));
    EXPECT_TRUE(recordMeter->text().contains("Paused · 3 MB"));
    EXPECT_TRUE(recordMeter->text().contains(SystemColors::orange().resolve(recordMeter).name(QColor::HexArgb)));
    EXPECT_EQ(recordMeter->toolTip(), "00:01:02 · 3 MB");
    EXPECT_TRUE(streamMeter->text().isEmpty()) << "each output has its own meter";

    view->setBadge(Output::stream, BadgeReading {"LIVE 00:00:09", SystemColors::purple(), true});
    EXPECT_FALSE(streamBadge.isHidden());
    EXPECT_EQ(streamBadge.label()->text(), "LIVE 00:00:09");
    EXPECT_EQ(streamBadge.tint(), SystemColors::purple());
    EXPECT_TRUE(streamBadge.pulsing());
    view->setBadge(Output::stream, std::nullopt);
    EXPECT_TRUE(streamBadge.isHidden());
    EXPECT_FALSE(streamBadge.pulsing());

    view->setIdleMeter(Output::record, "Ready", "1280×720 · 60 fps", "Record tip");
    view->setIdleMeter(Output::stream, "Offline", "Twitch", "Stream tip");
    EXPECT_TRUE(recordMeter->text().contains("Ready"));
    EXPECT_TRUE(recordMeter->text().contains(QString::fromUtf8("1280×720 · 60 fps")));
    EXPECT_EQ(recordMeter->toolTip(), "Record tip");
    EXPECT_TRUE(streamMeter->text().contains("Offline"));
    EXPECT_TRUE(streamMeter->text().contains("Twitch"));
    EXPECT_EQ(streamMeter->toolTip(), "Stream tip");
    // A meter not yet placed in the bar is left alone.
    QLabel loose;
    OutputBarView::Widgets only;
    only.recordMeter = &loose;
    OutputBarView early(only, false);
    early.setIdleMeter(Output::record, "Ready", "1280×720 · 30 fps", "Record tip");
    EXPECT_TRUE(loose.toolTip().isEmpty());
}

TEST_F(OutputBar, PreviewButtonsAndAirTogglesFollowTheProgram) {
    for (bool hidden : {true, false}) {
        view->setPreviewHidden(hidden);
        EXPECT_EQ(meters.isHidden(), hidden);
        EXPECT_EQ(dot.isHidden(), !hidden);
        EXPECT_EQ(hide.toolTip(), QString::fromStdString(L10n::t(hidden ? "toolbar.preview.show.tip" : "toolbar.preview.hide.tip")));
        EXPECT_EQ(hide.accessibleDescription(), hide.toolTip());
        EXPECT_EQ(large.toolTip(), QString::fromStdString(L10n::t("toolbar.preview.large.tip")));
    }
    struct Vertical {
        bool docked, offered;
    };
    for (const Vertical& v : {Vertical {true, true}, Vertical {false, true}, Vertical {false, false}}) {
        view->setVerticalPreview(v.docked, v.offered);
        EXPECT_EQ(divider.isHidden(), !v.docked);
        EXPECT_EQ(verticalLarge.isHidden(), !v.offered);
    }

    struct Air {
        AirState state;
        ThemedColor tint;
    } cases[] = {
        {{true, false, "Take it off"}, SystemColors::green()},
        {{false, true, "Put it on"}, SystemColors::orange()},
        {{false, false, "Add it first"}, SystemColors::tertiaryLabel()},
    };
    for (const Air& c : cases) {
        view->setAirState(1, c.state);
        EXPECT_TRUE(air[1]->text().isEmpty());
        EXPECT_EQ(air[1]->property("airLive").toBool(), c.state.live);
        EXPECT_EQ(air[1]->toolTip(), QString::fromStdString(c.state.tip));
        EXPECT_EQ(air[1]->palette().color(QPalette::ButtonText), c.tint.resolve(air[1]));
    }
    EXPECT_EQ(air[0]->text(), "x") << "only the tab told";
    view->setAirState(2, cases[0].state);  // a tab without a toggle
    view->setAirState(9, cases[0].state);  // beyond the row
}

} // namespace
} // namespace korvessa
