#pragma once
// The four guest slots as the program's picture sources: each slot's newest picture lies in a
// source registered under StageFill::guest(slot), and the active guest session publishes into it
// whenever what the slot shows changes (on the link's thread for each new picture, on the main
// thread for stills, switches and the roster), as cameras and screens do. A slot that shows
// nothing shows its placeholder, so the program shows what the scene card shows. Placeholders
// are full pictures, so each is painted only once something shows its slot.
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/PixelBuffer.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class GuestSlotPictures : public std::enable_shared_from_this<GuestSlotPictures> {
public:
    static constexpr std::array<const char*, 4> slotNames {"guest1", "guest2", "guest3", "guest4"};
    using Placeholder = std::function<PixelBuffer(const StageFill& slot)>;

    // Registers the four slots with `sources`, each showing its placeholder, which `placeholder`
    // paints on the main thread when the slot is first shown (painted at once when asked for on
    // the main thread; otherwise the main thread paints it next and then calls `painted`, so
    // that whoever asked draws again).
    static std::shared_ptr<GuestSlotPictures> make(PictureSources& sources, Placeholder placeholder,
                                                   std::function<void()> painted = {});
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
    // Paints the placeholders of the slots named that are not painted yet (a program frame about
    // to show them). Main thread.
    void paint(const std::vector<std::string>& names);
    // Paints the painted placeholders again (after the language or a source icon changed) and
    // shows the new ones where a slot shows its placeholder. Main thread.
    void repaintPlaceholders();
    // Whether the slot's placeholder has been painted.
    bool painted(const std::string& slot) const;

private:
    class SlotSource;
    struct Slot {
        std::string name;
        std::shared_ptr<LatestPicture> source = std::make_shared<LatestPicture>();
        std::mutex lock;
        PixelBuffer placeholder;
        bool showsPlaceholder = true;
        std::atomic<bool> painted {false}, asked {false};
    };
    GuestSlotPictures(Placeholder placeholder, std::function<void()> painted);
    Slot* find(const std::string& slot);
    const Slot* find(const std::string& slot) const;
    // `late`: for an ask off the main thread, whose asker is woken.
    void paint(Slot& s, bool late);
    void asked(Slot& s);

    Placeholder paint_;
    std::function<void()> painted_;
    std::array<Slot, 4> slots_;
};

} // namespace korvessa
