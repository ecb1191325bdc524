#include "Korvessa/Wiring/ProgramProviders.hpp"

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
    if (!editor->available()) names.push_back("editor");
    return names;
}

PixelBuffer ProgramGuest::shown() const {
    if (videoHidden) return {};
    return stillPinned && still ? still : live && picture ? picture : still ? still : picture;
}

void ProgramProviders::reportMissing() const {
    const auto names = missingConcerns();
    if (names.empty()) return;
    std::string line = "program: not available in this build:";
    for (const std::string& name : names) line += " " + name;
    ShowTrace::say(line);
}

} // namespace korvessa
