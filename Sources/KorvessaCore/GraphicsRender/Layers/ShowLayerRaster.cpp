/*
 * Paints a layer into a premultiplied picture of its own size and returns it with the rectangle,
 * cut and opacity of its animation pose. The closure from makeRasterizer is the main path: motion
 * gives the pose, widget picks a painter by kind, and a sweep, a sheen or the scrolling window
 * comes last. Wrapped text goes through assemble, layOut and Laid for drawing as well as for
 * measure and lines, so they break lines alike. The still cache in image is shared between callers
 * under a lock, and LayerWarmer fills it ahead of time by drawing on a queue. attach connects
 * these functions to a store's callbacks.
 */
#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowFontNames.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerEffects.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowPictureLayout.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerMotion.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"

namespace korvessa::ShowGraphicRaster {

namespace {

// Replaces the colour's alpha and does not multiply it, so any alpha the colour came with is lost.
// Values outside 0 ... 1 are clamped.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// Three box blurs of the alpha of a premultiplied picture, in place (about a Gaussian).
void blur(QImage& picture, double radius) {
    // The window is 2r + 1 pixels wide: a radius of 10 gives r = 5 and averages 11 pixels. r is at
    // least 1, so even a radius of 0 softens the picture a little.
    const int r = std::max(1, static_cast<int>(std::lround(radius / 2)));
    const int w = picture.width(), h = picture.height();
    // Holds the unblurred row or column, since the results overwrite the picture while later
    // pixels still need the old values.
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        // All four bytes go through the same windows and the same rounding down. A colour byte
        // that was no larger than its alpha therefore stays so, and the picture remains validly
        // premultiplied.
        for (int channel = 0; channel < 4; ++channel) {
            for (int y = 0; y < h; ++y) {
                auto* row = picture.scanLine(y);
                for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = row[4 * x + channel];
                int sum = 0;
                // Positions outside the row repeat its edge pixel, so the sum has 2r + 1 terms
                // even at the border or when the row is shorter than the window.
                for (int x = -r; x <= r; ++x) sum += line[static_cast<std::size_t>(std::clamp(x, 0, w - 1))];
                for (int x = 0; x < w; ++x) {
                    row[4 * x + channel] = static_cast<uchar>(sum / (2 * r + 1));
                    // Slides the window by one pixel in constant time whatever the radius. With r
                    // = 1 at x = 0 the sum holds pixel 0 twice and pixel 1; adding pixel 2 and
                    // taking pixel 0 away once leaves 0, 1 and 2, the window of x = 1.
                    sum += line[static_cast<std::size_t>(std::min(x + r + 1, w - 1))] - line[static_cast<std::size_t>(std::max(x - r, 0))];
                }
            }
            for (int x = 0; x < w; ++x) {
                for (int y = 0; y < h; ++y) line[static_cast<std::size_t>(y)] = picture.scanLine(y)[4 * x + channel];
                int sum = 0;
                for (int y = -r; y <= r; ++y) sum += line[static_cast<std::size_t>(std::clamp(y, 0, h - 1))];
                for (int y = 0; y < h; ++y) {
                    picture.scanLine(y)[4 * x + channel] = static_cast<uchar>(sum / (2 * r + 1));
                    sum += line[static_cast<std::size_t>(std::min(y + r + 1, h - 1))] - line[static_cast<std::size_t>(std::max(y - r, 0))];
                }
            }
        }
    }
}

// A text ready for a QTextLayout. The format ranges count UTF-16 units of `text`, so whatever
// inserts into the text must move the ranges with it, as insertHyphen does.
struct Assembled {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QTextOption option;
};

// The reveal over an assembled text: per character (UTF-16 unit) a factor on its alphas,
// 0 hiding it (its place kept).
void applyReveal(Assembled& out, const ShowTextReveal& reveal) {
    std::vector<double> factor(static_cast<std::size_t>(out.text.size()), 1.0);
    std::vector<std::pair<int, int>> clusters;  // [start, end) of each character as seen
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, out.text);
    for (int start = 0; start < out.text.size();) {
        int end = static_cast<int>(finder.toNextBoundary());
        // The finder returns -1 when it has no further boundary; the rest of the text then becomes
        // the last cluster, which also guarantees that the loop moves on.
        if (end <= start) end = static_cast<int>(out.text.size());
        clusters.emplace_back(start, end);
        start = end;
    }
    const auto count = static_cast<double>(clusters.size());
    if (reveal.cascade) {
        // A soft front runs over the text, `band` clusters wide. With 20 clusters the band is 8,
        // and at progress 0.5 the front stands at 14: cluster 6 is fully shown, cluster 10 half
        // and cluster 14 not yet. The front ends at count + band, so the last cluster is complete
        // at progress 1.
        const double band = std::max(3.0, 0.4 * count), front = (band + count) * reveal.progress;
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const double g = (front - static_cast<double>(i)) / band;
            const auto [a, b] = clusters[i];
            // Finished clusters and white space keep their factor of 1; there is no ink in a space
            // to fade.
            if (g >= 0.999 || out.text.mid(a, b - a).trimmed().isEmpty()) continue;
            for (int k = a; k < b; ++k) factor[static_cast<std::size_t>(k)] = std::max(g, 0.0);
        }
    } else {
        // The number of characters to show is limited to the clusters there are. Everything from
        // the first cluster not yet shown to the end of the text gets factor 0, and a complete
        // reveal leaves the formats as they were.
        const std::size_t shown = std::min(reveal.shown(out.text.toStdString()), clusters.size());
        if (shown >= clusters.size()) return;
        for (int k = clusters[shown].first; k < out.text.size(); ++k) factor[static_cast<std::size_t>(k)] = 0;
    }
    // Each range is split into ranges of one unit, because neighbours may now differ in alpha. The
    // hidden letters stay in the text with their fonts, so lines break at the same places
    // throughout the reveal.
    QList<QTextLayout::FormatRange> split;
    for (const auto& range : out.formats)
        for (int k = range.start; k < range.start + range.length; ++k) {
            QTextCharFormat format = range.format;
            const double f = factor[static_cast<std::size_t>(k)];
            if (f < 1) {
                QColor c = format.foreground().color();
                c.setAlphaF(static_cast<float>(c.alphaF() * f));
                format.setForeground(c);
                // A hidden letter loses its outline pen altogether, while a half-shown one has the
                // pen faded by the same factor as its fill.
                if (f <= 0) {
                    format.setTextOutline(QPen(Qt::NoPen));
                } else if (format.textOutline().style() != Qt::NoPen) {
                    QPen pen = format.textOutline();
                    QColor o = pen.color();
                    o.setAlphaF(static_cast<float>(o.alphaF() * f));
                    pen.setColor(o);
                    format.setTextOutline(pen);
                }
            }
            split.append({k, 1, format});
        }
    out.formats = split;
}

// Text is laid out at one size whatever the size of the picture: its largest run at
// kLayoutSize pixels, the others in proportion, then drawn scaled. Whole pixel sizes at each
// scale would wrap the same words at different places on the editor's canvas and each camera.
constexpr double kLayoutSize = 96;

