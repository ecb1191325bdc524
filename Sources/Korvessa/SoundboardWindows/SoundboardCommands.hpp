#pragma once
// The soundboard's pads as the studio's commands (the phone remote) see them.

#include "Korvessa/Controllers/CommandProviders.hpp"

namespace korvessa {

class Soundboard;

class SoundboardCommands final : public CommandPads {
public:
    explicit SoundboardCommands(Soundboard& board) : board_(board) {}
    std::vector<Pad> pads() override;
    std::vector<std::string> playing() override;
    void trigger(const std::string& id, double gain) override;
    void stop(const std::string& id) override;
    void stopAll() override;

private:
    Soundboard& board_;
};

} // namespace korvessa
