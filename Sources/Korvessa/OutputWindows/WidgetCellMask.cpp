/*
 * Cuts a widget to a shape in one of two ways: a hard-edged region mask, or a picture used as the
 * opacity mask of a graphics effect. Setting one kind removes the other, so the two don't clip
 * together. The mask's name is stored as a property on the widget, so it outlasts this short-lived
 * wrapper.
 */
#include "Korvessa/OutputWindows/WidgetCellMask.hpp"

#include <QBrush>
#include <QGraphicsOpacityEffect>
#include <QRegion>

namespace korvessa {

namespace {

constexpr const char* kName = "korvessaCellMask";

QGraphicsOpacityEffect* opacityEffect(const QWidget& view) { return qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect()); }

void dropImageMask(QWidget& view) {
    // Empties the mask but keeps the effect, which may also carry the widget's opacity.
    if (auto* effect = opacityEffect(view); effect && effect->opacityMask() != QBrush()) effect->setOpacityMask(QBrush());
}

} // namespace

QSizeF WidgetCellMask::bounds() const { return view_.size(); }

std::string WidgetCellMask::maskName() const { return view_.property(kName).toString().toStdString(); }

void WidgetCellMask::setShapeMask(const std::string& name, const QPainterPath& path) {
    dropImageMask(view_);
    view_.setMask(QRegion(path.toFillPolygon().toPolygon()));
    view_.setProperty(kName, QString::fromStdString(name));
}

void WidgetCellMask::setImageMask(const std::string& name, const QImage& picture) {
    view_.clearMask();
    auto* effect = opacityEffect(view_);
    if (!effect) {
        // An existing opacity effect is reused, so its opacity value survives.
        effect = new QGraphicsOpacityEffect(&view_);
        view_.setGraphicsEffect(effect);
    }
    // The picture is at most 480 pixels long; the brush needs it at the widget's size.
    effect->setOpacityMask(QBrush(picture.scaled(view_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    view_.setProperty(kName, QString::fromStdString(name));
}

void WidgetCellMask::removeMask() {
    view_.clearMask();
    dropImageMask(view_);
    forget(view_);
}

// An invalid QVariant removes the dynamic property; the mask itself stays as it is.
void WidgetCellMask::forget(QWidget& view) { view.setProperty(kName, QVariant()); }

bool WidgetCellMask::holdsImageMask(const QWidget& view) {
    const auto* effect = opacityEffect(view);
    return effect && effect->opacityMask() != QBrush();
}

} // namespace korvessa
