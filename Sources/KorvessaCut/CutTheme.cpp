/*
 * Every colour is computed afresh from the palette passed in, and no state is kept between calls.
 * The light or dark choice rests on isDark alone: surfaces and lines turn it into greys, signal
 * colours into one of two fixed values. Text and accent colours skip that choice and come straight
 * from the palette's active group.
 */
#include "KorvessaCut/CutTheme.hpp"

#include <QWidget>

namespace korvessa::CutTheme {

namespace {

QColor themeGrey(double white, double alpha) { return QColor::fromRgbF(float(white), float(white), float(white), float(alpha)); }

// QColor::fromRgb ignores the alpha byte of a QRgb, so these colours come out opaque whatever
// their top byte says; use withOpacity for a fainter one.
QColor themePick(const QPalette& palette, QRgb dark, QRgb light) { return QColor::fromRgb(isDark(palette) ? dark : light); }

} // namespace

// The active group: a disabled or inactive widget keeps the editor's colours and dims them itself.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Window).lightness() < 128; }

// White levels run from 0 to 1: window's 0.115 gives a grey of about 29 out of 255 in the dark
// appearance, its 0.96 about 245 in the light.
QColor themed(const QPalette& palette, double darkWhite, double lightWhite, double alpha) {
    return themeGrey(isDark(palette) ? darkWhite : lightWhite, alpha);
}

QColor themedInk(const QPalette& palette, double alpha) { return themeGrey(isDark(palette) ? 1.0 : 0.0, alpha); }

QColor window(const QPalette& p) { return themed(p, 0.115, 0.96); }
QColor stage(const QPalette& p) { return themed(p, 0.075, 0.905); }
QColor panel(const QPalette& p) { return themed(p, 0.145, 0.985); }
QColor panelRaised(const QPalette& p) { return themed(p, 0.185, 1.0); }
QColor track(const QPalette& p) { return themed(p, 0.2, 0.925); }
QColor trackRail(const QPalette& p) { return themed(p, 0.26, 0.87); }
QColor hairline(const QPalette& p) { return themedInk(p, 0.13); }
QColor hairlineStrong(const QPalette& p) { return themedInk(p, 0.24); }

// The label inks follow the palette's own text colour, the secondary ones fainter.
QColor ink(const QPalette& p) { return p.color(QPalette::Active, QPalette::WindowText); }
QColor inkMuted(const QPalette& p) { return withOpacity(ink(p), 0.6); }
QColor inkFaint(const QPalette& p) { return withOpacity(ink(p), 0.3); }
QColor accent(const QPalette& p) { return p.color(QPalette::Active, QPalette::Highlight); }

// Signal colours, each a little lighter in the dark appearance.
QColor markIn(const QPalette& p) { return themePick(p, 0xff30d158, 0xff34c759); }
QColor markOut(const QPalette& p) { return themePick(p, 0xffff9f0a, 0xffff9500); }
QColor removed(const QPalette& p) { return themePick(p, 0xffff453a, 0xffff3b30); }
QColor playhead(const QPalette& p) { return themePick(p, 0xffff375f, 0xffff2d55); }
QColor keyframe(const QPalette& p) { return themePick(p, 0xffffd60a, 0xffffcc00); }

// Scales the alpha already there instead of replacing it, so a half-transparent ink at 0.6 ends at
// 0.3. The colour is taken by value, leaving the caller's own unchanged.
QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

QFont font(double pointSize, QFont::Weight weight, bool monospaced) {
    QFont f;
    if (monospaced) {
        f.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
        // Families are tried in order; the style hint guides Qt's choice when none of them
        // matches.
        f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace")});
    }
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

} // namespace korvessa::CutTheme