// Layout pixels per picture pixel for a layer's text.
double layoutUnit(const ShowGraphic& layer) {
    // The layer's own font size counts only when there are no spans. A largest run of 48 pixels
    // gives a unit of 2. The floor of 8 is the one assemble applies, so the largest run comes out
    // at exactly kLayoutSize.
    double largest = layer.spans.empty() ? std::max(layer.fontSize, 8.0) : 0;
    for (const ShowTextSpan& span : layer.spans) largest = std::max(largest, std::max(span.fontSize, 8.0));
    return kLayoutSize / largest;
}

// The spans (or the title) as one text with a format per span, its sizes times `unit`.
Assembled assemble(const ShowGraphic& layer, double alpha, bool withOutline, const std::optional<ShowTextReveal>& reveal = {},
                   double unit = 1) {
    Assembled out;
    std::vector<ShowTextSpan> spans = layer.spans;
    // Without spans the title becomes a single span in the layer's font, size and colour, so the
    // rest of the function has one case to handle.
    if (spans.empty()) spans.push_back({layer.title, layer.fontName, layer.fontSize, layer.colorHex});
    const double outline = layer.kind == ShowGraphicKind::text ? layer.textLook.outline : 0;
    QString previous;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto& span = spans[i];
        const QString text = QString::fromStdString(span.text);
        QTextCharFormat format;
        format.setFont(font(span.fontName, std::max(span.fontSize, 8.0) * unit));
        format.setForeground(withAlpha(color(span.colorHex), alpha));
        if (withOutline && outline > 0.01) {
            // The pen is centred on the contour, so only half its width lies outside the letters,
            // hence the factor 2. An outline of 3 at unit 2 gives a pen of 12 layout pixels, which
            // is 6 picture pixels with 3 of them outside.
            QPen pen(withAlpha(color(layer.textLook.outlineHex), alpha), 2 * outline * unit);
            pen.setJoinStyle(Qt::RoundJoin);
            format.setTextOutline(pen);
        }
        // Two spans that meet without white space get one space between them: "Live" and "now"
        // become "Live now". Empty spans are passed over, because `previous` keeps the last span
        // that had text.
        if (i > 0 && !previous.isEmpty() && !previous.back().isSpace() && !text.isEmpty() && !text.front().isSpace()) {
            out.formats.append({static_cast<int>(out.text.size()), 1, format});
            out.text += ' ';
        }
        // The range is taken before the text is appended, so its start is the current length. The
        // newline replacement further down swaps one unit for one and leaves these ranges valid.
        if (!text.isEmpty()) out.formats.append({static_cast<int>(out.text.size()), static_cast<int>(text.size()), format});
        out.text += text;
        if (!text.isEmpty()) previous = text;
    }
    // A text layout breaks lines only at line separators; a flowing text stays on one line.
    out.text.replace(QLatin1Char('\n'), layer.flow == ShowTextFlow::none ? QChar(QChar::LineSeparator) : QChar(' '));
    const Qt::Alignment align = layer.align == ShowTextAlign::center ? Qt::AlignHCenter
                                : layer.align == ShowTextAlign::right ? Qt::AlignRight
                                                                      : Qt::AlignLeft;
    // Without AlignAbsolute Qt would mirror left and right in a right-to-left text.
    out.option.setAlignment(align | Qt::AlignAbsolute);
    out.option.setTextDirection(layer.flow == ShowTextFlow::rtl ? Qt::RightToLeft : Qt::LeftToRight);
    // A word longer than the box breaks inside itself rather than running out of both sides of a
    // centred line.
    out.option.setWrapMode(layer.flow == ShowTextFlow::none ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                                            : QTextOption::NoWrap);
    // Comes last because the reveal counts its factors over the finished text, with the joining
    // spaces already in it.
    if (reveal) applyReveal(out, *reveal);
    return out;
}

// Where a line of a wrapping text ends inside a word that had no room on a line of its own:
// the place before which that word takes a hyphen and goes on on the next line, chosen so the
// hyphen fits too. None when every line ends where a line may end.
std::optional<int> hyphenPlace(const QTextLayout& layout, const Assembled& text, double width) {
    const QString& chars = text.text;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, chars);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, chars);
    // The last line is left out: nothing follows it, so it cannot end inside a word.
    for (int i = 0; i + 1 < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int start = line.textStart(), end = start + line.textLength();
        // A line next to white space ended between words, and so did one that reached the end of
        // the text; neither needs a hyphen.
        if (end <= start || end >= chars.size() || chars.at(end - 1).isSpace() || chars.at(end).isSpace()) continue;
        breaks.setPosition(end);
        // Other permitted break places, such as after a hyphen already in the word, are left alone
        // too.
        if (breaks.isAtBoundary()) continue;
        // The hyphen will take the format of the line's last character, so its width is measured
        // in that font.
        QFont face;
        for (const auto& range : text.formats)
            if (range.start <= end - 1 && end - 1 < range.start + range.length) face = range.format.font();
        // Room for the hyphen and as much again, so a line filled to its end keeps its
        // letters' overhang inside the picture.
        const double hyphen = QFontMetricsF(face).horizontalAdvance(QLatin1Char('-'));
        graphemes.setPosition(end);
        int place = end;
        // Steps back a whole character at a time, so an accent is never parted from its letter.
        // With a width of 100 and a hyphen of 6, the letters kept must fit into 88. The 0.01
        // absorbs rounding in the cursor positions.
        while (place > start && std::abs(line.cursorToX(place) - line.cursorToX(start)) + 2 * hyphen > width + 0.01) {
            const qsizetype before = graphemes.toPreviousBoundary();
            // Stops while at least one character is still left before the hyphen, however narrow
            // the box is.
            if (before <= start) break;
            place = static_cast<int>(before);
        }
        if (place <= start) {
            graphemes.setPosition(start);
            place = static_cast<int>(std::min<qsizetype>(graphemes.toNextBoundary(), end));
        }
        return place;
    }
    return std::nullopt;
}

// A hyphen and a line break at `place`, in the format of the character before it.
void insertHyphen(Assembled& text, int place) {
    // Adds two UTF-16 units, the hyphen and the line separator, which is why the ranges below move
    // or grow by 2. With ranges 0 ... 5 and 5 ... 9 and a place of 5, the first grows to 7 and the
    // second starts at 7. Under a reveal the hyphen is therefore as visible as the letter before
    // it.
    text.text.insert(place, QStringLiteral("-\u2028"));
    for (auto& range : text.formats) {
        if (range.start >= place) range.start += 2;
        else if (range.start + range.length >= place) range.length += 2;
    }
}

// Lays the text out at `width`; returns its height. A word too long for a line of its own is
// broken with a hyphen.
double layOut(QTextLayout& layout, Assembled text, double width) {
    double y = 0;
    // Each round adds at most one hyphen and lays the whole text out again, because a hyphen
    // shifts all the lines after it. After 64 insertions the loop ends with a layout that still
    // matches its text, so a very narrow box cannot keep it running. `text` is a copy, so the
    // caller's text has no hyphens in it.
    for (int round = 0;; ++round) {
        layout.setText(text.text);
        layout.setTextOption(text.option);
        layout.setFormats(text.formats);
        layout.beginLayout();
        y = 0;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            // Lines are 2 layout pixels apart. The gap after the last line is taken off at the
            // end, where the lower limit of 0 covers a layout without lines.
            y += line.height() + 2;
        }
        layout.endLayout();
        if (text.option.wrapMode() == QTextOption::NoWrap || round >= 64) break;
        const auto place = hyphenPlace(layout, text, width);
        if (!place) break;
        insertHyphen(text, *place);
    }
    return std::max(0.0, y - 2);
}

