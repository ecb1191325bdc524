#include "Korvessa/AudioDesk/PlayerProgramSound.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Audio/PlaybackTap.hpp"

#include <optional>
#include <vector>

namespace korvessa {

struct PlayerProgramSound::Parts {
    std::unique_ptr<AudioDesk::ProgramFeed> feed;
    std::shared_ptr<PlaybackTap> tap;  // ends before the feed its program copy reaches
    std::vector<float> own;            // the tap may lower the block in place
};

PlayerProgramSound::PlayerProgramSound(AudioDesk& desk, PlaybackBridge& bridge, KorvessaAudioBus bus)
    : parts_(std::make_unique<Parts>(Parts {desk.programFeed(bus), PlaybackTap::make(bridge, bus), {}})) {
    PlaybackTap::Format format;
    format.nonInterleaved = false;
    parts_->tap->prepare(format);
    if (AudioDesk::ProgramFeed* feed = parts_->feed.get())
        parts_->tap->onProgramCopy = [feed](std::span<const float> stereo, double rate, std::optional<double>) { feed->push(stereo, rate); };
    parts_->own.reserve(2 * PlaybackTap::maxFrames);
}

PlayerProgramSound::~PlayerProgramSound() = default;

void PlayerProgramSound::heard(std::span<const float> samples) {
    parts_->own.assign(samples.begin(), samples.end());
    parts_->tap->consumeInterleaved(parts_->own, std::nullopt);
}

} // namespace korvessa
