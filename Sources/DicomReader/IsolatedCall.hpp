#pragma once
// Runs GDCM work in a forked child process. The Debian build of GDCM keeps its assertions and
// has reads past the end of some codec headers, so a hostile file can abort or crash whatever
// process parses it; in a child that costs one failed result instead of the studio.

#include "DicomReader/FrameDecoder.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvessa::dicomreader {

// Where the child puts its result: a small description and an optional bulk payload.
class IsolatedSink {
public:
    IsolatedSink(int descriptionFd, int payloadFd);
    bool writeDescription(const std::string& bytes);
    bool writePayload(const void* data, std::size_t size);
    // Room for a payload of `size` bytes, zero-filled, written in place (so a decoder can fill
    // it without a copy); null when it cannot be had.
    uint8_t* mapPayload(std::size_t size);

private:
    int descriptionFd_;
    int payloadFd_;
};

struct IsolatedResult {
    std::string description;
    PixelBlock payload;
};

// None when the child could not start, crashed, returned false, or outlived the timeout
// (it is then killed). The child's standard output and error are discarded.
std::optional<IsolatedResult> runIsolated(const std::function<bool(IsolatedSink&)>& work,
                                          std::chrono::milliseconds timeout = std::chrono::minutes(2));

} // namespace korvessa::dicomreader