// The width of a laid-out line without its trailing white space (a line that ends in spaces
// must not make its box or its gradient wider than its words).
double inkedWidth(const QTextLine& line, const QString& text) {
    const int start = line.textStart();
    int end = start + line.textLength();
    while (end > start && text.at(end - 1).isSpace()) --end;
    // Without trailing white space the natural width is already right. Otherwise the width runs
    // between the cursor positions of the first and last ink, as an absolute value because a
    // right-to-left line runs the other way.
    if (end == start + line.textLength()) return line.naturalTextWidth();
    if (end == start) return 0;
    return std::abs(line.cursorToX(end) - line.cursorToX(start));
}

// Takes the text from the layout and not from the caller, since layOut may have added hyphens that
// shift the positions.
double widestLine(const QTextLayout& layout) {
    double widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) widest = std::max(widest, inkedWidth(layout.lineAt(i), layout.text()));
    return widest;
}

// A layer's text laid out in layout pixels (`unit` of them per picture pixel), measured and
// drawn in picture pixels.
struct Laid {
    explicit Laid(double unit) : unit(unit) {}
    // Returns the height in picture pixels.
    double lay(const Assembled& text, double width) { return layOut(layout, text, width * unit) / unit; }
    double widest() const { return widestLine(layout) / unit; }
    // Needs lay to have run before. `origin` is the upper left corner of the text in the painter's
    // coordinates; the scale turns layout pixels back into picture pixels and is undone
    // afterwards.
    void draw(QPainter& painter, QPointF origin) const {
        painter.save();
        painter.translate(origin);
        painter.scale(1 / unit, 1 / unit);
        layout.draw(&painter, QPointF(0, 0));
        painter.restore();
    }
    QTextLayout layout;
    const double unit;
};

// Paints the shadow, the fill and then the border of a text's box. The shadow and border follow
// `fade` alone and only the fill takes boxOpacity, so a box with a clear fill can still have a
// visible border.
void drawTextBox(QPainter& painter, const ShowTextLook& look, const QRectF& rect, double fade) {
    if (look.box == ShowTextBox::none) return;
    // The corner is at most half the shorter side: a corner of 40 on a box 50 high becomes 25,
    // which gives round ends.
    const double r = std::min({std::max(look.corner, 0.0), rect.height() / 2, rect.width() / 2});
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    const double a = std::clamp(fade * look.boxOpacity, 0.0, 1.0);
    if (look.boxShadow > 0.01) {
        // t sets the size of the shadow: a strength of 0.5 gives t = 13, a drop of 3.9 pixels and
        // a blur radius of 11.7. Strengths over 1 count as 1, so t stops at 22.
        const double s = std::min(look.boxShadow, 1.0), t = 18 * s + 4;
        // The blur works on whole pixels, so the shadow is painted into a clear picture of the
        // device's size, with the painter's transform already in it, and then laid on without a
        // transform.
        QImage shade(painter.device()->width(), painter.device()->height(), QImage::Format_ARGB32_Premultiplied);
        shade.fill(Qt::transparent);
        {
            QPainter p(&shade);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(painter.transform());
            p.fillPath(path.translated(0, 0.3 * t), withAlpha(Qt::black, fade * 0.6 * s));
        }
        blur(shade, 0.9 * t);
        QPainterPath outside;
        // The box's own shape is cut out of the shadow's area, so the shadow does not darken a
        // translucent or glass fill from below.
        outside.addRect(rect.adjusted(-3 * t, -3 * t, 3 * t, 3 * t));
        outside = outside.subtracted(path);
        painter.save();
        painter.resetTransform();
        painter.setClipPath(painter.transform().map(outside));
        painter.drawImage(0, 0, shade);
        painter.restore();
    }
    if (a > 0.01) {
        if (look.box == ShowTextBox::gradient) {
            painter.save();
            // Intersecting keeps a clip the caller has set; replacing it would let the gradient
            // paint outside that clip.
            painter.setClipPath(path, Qt::IntersectClip);
            fillGradient(painter, {withAlpha(color(look.boxHex), a), withAlpha(color(look.box2Hex), a)}, path.boundingRect(),
                         -look.angle);
            painter.restore();
        } else {
            painter.fillPath(path, withAlpha(color(look.boxHex), a));
            if (look.box == ShowTextBox::glass) {
                painter.save();
                painter.setClipPath(path, Qt::IntersectClip);
                // A glass box is a solid fill with a faint white sheen over it that runs from 12 %
                // to nothing.
                fillGradient(painter, {withAlpha(Qt::white, 0.12 * fade), withAlpha(Qt::white, 0)}, path.boundingRect(), -90);
                painter.restore();
            }
        }
    }
    if (look.border > 0.01) {
        // The stroke is centred on its path, so the path is moved in by half the border and the
        // line stays inside `rect`. With a corner of 16 and a border of 4 the path lies 2 pixels
        // in and has a corner of 14, parallel to the outer edge.
        const QRectF inner = rect.adjusted(look.border / 2, look.border / 2, -look.border / 2, -look.border / 2);
        const double rb = std::min({std::max(r - look.border / 2, 0.0), inner.width() / 2, inner.height() / 2});
        painter.save();
        painter.setPen(QPen(withAlpha(color(look.borderHex), fade), look.border));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, rb, rb);
        painter.restore();
    }
}

} // namespace

// Looks for a font in three steps: an installed family of exactly this name in any letter case,
// then the family, weight and slant that ShowFontNames gives for the name, if installed, and last
// the application's default font in DemiBold. An unknown name therefore still gives a usable font.
QFont font(const std::string& name, double size) {
    QFont chosen;
    const QString wanted = QString::fromStdString(name);
    const auto face = ShowFontNames::resolve(name);
    if (!wanted.isEmpty() && QFontDatabase::families().contains(wanted, Qt::CaseInsensitive)) {
        chosen = QFont(wanted);
        chosen.setWeight(QFont::Normal);
    } else if (face && QFontDatabase::hasFamily(QString::fromStdString(face->family))) {
        chosen = QFont(QString::fromStdString(face->family));
        chosen.setWeight(static_cast<QFont::Weight>(face->weight));
        chosen.setItalic(face->italic);
    } else {
        chosen = QFont();
        chosen.setWeight(QFont::DemiBold);
    }
    // Sizes are whole pixels here, so 10.4 becomes 10. Text laid out near kLayoutSize loses far
    // less in proportion to this rounding than small text would.
    chosen.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return chosen;
}

// The lines as drawRich would break them in a text area of this width, which excludes padding and
// shadow margin. Hyphens added by layOut are part of the result.
std::vector<std::string> lines(const ShowGraphic& layer, double width) {
    const double unit = layoutUnit(layer);
    Laid laid(unit);
    laid.lay(assemble(layer, 1, false, std::nullopt, unit), std::max(width, 1.0));
    std::vector<std::string> out;
    // Read back from the layout, because the line positions refer to the text with its added
    // hyphens. The trim below also removes the line separator a line may end with.
    const QString text = laid.layout.text();
    for (int i = 0; i < laid.layout.lineCount(); ++i) {
        const QTextLine line = laid.layout.lineAt(i);
        QString part = text.mid(line.textStart(), line.textLength());
        while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
        out.push_back(part.toStdString());
    }
    return out;
}

