#include "Korvessa/Controllers/ProgramProviders.hpp"

#include "Korvessa/Capture/ScreenFeed.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"

namespace korvessa {

std::vector<std::string> ProgramProviders::missingConcerns() const {
    std::vector<std::string> names;
    if (!decks->available()) names.push_back("decks");
    if (!media->available()) names.push_back("media");
    if (!web->available()) names.push_back("web");
    if (!graphics->available()) names.push_back("graphics");
    if (!scenes->available()) names.push_back("scenes");
    if (!guests->available()) names.push_back("guests");
    if (!phone->available()) names.push_back("phone");
    if (!captions->available()) names.push_back("captions");
    if (!sourceTabs->available()) names.push_back("tabs");
    if (!stage->available()) names.push_back("stage");
    if (!shell->available()) names.push_back("shell");
    if (!captureSlots->available()) names.push_back("slots");
    if (!outputs->available()) names.push_back("outputs");
    if (!editor->available()) names.push_back("editor");
    return names;
}

PixelBuffer ProgramSlots::screenPicture(const std::string& slotID) {
    const ScreenFeed* feed = screen(slotID);
    return feed ? feed->latestBuffer() : PixelBuffer();
}

PixelBuffer ProgramGuest::shown() const {
    if (videoHidden) return {};
    return stillPinned && still ? still : live && picture ? picture : still ? still : picture;
}

std::optional<ProgramLens> ProgramProviders::lensSpot() const {
    if (auto deckLens = decks->lensSpot()) return deckLens;
    return web->lensSpot();
}

void ProgramProviders::reportMissing(const std::vector<std::string>& others) const {
    auto names = missingConcerns();
    names.insert(names.end(), others.begin(), others.end());
    if (names.empty()) return;
    std::string line = "program: not available in this build:";
    for (const std::string& name : names) line += " " + name;
    ShowTrace::say(line);
}

} // namespace korvessa
