#include "Korvessa/Guests/GuestSlotPictures.hpp"

namespace korvessa {

GuestSlotPictures::GuestSlotPictures(PictureSources& sources, Placeholder placeholder) : paint_(std::move(placeholder)) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].name = slotNames[i];
        sources.add(StageFill::guest(slots_[i].name).token(), slots_[i].source);
    }
    repaintPlaceholders();
}

void GuestSlotPictures::repaintPlaceholders() {
    for (Slot& s : slots_) {
        PixelBuffer painted = paint_ ? paint_(StageFill::guest(s.name)) : PixelBuffer {};
        std::lock_guard guard(s.lock);
        s.placeholder = std::move(painted);
        if (s.showsPlaceholder) s.source->publish(s.placeholder);
    }
}

GuestSlotPictures::Slot* GuestSlotPictures::find(const std::string& slot) {
    for (Slot& s : slots_)
        if (s.name == slot) return &s;
    return nullptr;
}

} // namespace korvessa
