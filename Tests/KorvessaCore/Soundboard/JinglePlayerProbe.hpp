#pragma once
// A jingle player for the tests that keeps what it was asked: the clips played with their
// volumes, the stops, and whether a clip is on air (from its play to the next stop).

#include "KorvessaCore/Soundboard/JingleLibrary.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::test {

class JinglePlayerProbe final : public JingleLibrary::Player {
public:
    void play(const std::filesystem::path& file, float volume) override {
        played.emplace_back(file.filename().string(), volume);
        on = true;
    }
    void stop() override {
        ++stops;
        on = false;
    }
    bool onAir() const override { return on; }

    std::vector<std::pair<std::string, float>> played;  // file names
    int stops = 0;
    bool on = false;
};

} // namespace korvessa::test
