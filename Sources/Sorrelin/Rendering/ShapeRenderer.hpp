#pragma once
// Draws shape elements: the outline filled with a colour, a linear gradient or (for a
// pattern) a flat grey, then stroked; and builds star, arrow and rounded-rectangle outlines.

#include "Sorrelin/Rendering/RenderTree.hpp"
#include "Sorrelin/Rendering/RenderingContext.hpp"

#include <QPainterPath>

class QPainter;

namespace sorrelin {

class ShapeRenderer {
public:
    explicit ShapeRenderer(RenderingContext context) : context_(std::move(context)) {}

    void render(const RenderElement& element, QPainter& painter) const;
    void drawShape(const ShapeData& shape, const QRectF& frame, QPainter& painter) const;
    void applyFill(const FillStyle& fill, const QPainterPath& path, QPainter& painter) const;

    static QPainterPath outline(const ShapeData& shape, const QRectF& frame);
    static QPainterPath createRoundedRectPath(double cornerRadius, const QRectF& rect);
    static QPainterPath createStarPath(int points, const QRectF& rect);
    static QPainterPath createArrowPath(const QRectF& rect);

private:
    RenderingContext context_;
};

} // namespace sorrelin