// Measures the words alone, in picture pixels: padding, outline and shadow are not included. The
// width is that of the widest line and may be less than `width`.
QSizeF measure(const ShowGraphic& layer, double width) {
    const double unit = layoutUnit(layer);
    Laid laid(unit);
    const double height = laid.lay(assemble(layer, 1, false, std::nullopt, unit), std::max(width, 1.0));
    return {laid.widest(), height};
}

// Draws the box at `fade` and the text at `fade` times `ink`, so a lagging text can come in after
// its box. Shadow margin, padding and text area are nested inside `rect`, and the text is prepared
// in a separate picture, since its shadow and its gradient both need the shape of the finished
// letters.
void drawRich(QPainter& painter, const ShowGraphic& layer, const QRectF& rect, double fade, double ink,
              const std::optional<ShowTextReveal>& reveal) {
    const ShowTextLook& look = layer.textLook;
    // Equals the shadow size t in drawTextBox and makes room for the shadow inside `rect`. A full
    // shadow takes 22 pixels on each side, but never more than a quarter of the width or height.
    const double margin = look.box != ShowTextBox::none && look.boxShadow > 0.01 ? std::min(look.boxShadow, 1.0) * 18 + 4 : 0;
    const double inset = std::min({margin, rect.width() / 4, rect.height() / 4});
    const QRectF outer = rect.adjusted(inset, inset, -inset, -inset);
    drawTextBox(painter, look, outer, fade);
    const double alpha = std::clamp(fade * ink, 0.0, 1.0);
    // Text that is not visible yet ends the work here, with the box already drawn.
    if (alpha <= 0.01) return;
    const double o = layer.kind == ShowGraphicKind::text ? look.outline : 0;
    // The padding is at least the outline's width, which leaves room for the stroke. Above and
    // below it is 0.6 of that: a padding of 16 leaves 16 at the sides and 9.6 at top and bottom,
    // and each is capped at a third of the box.
    const double pad = look.box != ShowTextBox::none ? std::max(look.padding, o) : o;
    const QRectF inner = outer.adjusted(std::min(outer.width() / 3, pad), std::min(outer.height() / 3, 0.6 * pad),
                                        -std::min(outer.width() / 3, pad), -std::min(outer.height() / 3, 0.6 * pad));
    // Outline and fill fade as one picture: drawn opaque, then laid on at the text alpha.
    const double unit = layoutUnit(layer);
    const Assembled text = assemble(layer, o > 0.01 ? 1.0 : alpha, false, reveal, unit);
    if (text.text.isEmpty() || !(inner.width() > 0)) return;
    Laid laid(unit);
    // The height is limited to the text area, so text that is too tall starts at the top of the
    // area and runs out below, up to the clip at the box. Shorter text is centred vertically.
    const double height = std::min(inner.height(), std::ceil(laid.lay(text, inner.width())));
    const QPointF origin(inner.left(), inner.center().y() - height / 2);
    // The text is drawn into clear pictures of the device's size, placed and clipped as `painter` draws.
    const auto begin = [&](QPainter& on) {
        on.setRenderHint(QPainter::Antialiasing);
        on.setRenderHint(QPainter::TextAntialiasing);
        on.setTransform(painter.transform());
        on.setClipRect(outer);
    };
    QImage ink_(painter.device()->width(), painter.device()->height(), QImage::Format_ARGB32_Premultiplied);
    ink_.fill(Qt::transparent);
    {
        QPainter p(&ink_);
        begin(p);
        if (o > 0.01) {  // the stroke behind the fill, so only its outer half shows
            // The stroke is a second layout with the same fonts, unit, width and reveal as the
            // fill. It must stay so, or the two would break lines at different places and no
            // longer lie on each other.
            Laid stroke(unit);
            stroke.lay(assemble(layer, 1.0, true, reveal, unit), inner.width());
            stroke.draw(p, origin);
        }
        if (look.fill == ShowTextFill::gradient) {
            // The gradient over the glyphs alone, as wide as the widest line; the outline
            // around them keeps its colour.
            QImage glyphs(ink_.size(), QImage::Format_ARGB32_Premultiplied);
            glyphs.fill(Qt::transparent);
            {
                QPainter g(&glyphs);
                begin(g);
                laid.draw(g, origin);
                const double w = std::max(1.0, std::min(inner.width(), std::ceil(laid.widest())));
                const double x = inner.left() + (layer.align == ShowTextAlign::center ? (inner.width() - w) / 2
                                                 : layer.align == ShowTextAlign::right ? inner.width() - w
                                                                                       : 0);
                // SourceAtop colours only where glyphs already are and keeps their alpha, so
                // smooth edges and letters half shown by a reveal survive. This is also why the
                // gradient's colours are fully opaque.
                g.setCompositionMode(QPainter::CompositionMode_SourceAtop);
                fillGradient(g, {withAlpha(color(layer.colorHex), 1), withAlpha(color(look.fill2Hex), 1)},
                             QRectF(x, inner.top(), w, inner.height()), -look.angle);
            }
            p.save();
            // The glyph picture is already placed and clipped in device pixels; applying the
            // transform once more would shift it twice.
            p.resetTransform();
            p.setClipping(false);
            p.drawImage(0, 0, glyphs);
            p.restore();
        } else {
            laid.draw(p, origin);
        }
    }
    if (look.shadow > 0.01) {
        const double s = std::clamp(look.shadow, 0.0, 1.0), z = std::max(layer.fontSize, 12.0);
        // Gradient text without a box glows in its second colour, and other text gets a black
        // shadow.
        const QColor tone = look.fill == ShowTextFill::gradient && look.box == ShowTextBox::none ? color(look.fill2Hex) : QColor(Qt::black);
        QImage shade = ink_.copy();
        {
            QPainter p(&shade);
            // SourceIn keeps the alpha of the drawn text, outline included, and replaces its
            // colour, so letters a reveal still hides cast no shadow.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(shade.rect(), withAlpha(tone, 0.8 * s));
        }
        // A font size of 48 with a shadow of 0.5 gives a radius of 5.84 and, below, an offset of
        // 1.2 pixels down. The shadow is laid down before the text, so the letters stay on top.
        blur(shade, 0.16 * z * s + 2);
        painter.save();
        painter.resetTransform();
        // Outlined text was drawn opaque and takes its alpha here. Other text already carries it
        // in its colours, where a second factor would fade it twice.
        painter.setOpacity(o > 0.01 ? alpha : 1.0);
        painter.drawImage(QPointF(0, 0.05 * z * s), shade);
        painter.restore();
    }
    painter.save();
    painter.resetTransform();
    painter.setOpacity(o > 0.01 ? alpha : 1.0);
    painter.drawImage(0, 0, ink_);
    painter.restore();
}

