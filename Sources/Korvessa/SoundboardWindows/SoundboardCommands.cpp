/*
 * Forwards the pad commands to the borrowed Soundboard, which holds the state and must outlive
 * this object; pads() copies each pad into a plain record with its mode by name, and trigger()
 * narrows the gain to float.
 */
#include "Korvessa/SoundboardWindows/SoundboardCommands.hpp"

#include "KorvessaCore/Soundboard/Soundboard.hpp"

namespace korvessa {

std::vector<CommandPads::Pad> SoundboardCommands::pads() {
    std::vector<Pad> out;
    for (const SoundPad& pad : board_.pads()) out.push_back({pad.id, pad.title, pad.colorHex, std::string(padModeName(pad.mode))});
    return out;
}

std::vector<std::string> SoundboardCommands::playing() { return board_.playingIDs(); }

void SoundboardCommands::trigger(const std::string& id, double gain) { board_.trigger(id, static_cast<float>(gain)); }

void SoundboardCommands::stop(const std::string& id) { board_.stop(id); }

void SoundboardCommands::stopAll() { board_.stopAll(); }

} // namespace korvessa
