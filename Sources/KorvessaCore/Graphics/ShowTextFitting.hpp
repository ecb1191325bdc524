#pragma once
// Keeping a text layer readable in its box: growing the box to its text, scaling fonts and
// boxes within bounds, and the layer's title in lists. Text is measured by the renderer's
// text layout, reached through `ShowTextFitting::setMeasure`.

#include <functional>
#include <string>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"

namespace korvessa::ShowTextFitting {

// The widest line (trailing spaces left out) and the height of the layer's text laid out at
// `width` pixels; (0, 0) for an empty text or a width that is not positive.
using Measure = std::function<Size(const ShowGraphic& layer, double width)>;
void setMeasure(Measure measure);
const Measure& measure();

// Grows `norm` until the text fits on a canvas of `size` pixels; never shrinks it.
void fitText(ShowGraphic& layer, Size size);
// Fits `norm` to the text, keeping its centre (text layers that do not scroll).
void hugText(ShowGraphic& layer, Size size);
void scaleFonts(ShowGraphic& layer, double factor);
void scaleBox(ShowGraphic& layer, double factor);
std::string layerTitle(const ShowGraphic& layer);

} // namespace korvessa::ShowTextFitting
