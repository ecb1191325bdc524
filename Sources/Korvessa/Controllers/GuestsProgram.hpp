#pragma once
// The program's remote guests: the open room's guest slots as picture sources under
// StageFill::guest("guestN"), the guests the program wiring lists, the program pictures sent
// to them, and the output rate that paces those pictures.
#include "Korvessa/Controllers/ProgramProviders.hpp"

#include <functional>
#include <memory>

namespace korvessa {

class PictureSources;

class GuestsProgram final : public ProgramGuests {
public:
    // The four slots' sources, each showing what its guest shows (a pinned still over the live
    // picture, nothing while hidden).
    static void registerSlots(PictureSources& sources);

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

    // Opens or closes the room as the Guests panel's button does; installed with the panel.
    std::function<void(bool open)> onRoomOpen;
};

} // namespace korvessa
