#pragma once
// The window's record and stream controls as the outputs see them: the transport buttons, the
// record dot, the two meters, the title strip's badges and the window the record countdown and
// the recordings open over. The window implements it; any view may be missing. Main thread.

#include "Korvessa/StudioKit/AppChrome.hpp"

class QLabel;
class QWidget;

namespace korvessa {

class LiveBadge;
class RecordStateDot;

class TransportView {
public:
    virtual ~TransportView() = default;
    virtual TransportButton* transportButton(TransportButton::Role role) const = 0;
    virtual RecordStateDot* recordDot() const = 0;
    virtual QLabel* recordMeter() const = 0;
    virtual QLabel* streamMeter() const = 0;
    virtual LiveBadge* recordBadge() const = 0;
    virtual LiveBadge* streamBadge() const = 0;
    virtual QWidget* windowWidget() const = 0;
};

} // namespace korvessa
