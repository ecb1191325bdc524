#pragma once
// The four guest slots as the program's picture sources: each slot's newest picture lies in a
// LatestPicture registered under StageFill::guest(slot), and the active guest session publishes
// into it whenever what the slot shows changes (on the link's thread for each new picture, on
// the main thread for stills, switches and the roster), as cameras and screens do. A slot that
// shows nothing shows its placeholder, so the program shows what the scene card shows.
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/PixelBuffer.hpp"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvessa {

class GuestSlotPictures {
public:
    static constexpr std::array<const char*, 4> slotNames {"guest1", "guest2", "guest3", "guest4"};
    using Placeholder = std::function<PixelBuffer(const StageFill& slot)>;

    // Registers the four slots with `sources`, each showing its placeholder, which `placeholder`
    // paints now and at each repaintPlaceholders() (main thread).
    GuestSlotPictures(PictureSources& sources, Placeholder placeholder);
    GuestSlotPictures(const GuestSlotPictures&) = delete;
    GuestSlotPictures& operator=(const GuestSlotPictures&) = delete;

    // Publishes what `slot` shows now as `shownNow()` answers it: a picture, an empty buffer for
    // the placeholder, or none to leave the slot as it is. Any thread; the calls for one slot
    // are serialised, so the slot keeps the answer of the last call and a late one from another
    // thread cannot put back what an earlier change took away.
    template <class Shown> void show(const std::string& slot, Shown&& shownNow) {
        Slot* s = find(slot);
        if (!s) return;
        std::lock_guard guard(s->lock);
        std::optional<PixelBuffer> shown = shownNow();
        if (!shown) return;
        s->showsPlaceholder = !*shown;
        s->source->publish(s->showsPlaceholder ? s->placeholder : std::move(*shown));
    }
    // Paints the placeholders again (after the language or a source icon changed) and shows the
    // new ones where a slot shows its placeholder. Main thread.
    void repaintPlaceholders();

private:
    struct Slot {
        std::string name;
        std::shared_ptr<LatestPicture> source = std::make_shared<LatestPicture>();
        std::mutex lock;
        PixelBuffer placeholder;
        bool showsPlaceholder = true;
    };
    Slot* find(const std::string& slot);

    Placeholder paint_;
    std::array<Slot, 4> slots_;
};

} // namespace korvessa
