#pragma once
// A page may play through several audio contexts at once; the program takes one stereo stream
// per page. Blocks of each stream arrive in order; what every live stream has delivered is summed
// and handed on, so two streams never follow one another as if they were one. A stream quiet for
// `staleSeconds` stops holding the others back. Single thread (the page's).

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace korvessa {

class PageSoundMix {
public:
    static constexpr double staleSeconds = 0.25;
    static constexpr std::size_t maxFrames = 48000;  // a stream further ahead is cut to this

    // The summed interleaved stereo; `rate` of the blocks.
    std::function<void(std::span<const float>, double rate)> onMix;

    // One block of `stream` at host time `now`; a sequence not after the stream's last is dropped.
    void push(int stream, std::int64_t sequence, std::span<const float> stereo, double rate, double now);
    void reset();

private:
    struct Stream {
        std::vector<float> pending;
        std::int64_t lastSequence = -1;
        double heardAt = 0;
    };
    std::map<int, Stream> streams_;
    double rate_ = 48000;
    std::vector<float> mixed_;
};

} // namespace korvessa
