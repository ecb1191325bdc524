/*
 * Gives each guest slot a source that holds its newest picture and paints the slot's placeholder
 * when a reader first finds nothing there. A read on the main thread paints at once and returns
 * the result, while a read elsewhere queues one paint there and returns none. Painting publishes
 * under the slot's lock, which show() takes too, so a placeholder cannot replace a picture
 * published meanwhile.
 */
#include "Korvessa/Guests/GuestSlotPictures.hpp"

#include "Platform/DispatchQueue.hpp"

#include <utility>

namespace korvessa {

// A slot's newest picture; asked for while the slot shows an unpainted placeholder, it has the
// placeholder painted.
class GuestSlotPictures::SlotSource final : public PictureSource {
public:
    SlotSource(std::weak_ptr<GuestSlotPictures> owner, Slot& slot) : owner_(std::move(owner)), slot_(slot), latest_(slot.source) {}
    std::optional<SourceFrame> picture() override {
        // latest_ is shared with the slot, so a published picture can be read without locking the
        // owner.
        std::optional<SourceFrame> frame = latest_->picture();
        if (frame) return frame;
        const auto owner = owner_.lock();  // the slot lives as long as its owner
        if (!owner || slot_.painted.load(std::memory_order_acquire)) return std::nullopt;
        owner->asked(slot_);
        return DispatchQueue::isMainThread() ? latest_->picture() : std::nullopt;
    }

private:
    std::weak_ptr<GuestSlotPictures> owner_;
    Slot& slot_;
    std::shared_ptr<LatestPicture> latest_;
};

std::shared_ptr<GuestSlotPictures> GuestSlotPictures::make(PictureSources& sources, Placeholder placeholder,
                                                           std::function<void()> painted) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<GuestSlotPictures> made(new GuestSlotPictures(std::move(placeholder), std::move(painted)));
    for (std::size_t i = 0; i < made->slots_.size(); ++i) {
        Slot& s = made->slots_[i];
        s.name = slotNames[i];
        sources.add(StageFill::guest(s.name).token(), std::make_shared<SlotSource>(made, s));
    }
    return made;
}

GuestSlotPictures::GuestSlotPictures(Placeholder placeholder, std::function<void()> painted)
    : paint_(std::move(placeholder)), painted_(std::move(painted)) {}

void GuestSlotPictures::asked(Slot& s) {
    if (DispatchQueue::isMainThread()) return paint(s, false);
    // Nothing resets this flag, so repeated reads queue one task per slot at most.
    if (s.asked.exchange(true)) return;
    DispatchQueue::main().async([weak = weak_from_this(), name = s.name] {
        auto self = weak.lock();
        if (!self) return;
        if (Slot* slot = self->find(name)) self->paint(*slot, true);
    });
}

void GuestSlotPictures::paint(Slot& s, bool late) {
    if (s.painted.load(std::memory_order_acquire)) return;
    // Painted before the lock is taken, so show() does not wait for the painting.
    PixelBuffer placeholder = paint_ ? paint_(StageFill::guest(s.name)) : PixelBuffer {};
    bool shown = false;
    {
        std::lock_guard guard(s.lock);
        s.placeholder = std::move(placeholder);
        // Set even when the buffer came back empty, so reads do not retry it.
        // repaintPlaceholders() does.
        s.painted.store(true, std::memory_order_release);
        shown = s.showsPlaceholder && s.placeholder;
        if (shown) s.source->publish(s.placeholder);
    }
    // Called after the lock is released, so the callback may read or show this slot without
    // deadlock.
    if (late && shown && painted_) painted_();
}

void GuestSlotPictures::paint(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (Slot* s = find(name)) paint(*s, false);
}

void GuestSlotPictures::repaintPlaceholders() {
    for (Slot& s : slots_) {
        // Slots nobody has asked for stay unpainted, which keeps their first painting lazy.
        if (!s.painted.load(std::memory_order_acquire)) continue;
        PixelBuffer painted = paint_ ? paint_(StageFill::guest(s.name)) : PixelBuffer {};
        std::lock_guard guard(s.lock);
        s.placeholder = std::move(painted);
        if (s.showsPlaceholder) s.source->publish(s.placeholder);
    }
}

bool GuestSlotPictures::painted(const std::string& slot) const {
    const Slot* s = find(slot);
    return s && s->painted.load(std::memory_order_acquire);
}

GuestSlotPictures::Slot* GuestSlotPictures::find(const std::string& slot) {
    return const_cast<Slot*>(std::as_const(*this).find(slot));
}

const GuestSlotPictures::Slot* GuestSlotPictures::find(const std::string& slot) const {
    for (const Slot& s : slots_)
        if (s.name == slot) return &s;
    return nullptr;
}

} // namespace korvessa