// Builds the picture a scrolling layer moves over: one line of text repeated at a fixed distance,
// longer than the bar by exactly one repeat. Here the text is laid out at picture size, without a
// layout unit, because a single line has no wrapping to keep stable. Gives none when the text has
// no width.
std::optional<QImage> marqueeStrip(const ShowGraphic& source, QSizeF bar, double fade, bool fillBar) {
    ShowGraphic layer = source;
    if (layer.title.empty() && layer.spans.empty()) layer.title = "Korvessa";
    layer.align = ShowTextAlign::left;
    const bool layered = layer.kind == ShowGraphicKind::text && layer.textLook.outline > 0.01;
    Assembled text = assemble(layer, layered ? 1.0 : fade, false);
    // Replaces the alignment and direction that assemble set: the strip is built from left to
    // right for both flows, and the caller chooses the direction of travel.
    text.option = QTextOption(Qt::AlignLeft);
    text.option.setWrapMode(QTextOption::NoWrap);
    QTextLayout line;
    layOut(line, text, 1e6);
    if (line.lineCount() == 0) return std::nullopt;
    const double w = line.lineAt(0).naturalTextWidth(), ascent = line.lineAt(0).ascent(), descent = line.lineAt(0).descent();
    if (w <= 1) return std::nullopt;
    const int hp = std::clamp(static_cast<int>(std::lround(bar.height())), 8, 2160);
    const int bw = std::max(8, static_cast<int>(std::lround(bar.width())));
    // One repeat is the text plus a gap of 72 pixels. A text 328 wide on a bar of 800 gives a tile
    // of 400 and a strip of 1200, so a window moved by 400 shows what it showed at 0 and the loop
    // has no visible seam.
    const int tile = std::max(8, static_cast<int>(std::ceil(w + 72)));
    QImage strip(bw + tile, hp, QImage::Format_ARGB32_Premultiplied);
    strip.fill(fillBar ? withAlpha(color(layer.barHex), 0.88 * fade) : QColor(Qt::transparent));
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    const ShowTextLook& look = layer.textLook;
    // A scrolling text keeps the colours and opacity of its box, as a band over the whole strip;
    // corners, border and shadow are not drawn here.
    if (!fillBar && layer.kind == ShowGraphicKind::text && look.box != ShowTextBox::none && look.boxOpacity > 0.01) {
        const double a = fade * std::min(look.boxOpacity, 1.0);
        QLinearGradient band(0, 0, 0, hp);
        band.setColorAt(0, withAlpha(color(look.boxHex), a));
        band.setColorAt(1, withAlpha(color(look.box == ShowTextBox::gradient ? look.box2Hex : look.boxHex), a));
        painter.fillRect(strip.rect(), band);
    }
    // Baseline centred, never lower than the descent; y down from the top here.
    const double baseline = hp - std::max(descent, descent + (hp - ascent - descent) / 2);
    const double top = baseline - ascent;
    QTextLayout stroke;
    if (layered) {
        Assembled outlined = assemble(layer, 1.0, true);
        // The stroke needs the same single-line option as the fill, or the two would not lie on
        // each other.
        outlined.option = text.option;
        layOut(stroke, outlined, 1e6);
        // Set after the band is filled, since the band's colours already contain the fade. The
        // text of this branch was assembled opaque.
        painter.setOpacity(fade);
    }
    // Copies start at 0 and at each tile until the strip is full; the last one may be cut by the
    // strip's end.
    for (int x = 0; x < strip.width(); x += tile) {
        if (layered) stroke.draw(&painter, QPointF(x, top));
        line.draw(&painter, QPointF(x, top));
    }
    return strip;
}

// Centres the picture on the box and keeps its proportions unless the mode is stretch. A 1600 by
// 900 picture in a 400 by 400 box becomes 400 by 225 when fitted, or 711 by 400 when filled, which
// reaches over both sides, so the caller has to clip. A picture without a size gives the box
// itself.
QRectF fitted(QSizeF picture, const QRectF& box, ShowFitMode fit) {
    if (fit == ShowFitMode::stretch || !(picture.width() > 0) || !(picture.height() > 0)) return box;
    const double sx = box.width() / picture.width(), sy = box.height() / picture.height();
    const double k = fit == ShowFitMode::fill ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size(picture.width() * k, picture.height() * k);
    return {box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(), size.height()};
}

namespace {

// One line of a card as a text layer: only font and colour, natural wrapping.
ShowGraphic cardLine(const ShowGraphic& layer, const std::string& text, const std::string& fontName, double size) {
    ShowGraphic line = layer;
    line.kind = ShowGraphicKind::text;
    line.flow = ShowTextFlow::none;
    line.align = ShowTextAlign::left;
    // Clearing the look drops outline, box and shadow, so the line is measured and drawn as plain
    // letters on the card's plate.
    line.textLook = {};
    line.title = text;
    line.spans = {{text, fontName, size, layer.colorHex}};
    line.fontSize = size;
    return line;
}

// A card line drawn from the top of its area. A weight, when given, replaces the font's own.
void drawCardLine(QPainter& painter, const ShowGraphic& layer, const std::string& text, const std::string& fontName, double size,
                  double alpha, const QRectF& area, std::optional<QFont::Weight> weight = std::nullopt) {
    if (text.empty() || !(area.width() > 0) || !(area.height() > 0) || alpha <= 0.01) return;
    const ShowGraphic line = cardLine(layer, text, fontName, size);
    const double unit = layoutUnit(line);
    Assembled assembled = assemble(line, alpha, false, std::nullopt, unit);
    if (assembled.text.isEmpty()) return;
    // The weight goes in before the layout, because it changes the widths of the letters and with
    // them the line breaks.
    if (weight)
        for (auto& range : assembled.formats) range.format.setFontWeight(*weight);
    Laid laid(unit);
    laid.lay(assembled, area.width());
    painter.save();
    painter.setClipRect(area);
    laid.draw(painter, area.topLeft());
    painter.restore();
}

// A card line's size at most `size`, made smaller until the line fits `width` on one line, but
// never below half of it (a longer line wraps instead).
double fittedCardSize(const ShowGraphic& layer, const std::string& text, const std::string& fontName, double size, double width) {
    if (text.empty() || !(width > 0)) return size;
    // Measured at a width no real line reaches, so the result is the length on one line.
    const double natural = measure(cardLine(layer, text, fontName, size), 1e6).width();
    // At size 40 a title 500 wide in a space of 400 is drawn at 32. One 1000 wide would need 16
    // but stops at 20, and then wraps.
    return natural > width ? std::max(size * width / natural, size / 2) : size;
}

// The card widgets: a plate in the bar colour with a title and an optional subtitle. The text
// is sized to the plate, so a card reads the same on a small preview and across a wide stage.
void drawCard(QPainter& painter, const ShowGraphic& layer, const std::string& title, const QRectF& box, double fade) {
    const bool titleCard = layer.widget == ShowWidgetKind::titleCard;
    const double corner = std::min({box.width() / 2, box.height() / 2, layer.widget == ShowWidgetKind::lowerThird ? 4.0 : 8.0});
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(color(layer.barHex), fade * (titleCard ? 0.72 : 0.82)));
    painter.drawRoundedRect(box, corner, corner);
    painter.restore();

