#pragma once
// The window's views around the docked program previews that the program keeps in step: the
// preview buttons, the vertical preview's divider, the program meters, the record dot, the two
// meters and each source tab's on-air button. The window implements it; any view may be
// missing. Main thread.

#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace korvessa {

class RecordStateDot;

class ProgramPreviewView {
public:
    enum class PreviewButton { hide, large, verticalLarge };

    virtual ~ProgramPreviewView() = default;
    virtual QPushButton* previewButton(PreviewButton which) const = 0;
    virtual QWidget* verticalPreviewDivider() const = 0;
    virtual QWidget* programMeters() const = 0;
    virtual RecordStateDot* recordDot() const = 0;
    virtual QLabel* recordMeter() const = 0;
    virtual QLabel* streamMeter() const = 0;
    // The on-air button of each source tab, by tab; null where a tab has none.
    virtual std::vector<QPushButton*> sourceAirButtons() const = 0;
};

} // namespace korvessa
