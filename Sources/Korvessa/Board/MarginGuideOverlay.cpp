#include "Korvessa/Board/MarginGuideOverlay.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "Korvessa/Board/BoardSpace.hpp"

namespace korvessa {

namespace {
const QColor yellow {255, 204, 0};
const QColor teal {48, 176, 199};
const QColor pink {255, 45, 85};
} // namespace

MarginGuideOverlay::MarginGuideOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void MarginGuideOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double H = height() / zoom;
    const Rect bounds {0, 0, width() / zoom, H};
    const Rect R = sceneFrame.value_or(bounds);
    const double s = std::max(chromeScale, 1.0);
    auto at = [&](double x, double y) { return QPointF(x * zoom, (H - y) * zoom); };
    auto dashed = [&](QColor colour, double width, double on, double off) {
        QPen pen(colour, width * zoom);
        pen.setDashPattern({on / width, off / width});
        return pen;
    };

    if (showsGrid) {
        QPen pen(QColor(255, 255, 255, 56), 1);
        pen.setDashPattern({2 * s * zoom, 4 * s * zoom});
        p.setPen(pen);
        for (double g : ShowContainers::gridLines()) {
            if (std::abs(g - 0.5) <= 0.001) continue;
            p.drawLine(at(R.minX() + g * R.width, R.minY()), at(R.minX() + g * R.width, R.maxY()));
            p.drawLine(at(R.minX(), R.minY() + g * R.height), at(R.maxX(), R.minY() + g * R.height));
        }
    }
    if (!alignGuides.empty()) {
        QPainterPath lines, marks;
        const double c = 4 * s;
        auto cross = [&](double x, double y) {
            marks.moveTo(at(x - c, y - c));
            marks.lineTo(at(x + c, y + c));
            marks.moveTo(at(x - c, y + c));
            marks.lineTo(at(x + c, y - c));
        };
        for (const auto& g : alignGuides) {
            if (g.isVertical) {
                const double x = R.minX() + g.position * R.width;
                lines.moveTo(at(x, R.minY() + g.start * R.height));
                lines.lineTo(at(x, R.minY() + g.end * R.height));
                for (double m : g.marks) cross(x, R.minY() + m * R.height);
            } else {
                const double y = R.minY() + g.position * R.height;
                lines.moveTo(at(R.minX() + g.start * R.width, y));
                lines.lineTo(at(R.minX() + g.end * R.width, y));
                for (double m : g.marks) cross(R.minX() + m * R.width, y);
            }
        }
        QColor colour = pink;
        colour.setAlphaF(0.95f);
        p.strokePath(lines, QPen(colour, s * zoom));
        p.strokePath(marks, QPen(colour, 1.5 * s * zoom));
    }
    if (!boxFrame) return;
    const Rect B = *boxFrame;
    QColor marginColour = yellow;
    marginColour.setAlphaF(0.9f);
    p.setPen(dashed(marginColour, 1.25 * s, 5 * s, 4 * s));
    p.drawLine(at(R.minX(), B.midY()), at(B.minX(), B.midY()));
    p.drawLine(at(B.maxX(), B.midY()), at(R.maxX(), B.midY()));
    p.drawLine(at(B.midX(), R.minY()), at(B.midX(), B.minY()));
    p.drawLine(at(B.midX(), B.maxY()), at(B.midX(), R.maxY()));
    QFont font = p.font();
    font.setPointSizeF(std::max(11 * s * zoom, 1.0));
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::Monospace);
    p.setFont(font);
    auto label = [&](long value, double x, double y, QColor colour) {
        p.setPen(colour);
        p.drawText(at(x, y), QString::fromStdString(L10n::ungrouped(AppLanguage::current(), static_cast<double>(value))) + QStringLiteral(" px"));
    };
    label(inset.left, R.minX() + 6 * s, B.midY() + 6 * s, yellow);
    label(inset.right, std::min(B.maxX() + 6 * s, R.maxX() - 80 * s), B.midY() + 6 * s, yellow);
    label(inset.top, B.midX() + 6 * s, R.maxY() - 18 * s, yellow);
    label(inset.bottom, B.midX() + 6 * s, R.minY() + 4 * s, yellow);
    if (!neighborSpans.empty()) {
        QPainterPath gaps;
        for (const auto& span : neighborSpans) {
            gaps.moveTo(at(span.startX, span.startY));
            gaps.lineTo(at(span.endX, span.endY));
            label(span.gap, (span.startX + span.endX) / 2 + 4 * s, (span.startY + span.endY) / 2 + 4 * s, teal);
        }
        QColor colour = teal;
        colour.setAlphaF(0.95f);
        p.strokePath(gaps, dashed(colour, 1.35 * s, 4 * s, 3 * s));
    }
}

} // namespace korvessa