    const bool clockLike = layer.widget == ShowWidgetKind::clock || layer.widget == ShowWidgetKind::date ||
                           layer.widget == ShowWidgetKind::dateTime;
    const QRectF text = box.adjusted(12, 10, -12, -10);
    // The title takes three fifths of the upper half of the text area, the subtitle 0.55 of it.
    const double sized = std::max(8.0, 0.6 * text.height() / 2);
    // Clocks and dates use the layer's own font size without fitting, so the size does not change
    // as the digits do.
    const double size = clockLike ? std::max(12.0, layer.fontSize) : fittedCardSize(layer, title, layer.fontName, sized, text.width());
    // A title without a subtitle has the whole text area for its lines and starts at the top of
    // it.
    if (layer.subtitle.empty()) {
        drawCardLine(painter, layer, title, layer.fontName, size, fade, text);
        return;
    }
    const double second = clockLike ? std::max(11.0, 0.55 * size)
                                    : fittedCardSize(layer, layer.subtitle, "", std::max(11.0, 0.55 * sized), text.width());
    // Painter rows run downwards: the title in the upper half, the subtitle in the lower.
    drawCardLine(painter, layer, title, layer.fontName, size, fade, QRectF(text.left(), text.top(), text.width(), text.height() / 2));
    drawCardLine(painter, layer, layer.subtitle, "", second, fade * 0.85,
                 QRectF(text.left(), text.center().y() + 2, text.width(), text.height() / 2 - 2), QFont::Medium);
}

} // namespace

// Picks the painter for a layer and returns its picture. The picture has the asked size, at least
// 8 by 8, except for scrolling layers: those return a strip wider than the bar, and makeRasterizer
// recognises them by that width. Scrolling is tested before the widget kinds, so a clock or a card
// with a flow scrolls its title as well.
QImage widget(const ShowGraphic& layer, QSize size, const WidgetContext& context) {
    QImage picture(std::max(size.width(), 8), std::max(size.height(), 8), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, picture.width(), picture.height());
    const double fade = std::clamp(context.fade, 0.0, 1.0);

    if (layer.kind == ShowGraphicKind::text && layer.flow != ShowTextFlow::none) {
        if (auto strip = marqueeStrip(layer, QSizeF(picture.size()), fade, false)) return *strip;
        return picture;
    }
    if (layer.kind == ShowGraphicKind::text) {
        drawRich(painter, layer, box, fade, context.ink, context.reveal);
        return picture;
    }
    if (layer.kind == ShowGraphicKind::image) {
        drawPicture(painter, context.picture, layer, box, fade);
        return picture;
    }

    // A widget that scrolls (any kind with a flow, and the ticker always) is a bar in its colour.
    if (layer.widget == ShowWidgetKind::ticker || layer.flow != ShowTextFlow::none) {
        if (auto strip = marqueeStrip(layer, QSizeF(picture.size()), fade, true)) return *strip;
        return picture;
    }
    switch (layer.widget) {
    case ShowWidgetKind::ticker: return picture;
    case ShowWidgetKind::qr: {
        // The address is encoded when there is one, otherwise the title. The 8 pixels taken off
        // the side are the margin of 4 all round.
        const std::string payload = layer.url.empty() ? layer.title : layer.url;
        const int side = std::min(picture.width(), picture.height()) - 8;
        if (auto code = qrImage(payload, side)) {
            // Smoothing is off while the code is scaled, so the edges between dark and light
            // modules stay hard.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.setOpacity(fade);
            painter.drawImage(box.adjusted(4, 4, -4, -4), *code);
        }
        return picture;
    }
    case ShowWidgetKind::clock:
    case ShowWidgetKind::date:
    case ShowWidgetKind::dateTime: {
        const ClockKind kind = layer.widget == ShowWidgetKind::clock  ? ClockKind::clock
                               : layer.widget == ShowWidgetKind::date ? ClockKind::date
                                                                      : ClockKind::dateTime;
        drawCard(painter, layer, clockLine(kind, context.now, context.language, context.timeZone), box, fade);
        return picture;
    }
    case ShowWidgetKind::logoBug: {
        // Without a logo the bug is a rounded plate in the bar colour, so the layer keeps its
        // place on the picture.
        if (!context.picture.isNull()) {
            painter.setOpacity(fade);
            painter.drawImage(box.adjusted(4, 4, -4, -4), context.picture);
            painter.setOpacity(1);
        } else {
            const double corner = std::min({6.0, box.width() / 2, box.height() / 2});
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(color(layer.barHex), fade));
            painter.drawRoundedRect(box, corner, corner);
        }
        return picture;
    }
    case ShowWidgetKind::countdown: {
        const ShowCountdown settings = layer.countdown.value_or(ShowCountdown {60, ShowCountdownFormat::clock, ShowCountdownRun::continuous, 3, false});
        const auto phase = settings.phase(context.countdownElapsed);
        // In a phase that is not shown the countdown leaves a clear picture and not even its box.
        if (!phase.shown) return picture;
        ShowGraphic digits = layer;
        digits.kind = ShowGraphicKind::text;
        // The digits go through the text path as a text layer with a single span. The title they
        // replace is still read from `layer` below, where it serves as the caption.
        digits.title = settings.line(phase.left);
        digits.spans = {{digits.title, layer.fontName, layer.fontSize, layer.colorHex}};
        // Applies only to a layer whose text look is wholly at its defaults; one changed setting
        // is enough to keep the layer's own look.
        if (digits.textLook == ShowTextLook {}) {
            digits.textLook.box = ShowTextBox::solid;
            digits.textLook.boxHex = layer.barHex.empty() ? "111827" : layer.barHex;
            digits.textLook.boxOpacity = 0.9;
            digits.textLook.corner = 16;
            digits.textLook.padding = 16;
        }
        const QString caption = QString::fromStdString(layer.title).trimmed();
        if (caption.isEmpty()) {
            drawRich(painter, digits, box, fade);
            return picture;
        }
        // A caption goes above the digits, both centred together in one box.
        const ShowTextLook& look = digits.textLook;
        // The same margin as in drawRich. The box is drawn once here around both lines, which is
        // why the lines below have their own box, padding and box shadow switched off.
        const double margin = look.box != ShowTextBox::none && look.boxShadow > 0.01 ? std::min(look.boxShadow, 1.0) * 18 + 4 : 0;
        const double inset = std::min({margin, box.width() / 4, box.height() / 4});
        const QRectF outer = box.adjusted(inset, inset, -inset, -inset);
        drawTextBox(painter, look, outer, fade);
        const double pad = look.box != ShowTextBox::none ? std::max(look.padding, look.outline) : look.outline;
        const double dx = std::min(outer.width() / 3, pad), dy = std::min(outer.height() / 3, 0.55 * pad);
        const QRectF inner = outer.adjusted(dx, dy, -dx, -dy);
        if (!(inner.width() > 4) || !(inner.height() > 4)) return picture;
        // The caption is 0.38 of the digits' size within 12 ... 72: digits at 100 get a caption of
        // 38, and digits at 20 one of 12.
        const double c = std::clamp(0.38 * layer.fontSize, 12.0, 72.0);
        const auto line = [&](const std::string& text, double size) {
            ShowGraphic part = digits;
            part.title = text;
            part.spans = {{text, layer.fontName, size, layer.colorHex}};
            part.fontSize = size;
            part.textLook.box = ShowTextBox::none;
            part.textLook.padding = 0;
            part.textLook.boxShadow = 0;
            return part;
        };
        const ShowGraphic captionLine = line(caption.toStdString(), c), digitsLine = line(digits.title, layer.fontSize);
        const double hc = std::ceil(measure(captionLine, inner.width()).height());
        const double hd = std::ceil(measure(digitsLine, inner.width()).height());
        const double gap = std::max(4.0, 0.2 * c);
        // Centres caption, gap and digits as one block. With heights of 44 and 116 and a gap of
        // 7.6 the block is 167.6 high and starts 83.8 above the centre. A block taller than the
        // text area starts at the area's top.
        const double top = inner.center().y() - std::min(inner.height(), gap + hc + hd) / 2;
        drawRich(painter, captionLine, QRectF(inner.left(), top, inner.width(), std::max(1.0, hc)), fade);
        drawRich(painter, digitsLine, QRectF(inner.left(), top + hc + gap, inner.width(), std::max(1.0, hd)), fade);
        return picture;
    }
    case ShowWidgetKind::nameTag: {
        // The name of the box wins over the layer's title, and a translated word for a camera
        // stands in when both are empty.
        const std::string title = !context.boxName.empty() ? context.boxName : !layer.title.empty() ? layer.title : L10n::t("source.camera");
        drawCard(painter, layer, title, box, fade);
        return picture;
    }
    default:
        drawCard(painter, layer, layer.title, box, fade);
        return picture;
    }
}

