#pragma once
// The cut editor's named colours and fonts. Each colour is resolved from the palette of the
// widget that paints, so a switch between the light and the dark appearance shows at the next
// paint without rebuilding anything.

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace korvessa::CutTheme {

// The appearance a palette shows: dark when its window colour is dark.
bool isDark(const QPalette& palette);

// A grey of white level `darkWhite` in the dark appearance, `lightWhite` in the light one.
QColor themed(const QPalette& palette, double darkWhite, double lightWhite, double alpha = 1);
// White ink on dark, black ink on light, at `alpha`.
QColor themedInk(const QPalette& palette, double alpha);

QColor window(const QPalette& palette);       // the whole editor
QColor stage(const QPalette& palette);        // the video viewer
QColor panel(const QPalette& palette);        // bars and the clip list
QColor panelRaised(const QPalette& palette);  // clip rows, drop hint
QColor track(const QPalette& palette);        // timeline track, empty drop zone
QColor trackRail(const QPalette& palette);    // ruler and rail, file badge
QColor hairline(const QPalette& palette);     // one-point lines and borders
QColor hairlineStrong(const QPalette& palette);
QColor ink(const QPalette& palette);          // primary text and icons
QColor inkMuted(const QPalette& palette);     // secondary text, section titles
QColor inkFaint(const QPalette& palette);     // tertiary text, section details
QColor accent(const QPalette& palette);       // selection and highlighted controls
QColor markIn(const QPalette& palette);       // the In mark, start edges
QColor markOut(const QPalette& palette);      // the Out mark, end edges
QColor removed(const QPalette& palette);      // ranges the export removes
QColor playhead(const QPalette& palette);
QColor keyframe(const QPalette& palette);     // keyframe marks, the selection band

// `colour` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor colour, double opacity);

// The editor's fonts by size in points; `monospaced` for times and numbers.
QFont font(double pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

} // namespace korvessa::CutTheme
