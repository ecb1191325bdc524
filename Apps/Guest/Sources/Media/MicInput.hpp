#pragma once

#include <string>

namespace korvessa {

// A microphone the guest may use.
struct MicInput {
    std::string id;  // node name; empty for the system's default microphone
    std::string name;
    bool operator==(const MicInput&) const = default;
};

} // namespace korvessa
