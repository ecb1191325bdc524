#include "Guest/Sources/ProgramScreen.hpp"

namespace korvessa {

void ProgramScreen::show(const PixelBuffer& picture, std::uint32_t) {
    if (!picture) return;
    layer_.enqueue(picture);
    shown_.fetch_add(1);
}

void ProgramScreen::reset() {
    layer_.flush(true);
    if (QWidget* view = layer_.host()) view->update();
}

} // namespace korvessa
