#include "Korvessa/Controllers/GuestsProgram.hpp"

#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Korvessa/Guests/GuestSlotPictures.hpp"

namespace korvessa {

namespace {

std::shared_ptr<GuestSlotPictures>& slotPictures() {
    static std::shared_ptr<GuestSlotPictures> pictures;
    return pictures;
}

} // namespace

void GuestsProgram::registerSlots(PictureSources& sources, Placeholder placeholder, std::function<void()> painted) {
    slotPictures() = GuestSlotPictures::make(sources, std::move(placeholder), std::move(painted));
    GuestSession::publishInto(slotPictures());
}

void GuestsProgram::refreshPlaceholders() {
    if (const auto& pictures = slotPictures())
        pictures->repaintPlaceholders();
}

void GuestsProgram::showing(const std::vector<std::string>& names) {
    if (const auto& pictures = slotPictures()) pictures->paint(names);
}

std::vector<ProgramGuest> GuestsProgram::guests() {
    std::vector<ProgramGuest> out;
    for (GuestSession::SlotView& view : GuestSession::slotViews()) {
        ProgramGuest g;
        g.id = view.slot;
        g.name = view.name;
        g.videoHidden = view.videoHidden;
        g.stillPinned = view.pictures.stillPinned;
        g.live = view.live;
        g.muted = view.muted;
        g.still = std::move(view.pictures.still);
        g.picture = std::move(view.pictures.picture);
        g.size = Size {double(view.size.first), double(view.size.second)};
        out.push_back(std::move(g));
    }
    return out;
}

bool GuestsProgram::members() {
    const auto session = GuestSession::active();
    return session && session->ready() && !session->feeds().empty();
}

void GuestsProgram::sendProgram(const PixelBuffer& picture, bool vertical) { GuestSession::sendProgram(picture, vertical); }

void GuestsProgram::setOutputFPS(int fps) {
    GuestSession::setOutputFPS(fps);
    GuestSession::applyQuality();
}

void GuestsProgram::applyQuality() { GuestSession::applyQuality(); }

std::vector<ProgramGuests::Member> GuestsProgram::roster() {
    std::vector<Member> out;
    if (const auto session = GuestSession::active())
        for (const auto& f : session->feeds())
            out.push_back({f->slot, f->name, f->live.load(), f->muted.load(), f->guestMic, f->guestSpeakers});
    return out;
}

bool GuestsProgram::roomOpen() { return GuestSession::active() != nullptr; }

std::string GuestsProgram::roomLink() {
    const auto session = GuestSession::active();
    return session ? session->room().joinURL : std::string();
}

std::vector<std::string> GuestsProgram::liveSlots() {
    const auto session = GuestSession::active();
    return session ? GuestDeck::liveSlotsOf(*session) : std::vector<std::string> {};
}

void GuestsProgram::setRoomOpen(bool open) {
    onRoomOpen(open);
}

void GuestsProgram::setMuted(const std::string& slot, bool muted) {
    if (const auto session = GuestSession::active())
        session->setMuted(slot, muted);
}

void GuestsProgram::setMicOff(const std::string& slot, bool off) {
    if (const auto session = GuestSession::active())
        session->setGuestMic(slot, off);
}

void GuestsProgram::setSpeakersOff(const std::string& slot, bool off) {
    if (const auto session = GuestSession::active())
        session->setGuestSpeakers(slot, off);
}

} // namespace korvessa
