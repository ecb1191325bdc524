#pragma once
// The three-way picture-shape switch of the source panels (16:9, 4:3, phone 9:16).

#include <QButtonGroup>
#include <QWidget>

#include "KorvessaCore/Scene/SourceShape.hpp"

namespace korvessa {

// A segmented, select-one switch: a row of checkable segments, one of them selected.
class SourceShapeSwitch : public QWidget {
public:
    explicit SourceShapeSwitch(QWidget* parent = nullptr);
    void setSegmentCount(int count);
    int segmentCount() const;
    void setLabel(const QString& label, int segment);
    QString label(int segment) const;
    int selectedSegment() const;
    void setSelectedSegment(int segment);
    QButtonGroup* group() const { return group_; }

protected:
    // A switch of appearance writes the style sheet again in its colours.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    QButtonGroup* group_;
};

namespace SourceShapeControl {
// A new switch with the three shapes, the first one selected.
SourceShapeSwitch* control(QWidget* parent = nullptr);
// Labels every segment the control has again in the current language.
void refreshTitles(SourceShapeSwitch& control);
} // namespace SourceShapeControl

} // namespace korvessa
