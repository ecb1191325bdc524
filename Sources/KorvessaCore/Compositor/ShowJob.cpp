#include "KorvessaCore/Compositor/ShowJob.hpp"

namespace korvessa {

bool PackedPixels::isComplete() const {
    if (width < 1 || height < 1 || rowBytes() < width * 4) return false;
    const qsizetype needed = static_cast<qsizetype>(rowBytes()) * (height - 1) + static_cast<qsizetype>(width) * 4;
    return bytes.size() >= needed;
}

std::string elementKey(const std::string& id, std::size_t index) {
    return index == 0 ? id : id + "~" + std::to_string(index);
}

} // namespace korvessa
