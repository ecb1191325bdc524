#pragma once
// A widget as the host of a cell mask: a shape mask is the widget's own mask region, a feathered
// mask the opacity mask of its opacity effect (which may also carry the piece's opacity). The
// mask's name lives in a widget property.

#include <QWidget>

#include "KorvessaCore/GraphicsRender/Layers/ShowCellMasks.hpp"

namespace korvessa {

class WidgetCellMask final : public ShowGraphicRaster::CellMaskHost {
public:
    explicit WidgetCellMask(QWidget& view) : view_(view) {}

    QSizeF bounds() const override;
    bool flipped() const override { return true; }
    std::string maskName() const override;
    void setShapeMask(const std::string& name, const QPainterPath& path) override;
    void setImageMask(const std::string& name, const QImage& picture) override;
    void removeMask() override;

    // Forgets the name after other code changed the widget's mask or effect.
    static void forget(QWidget& view);
    // Whether the widget's opacity effect carries a feathered mask (it must stay).
    static bool holdsImageMask(const QWidget& view);

private:
    QWidget& view_;
};

} // namespace korvessa