namespace {

QSize scaledSize(QSizeF canvas, double limit) {
    const double m = std::max(canvas.width(), canvas.height());
    // Only ever makes smaller: with a limit of 640 a canvas of 3840 by 2160 gives 640 by 360, and
    // one of 320 by 180 stays as it is. Each side is at least 2 pixels.
    const double k = m <= 1 ? 1 : std::min(limit / m, 1.0);
    return {std::max(static_cast<int>(std::lround(canvas.width() * k)), 2), std::max(static_cast<int>(std::lround(canvas.height() * k)), 2)};
}

} // namespace

std::optional<QImage> ambiance(const ShowBackground& background, QSizeF canvas, double time, bool reduceMotion) {
    if (!(canvas.width() > 0) || !(canvas.height() > 0)) return std::nullopt;
    const QSize size = scaledSize(canvas, 640);
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // With reduced motion the swing is 0, so the gradient stands still at 110 degrees whatever the
    // time.
    const double f = reduceMotion ? 0 : std::clamp(background.intensity, 0.0, 1.0);
    const QColor first = color(background.colorHex);
    // A solid background is a gradient between two equal colours, so both kinds take the same
    // path.
    const QColor second = background.kind == ShowBackgroundKind::solid ? first : color(background.color2Hex);
    QPainter painter(&picture);
    // At full intensity the angle swings between 102 and 118 degrees, and one swing takes 2 pi
    // times 35, about 220, units of `time`.
    fillGradient(painter, {first, second}, QRectF(0, 0, size.width(), size.height()), 110 + 8 * f * std::sin(time / 35));
    return picture;
}

std::optional<QImage> brandMark(const QImage& logo, ShowBrandStyle style, QSizeF canvas) {
    if (style == ShowBrandStyle::none || logo.width() <= 1 || logo.height() <= 1) return std::nullopt;
    const QSize size = scaledSize(canvas, 1920);
    const double W = size.width(), H = size.height(), a = static_cast<double>(logo.width()) / logo.height();
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (style == ShowBrandStyle::watermark) {
        // The logo fills at most 55 % of the width and 42 % of the height in its own proportions.
        // On 1920 by 1080 a logo twice as wide as high is limited by the height and comes out
        // 907.2 by 453.6.
        const double lw = std::min(0.55 * W, 0.42 * H * a);
        const double lh = 0.55 * W < 0.42 * H * a ? 0.55 * W / a : 0.42 * H;
        painter.drawImage(QRectF((W - lw) / 2, (H - lh) / 2, lw, lh), logo);
        return picture;
    }
    painter.translate(W / 2, H / 2);
    painter.rotate(18);  // -18 degrees in y-up maths
    const double lw = std::min(0.22 * H, 0.085 * H * a);
    const double lh = 0.22 * H < 0.085 * H * a ? 0.22 * H / a : 0.085 * H;
    // The pattern is turned about the canvas centre, so it must reach half the diagonal in every
    // direction, plus one column for the shifted rows. With a logo of 183.6 by 91.8 on 1920 by
    // 1080, cx is about 441, cy about 239 and e about 1542.
    const double cx = lw + 1.4 * std::max(lh, lw), e = cx + std::hypot(W, H) / 2, cy = 2.6 * lh;
    int row = 0;
    for (double y = -e; y < e; y += cy, ++row) {
        // Every second row starts half a column further right, so the logos are staggered like
        // bricks.
        double x = row % 2 == 0 ? -e : cx / 2 - e;
        for (; x < e; x += cx) painter.drawImage(QRectF(x, y, lw, lh), logo);
    }
    return picture;
}

// Reads a still picture through a cache shared by all threads, with the path alone as its key. A
// file that cannot be read gives a null picture and is not remembered, so the next call tries
// again.
QImage image(const std::filesystem::path& file) {
    static std::mutex lock;
    static std::map<std::string, QImage> stills;
    const std::string key = file.string();
    {
        std::lock_guard guard(lock);
        if (auto found = stills.find(key); found != stills.end()) return found->second;
    }
    QImageReader reader(QString::fromStdString(key));
    reader.setAutoTransform(true);
    QImage picture = reader.read();  // outside the lock: decoding takes time
    if (picture.isNull()) return {};
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The lock is taken anew, so two threads may have decoded the same file at once; the later one
    // simply stores its picture over the other.
    std::lock_guard guard(lock);
    // At 25 pictures the whole cache is emptied. QImage shares its data by count, so pictures
    // already handed out stay valid.
    if (stills.size() >= 25) stills.clear();
    stills[key] = picture;
    return picture;
}

