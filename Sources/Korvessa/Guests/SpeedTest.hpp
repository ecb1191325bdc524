#pragma once
// Measures this machine's upload and download rates against the speed-test service before the
// studio joins a new guest room: two downloads ("down?bytes=N&t=ms") and two uploads ("up"),
// strictly one after another, the second of each sized from the first to last about 2.5 s.
// A failed first probe ends the run with nothing; a failed second falls back to the first.
// run() blocks (at most about a minute): call it off the main thread.

#include "Korvessa/Guests/GuestServiceEndpoint.hpp"
#include "Platform/Expected.hpp"
#include "Platform/HttpsClient.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace korvessa {

class SpeedTest {
public:
    struct Result {
        double up = 0;    // bits per second
        double down = 0;  // bits per second
        bool operator==(const Result&) const = default;
    };
    using Sender = std::function<Expected<HttpsResponse>(const HttpsRequest&)>;

    // `cancel` (may be null) ends the probe that runs and the run with it.
    static std::optional<Result> run(const GuestServiceEndpoint& endpoint, const HttpsCancel* cancel = nullptr,
                                     const Sender& sender = {});

    // The second probes' sizes: what the first rate carries in 2.5 s, within the floors and
    // ceilings (1,000,000 to 16,000,000 bytes down, 500,000 to 8,000,000 up).
    static std::int64_t secondDownloadBytes(double firstBitsPerSecond);
    static std::int64_t secondUploadBytes(double firstBitsPerSecond);
    // Bits per second of `bytes` moved in `seconds`; below 0.01 s counts as 0.01 s.
    static double rate(std::size_t bytes, double seconds);
};

} // namespace korvessa
