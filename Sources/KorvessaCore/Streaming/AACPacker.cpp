#include "KorvessaCore/Streaming/AACPacker.hpp"

#include "KorvessaCore/Recording/AudioEncoder.hpp"
#include "KorvessaCore/Streaming/StreamPayloads.hpp"

namespace korvessa {

std::unique_ptr<AACPacker> AACPacker::create(const MixFormat& format) {
    if (format.channels <= 0 || !format.interleaved) return nullptr;
    if (format.channels != AudioEncoder::kChannels || format.sampleRate != AudioEncoder::kSampleRate) return nullptr;
    auto encoder = AudioEncoder::create(192000, true);
    if (!encoder) return nullptr;
    std::unique_ptr<AACPacker> packer(new AACPacker);
    packer->encoder_ = std::move(encoder);
    packer->asc_ = StreamPayloads::specificConfig(48000, 2);
    return packer;
}

AACPacker::~AACPacker() = default;

std::optional<AACPacket> AACPacker::pack(std::span<const float> samples) {
    std::vector<EncodedPacket> encoded;
    if (encoder_->append(samples, encoded) < 0) return std::nullopt;
    AACPacket packet;
    // Offered until a packing succeeds, so a failed first block does not lose the config.
    packet.carriesConfig = !sentHeader_;
    if (packet.carriesConfig) packet.config.assign(asc_.begin(), asc_.end());
    sentHeader_ = true;
    for (auto& e : encoded) packet.packets.push_back(std::move(e.data));
    return packet;
}

} // namespace korvessa