// The returned closure draws one layer for one moment and gives none for a request without a
// layer. It keeps its own copy of `pictureOf`, which may be empty, and calls it on whatever thread
// the draw runs on.
ShowLayerRasterizer makeRasterizer(std::function<QImage(const std::string& assetID)> pictureOf) {
    return [pictureOf = std::move(pictureOf)](const ShowLayerDrawRequest& request) -> std::optional<ShowOverlayDraw> {
        if (!request.layer) return std::nullopt;
        const ShowGraphic& layer = *request.layer;
        const Pose pose = motion(layer, request.box, request.progress, isPlain(layer), request.exiting);
        WidgetContext context;
        context.countdownElapsed = request.countdownElapsed;
        // The layer's opacity and the pose's are both painted into the picture here, while ink and
        // reveal act on its text alone.
        context.fade = std::clamp(layer.opacity, 0.0, 1.0) * pose.opacity;
        context.ink = pose.ink;
        context.reveal = pose.reveal;
        // A picture in the request wins. Otherwise only image layers and logo bugs with an asset
        // look one up, so other kinds cost no file access.
        if (!request.picture.isNull())
            context.picture = request.picture;
        else if ((layer.kind == ShowGraphicKind::image || layer.widget == ShowWidgetKind::logoBug) && pictureOf && !layer.assetID.empty())
            context.picture = pictureOf(layer.assetID);
        context.boxName = request.boxName;
        // The picture is drawn at the layer's own size; the pose moves and cuts it.
        const QSize size(std::max(8, static_cast<int>(std::lround(request.box.width))),
                         std::max(8, static_cast<int>(std::lround(request.box.height))));
        ShowOverlayDraw draw;
        draw.key = layer.id;
        draw.image = widget(layer, size, context);
        draw.rect = pose.box;
        draw.look = pose.look;
        // The pose's share of the fade: the store multiplies in the layer's opacity. Live video
        // frames and frosted backdrops follow it; the picture already carries it.
        draw.alpha = pose.opacity;
        draw.blend = layer.blend;
        // Tickers, video layers and still pictures are never swept or sheened.
        const bool ticker = layer.flow != ShowTextFlow::none ||
                            (layer.kind == ShowGraphicKind::widget && layer.widget == ShowWidgetKind::ticker);
        const bool changes = !ticker && !layer.isVideo() && !request.still;
        if (changes && pose.sweep)
            if (auto picture = swept(draw.image, *pose.sweep)) draw.image = std::move(*picture);
        // The sheen waits until the entrance is over and stops as soon as the exit starts.
        if (changes && request.progress >= 0.999 && !request.exiting && layer.emphasis == ShowEmphasis::sheen && request.emphasisPhase)
            if (auto picture = sheened(draw.image, *request.emphasisPhase)) draw.image = std::move(*picture);
        // Only marqueeStrip returns a picture wider than asked. The extra width is one tile, so
        // `travel` is the distance after which the text repeats.
        if (draw.image.width() > size.width()) {
            // A ticker strip: a bar-wide window moving at the layer's speed (rtl runs the other way).
            const double travel = draw.image.width() - size.width();
            // At speed 50 and time 10 the text has moved 500, which on a travel of 400 is an
            // offset of 100; a right-to-left flow uses 300 and so moves the other way. A negative
            // speed counts as 0.
            double offset = std::fmod(request.time * std::max(layer.flowSpeed, 0.0), travel);
            if (layer.flow == ShowTextFlow::rtl) offset = travel - offset;
            draw.travel = travel;
            // Replaces the pose's cut with the window's share of the strip: offset 100 on a strip
            // of 1200 with a bar of 800 gives 0.083 and 0.667. Nothing is lost, because motion
            // does not cut a layer that isPlain rejects.
            draw.look = {offset / draw.image.width(), 0, static_cast<double>(size.width()) / draw.image.width(), 1};
        }
        return draw;
    };
}

LayerWarmer::LayerWarmer() : queue_(std::make_unique<DispatchQueue>("korvessa.graphics.prepare", QoS::utility)) {}

// Waiting requests are dropped first, so a running drain finds nothing more after its current
// layer. The queue is then released while lock_ and pending_, which drain uses, still exist.
LayerWarmer::~LayerWarmer() {
    {
        std::lock_guard guard(lock_);
        pending_.clear();
    }
    queue_.reset();
}

void LayerWarmer::warm(const ShowGraphic& layer, Size box, std::optional<std::filesystem::path> file) {
    bool idle;
    {
        std::lock_guard guard(lock_);
        // A job is queued only when nothing was waiting. Otherwise a drain is already due, and it
        // looks at the map under the same lock before it ends, so the new entry is not missed.
        idle = pending_.empty();
        // Keyed by the layer's id: a newer request for the same layer replaces the one still
        // waiting, and only the latest state is drawn.
        pending_[layer.id] = {layer, box, std::move(file)};
    }
    if (idle) queue_->async([this] { drain(); });
}

void LayerWarmer::settle() { queue_->sync([] {}); }

void LayerWarmer::drain() {
    for (;;) {
        Request request;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) return;
            // The request is moved out under the lock and drawn after it is released, so warm does
            // not have to wait for a drawing.
            request = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
        }
        const auto file = request.file;
        // The picture drawn is thrown away; what stays is the decoded file in the cache of image,
        // ready for the first real draw. The request is marked still, so no sweep or sheen is
        // computed.
        const ShowLayerRasterizer draw = makeRasterizer([file](const std::string&) { return file ? image(*file) : QImage(); });
        ShowLayerDrawRequest at;
        at.layer = &request.layer;
        at.box = {0, 0, request.box.width, request.box.height};
        at.still = true;
        (void)draw(at);
    }
}

} // namespace korvessa::ShowGraphicRaster

namespace korvessa::ShowGraphicRaster {

// Fills in the store's drawing callbacks. Where a function here gives none, the store receives a
// null QImage, so its callbacks have a single way to say that there is nothing to draw.
void attach(ShowGraphicsStore& store) {
    // Editors fit text boxes with the same layout the layers are drawn with.
    ShowTextFitting::setMeasure([](const ShowGraphic& layer, double width) {
        const QSizeF size = measure(layer, width);
        return Size {size.width(), size.height()};
    });
    // The closure keeps a reference to the store it is placed in, so the store must stay at its
    // address for as long as the rasterizer may be called.
    store.rasterizer = makeRasterizer([&store](const std::string& assetID) -> QImage {
        const auto file = store.fileURL(assetID);
        return file ? image(*file) : QImage();
    });
    store.ambiance = [](const ShowBackground& background, Size canvas, double time) {
        // The reduced motion setting is read on each call, so a change takes effect with the next
        // background drawn.
        return ambiance(background, QSizeF(canvas.width, canvas.height), time, ShowMotionShader::reduceMotion).value_or(QImage());
    };
    store.brandMark = [](const QImage& logo, ShowBrandStyle style, Size canvas) {
        return brandMark(logo, style, QSizeF(canvas.width, canvas.height)).value_or(QImage());
    };
    store.ringPicture = [](Size size, double inset, double corner, const std::string& hex) {
        return ring(QSize(static_cast<int>(size.width), static_cast<int>(size.height)), inset, corner, hex).value_or(QImage());
    };
    store.glowPicture = [](const QImage& source, const std::string& hex, int margin) {
        return glow(source, hex, margin).value_or(QImage());
    };
    store.turnPicture = [](const QImage& source, double degrees) { return rotated(source, degrees).value_or(QImage()); };
    store.videoChrome = [](const ShowGraphic& layer, Size size, Size source, double fade) {
        const VideoChrome chrome = ShowGraphicRaster::videoChrome(layer, QSizeF(size.width, size.height), QSizeF(source.width, source.height), fade);
        const auto rect = [](const QRectF& r) { return Rect {r.x(), r.y(), r.width(), r.height()}; };
        ShowGraphicsStore::VideoChrome out;
        out.under = chrome.under.value_or(QImage());
        out.over = chrome.over.value_or(QImage());
        out.outline = rect(chrome.layout.outline);
        out.drawn = rect(chrome.layout.drawn);
        out.space = {static_cast<double>(chrome.size.width()), static_cast<double>(chrome.size.height())};
        return out;
    };
    // The keyer sits behind a shared pointer because its mutex makes it impossible to copy; copies
    // of this closure share the one keyer and its buffer pool from frame to frame.
    store.keyFrame = [keyer = std::make_shared<VideoKeyer>()](const PixelBuffer& frame, ShowKeyMode mode, double strength) {
        // The mode is converted by its number, so ShowKeyMode and KeyMode must keep their values
        // in the same order.
        return keyer->keyed(frame, static_cast<KeyMode>(static_cast<int>(mode)), strength);
    };
}

} // namespace korvessa::ShowGraphicRaster
