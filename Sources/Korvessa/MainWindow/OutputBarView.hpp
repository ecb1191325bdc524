#pragma once
// The top bar's output views as the outputs and the program speak to them: the transport
// buttons, the record dot, the two meters, the title strip's badges, the preview buttons and
// each source tab's on-air toggle. The window makes it over its own widgets, which it owns;
// any of them may be missing or gone. Main thread.

#include "Korvessa/Controllers/ProgramPreviewView.hpp"
#include "Korvessa/Controllers/TransportView.hpp"

#include <QPointer>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;

namespace korvessa {

class LiveBadge;
class RecordStateDot;

class OutputBarView final : public TransportView, public ProgramPreviewView {
public:
    struct Widgets {
        QPointer<TransportButton> record, live, pause, resume, stop, stream, end;
        QPointer<RecordStateDot> recordDot;
        QPointer<QLabel> recordMeter, streamMeter;
        QPointer<LiveBadge> recordBadge, streamBadge;
        QPointer<QPushButton> previewHide, previewLarge, verticalLarge;
        QPointer<QWidget> programMeters, verticalDivider, window;
        // By source tab; null where a tab has none.
        std::vector<QPointer<QPushButton>> air;
    };

    // `animated`: the transport fades its buttons in and out (the window's does).
    OutputBarView(Widgets widgets, bool animated);

    // The window the countdown and the recordings open over, once it is made.
    void setWindow(QWidget* window) { widgets_.window = window; }
    // The preview buttons' tips in the current language.
    void localize();
    // A meter as wide as its resting lines and a long show's detail in the current language
    // (its font set first); localize() fits both meters.
    static void fitMeter(QLabel* meter);
    // A meter's two lines: the clock, and under it the detail on one line, its start cut to
    // the meter's width where it is longer.
    static QString meterText(const QLabel* label, const std::string& clock, const ThemedColor& clockColour,
                             const std::string& detail, const ThemedColor& detailColour);

    void setRecordPhase(RecordPhase phase) override;
    void setRecordSaving(bool saving) override;
    void setStreamLive(bool live) override;
    void setStreamConnecting(bool connecting) override;
    void showPressed(TransportButton::Role role) override;
    void setMeter(Output which, const MeterReading& reading) override;
    void setBadge(Output which, const std::optional<BadgeReading>& badge) override;
    QWidget* windowWidget() const override { return widgets_.window; }

    void setPreviewHidden(bool hidden) override;
    void setVerticalPreview(bool docked, bool offered) override;
    void setAirState(std::size_t tab, const AirState& state) override;
    // The tab row's air toggles, after the row was made again.
    void setAirButtons(std::vector<QPointer<QPushButton>> air) { widgets_.air = std::move(air); }
    void setIdleMeter(Output which, const std::string& first, const std::string& second, const std::string& tip) override;

private:
    TransportButton* button(TransportButton::Role role) const;

    Widgets widgets_;
    const bool animated_;
    bool previewHidden_ = false;
};

} // namespace korvessa
