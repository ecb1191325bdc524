#pragma once
// The error of streaming: one message text that is also what the user is shown.

#include <stdexcept>
#include <string>

namespace korvessa {

class ShowStreamError : public std::runtime_error {
public:
    explicit ShowStreamError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }

    static constexpr const char* invalidAddress = "The stream server address is not valid.";
    static constexpr const char* notStarted = "The stream could not be started.";
    static constexpr const char* noEncoder = "The hardware encoder is not available.";
    static constexpr const char* noAudio = "Audio could not be added to the stream.";
    static constexpr const char* notAccepted = "The stream server did not accept the connection.";
    static constexpr const char* disconnected = "The stream disconnected.";
    static constexpr const char* rejectedKey = "The stream server rejected the stream key.";
};

} // namespace korvessa
