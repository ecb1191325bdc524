#pragma once
// The program's remote guests: the open room's guest slots as picture sources under
// StageFill::guest("guestN"), the guests the program wiring lists, the program pictures sent
// to them, and the output rate that paces those pictures.
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <memory>

namespace korvessa {

class PictureSources;

class GuestsProgram final : public ProgramGuests {
public:
    // The four slots' sources, each showing what its guest shows (a pinned still over the live
    // picture), and while it shows nothing (no guest, a camera that stopped, a hidden video) the
    // slot's placeholder, so the program shows what the scene card shows. `placeholder` paints
    // it on the main thread once the slot is first shown, and again at each
    // refreshPlaceholders(); `painted` is called after one painted late for a picture asked for
    // off the main thread.
    using Placeholder = std::function<PixelBuffer(const StageFill& slot)>;
    static void registerSlots(PictureSources& sources, Placeholder placeholder, std::function<void()> painted = {});
    // Main thread: after the language or a source icon changed.
    static void refreshPlaceholders();

    void showing(const std::vector<std::string>& names) override;
    std::vector<ProgramGuest> guests() override;  // any thread
    bool members() override;
    void sendProgram(const PixelBuffer& picture, bool vertical) override;  // frame completion thread
    void setOutputFPS(int fps) override;
    void applyQuality() override;
    std::vector<Member> roster() override;
    bool roomOpen() override;
    std::string roomLink() override;
    std::vector<std::string> liveSlots() override;
    void setMuted(const std::string& slot, bool muted) override;
    void setMicOff(const std::string& slot, bool off) override;
    void setSpeakersOff(const std::string& slot, bool off) override;
    void setRoomOpen(bool open) override;

    // Asked to open (true) or close the room, on the asking thread; the Guests panel acts as its
    // button does.
    Signal<bool> onRoomOpen;
};

} // namespace korvessa
