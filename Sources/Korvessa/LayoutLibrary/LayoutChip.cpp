/*
 * Draws a built-in layout as a small schematic and reports a click on it. A paint turns the layout
 * kind into one or two sources, takes the boxes from the shared chip geometry and fills them in
 * the source colours, with the corner box over the main one. The boxes are in y-up units, so the
 * widget's height goes into each conversion. The chosen flag is a plain field read while painting,
 * so a change to it shows at the next repaint.
 */
#include "Korvessa/LayoutLibrary/LayoutChip.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"

#include <QMouseEvent>
#include <QPainter>

#include "Korvessa/Board/BoardSpace.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

namespace {
struct ChipSources {
    StageFill main;
    std::optional<StageFill> corner;
};
ChipSources sourcesOf(StageLayout kind) {
    const StageFill web = StageFill::web(), slide = StageFill::slide(), camera = StageFill::camera("cam1");
    // There is no default case, so a compiler that warns about switches can name a kind left out.
    switch (kind) {
    case StageLayout::web: return {web, std::nullopt};
    case StageLayout::slide: return {slide, std::nullopt};
    case StageLayout::slideWithWeb: return {slide, web};
    case StageLayout::webWithSlide: return {web, slide};
    case StageLayout::camera: return {camera, std::nullopt};
    case StageLayout::slideWithCamera: return {slide, camera};
    case StageLayout::webWithCamera: return {web, camera};
    case StageLayout::cameraWithSlide: return {camera, slide};
    case StageLayout::cameraWithWeb: return {camera, web};
    }
    return {web, std::nullopt};
}

void sourceBox(QPainter& p, const StageFill& source, const QRectF& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(BoardSpace::sourceColour(source));
    p.drawRoundedRect(r, 2, 2);
    // The dot is 28 percent of the box's shorter side: an 80 by 50 box gets one 14 across, passed
    // to Qt as two radii of 7.
    if (PictureKind::of(source)->chipDot()) {
        const double d = std::min(r.width(), r.height()) * 0.28;
        p.setBrush(QColor(255, 255, 255, 235));
        p.drawEllipse(r.center(), d / 2, d / 2);
    }
}
} // namespace

LayoutChip::LayoutChip(StageLayout kind, QWidget* parent) : QWidget(parent), kind_(kind) {}

void LayoutChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double H = height();
    const auto g = BoardGeometry::chipGeometry(width());
    const float grey = chosen ? 0.08f : 0.16f;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(grey, grey, grey));
    p.drawRoundedRect(BoardSpace::toWidget(g.chip, H), 4, 4);
    const auto sources = sourcesOf(kind_);
    sourceBox(p, sources.main, BoardSpace::toWidget(g.inner, H));
    if (sources.corner) sourceBox(p, *sources.corner, BoardSpace::toWidget(g.corner, H));
    if (chosen) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2.5));
        // The ring lies 3 units outside the chip on each side, so width and height grow by 6.
        const Rect ring {g.chip.x - 3, g.chip.y - 3, g.chip.width + 6, g.chip.height + 6};
        p.drawRoundedRect(BoardSpace::toWidget(ring, H), 6, 6);
    }
    QFont f = font();
    f.setPointSizeF(10);
    f.setWeight(chosen ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    const QRectF name = BoardSpace::toWidget({0, 4, double(width()), 16}, H);
    const QString text = QString::fromStdString(L10n::t("chip." + std::string(rawValue(kind_))));
    p.drawText(name, Qt::AlignCenter, QFontMetricsF(f).elidedText(text, Qt::ElideRight, name.width()));
}

void LayoutChip::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press, wherever the pointer is by then, so
    // dragging off the chip cancels the click.
    if (rect().contains(event->position().toPoint())) onChoose(kind_);
}

} // namespace korvessa
