/*
 * Wraps libopus encoder and decoder states in owning objects that exist only if libopus could
 * create them. The encoder turns fixed blocks into packets; the decoder turns a packet, or the
 * lack of one, into samples. Both states depend on what went before, so calls must follow stream
 * order.
 */
#include "GuestLink/OpusCodec.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <climits>

namespace korvessa {

namespace {
constexpr int kRate = 48000;
// Room to spare: at the 510,000 bit/s limit of setBitrate, 20 ms averages 1,275 bytes.
constexpr int kMaxPacket = 1500;
} // namespace

std::unique_ptr<KVOpusEncoder> KVOpusEncoder::create(int channels, int bitrate) {
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(kRate, channels, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || !encoder) {
        if (encoder)
            opus_encoder_destroy(encoder);
        return nullptr;
    }
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(9));
    // In-band FEC takes effect only with an expected loss above zero, so the two are set together,
    // as in setFEC.
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(5));
    opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_AUTO));
    return std::unique_ptr<KVOpusEncoder>(new KVOpusEncoder(encoder, channels));
}

KVOpusEncoder::~KVOpusEncoder() { opus_encoder_destroy(encoder_); }

std::optional<std::vector<std::uint8_t>> KVOpusEncoder::encode(std::span<const float> samples) {
    // Stereo needs 1,920 floats. Any beyond that are ignored, since libopus is told to read
    // kFrames frames.
    if (samples.size() < static_cast<std::size_t>(kFrames) * static_cast<std::size_t>(channels_))
        return std::nullopt;
    unsigned char packet[kMaxPacket];
    const opus_int32 length = opus_encode_float(encoder_, samples.data(), kFrames, packet, kMaxPacket);
    if (length < 1)
        return std::nullopt;
    return std::vector<std::uint8_t>(packet, packet + length);
}

void KVOpusEncoder::setBitrate(int bitsPerSecond) {
    // The clamp also catches libopus's negative special values such as OPUS_AUTO, which become
    // 6,000 here.
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(std::clamp(bitsPerSecond, 6000, 510000)));
}

// During silence DTX can yield packets of a byte or two; encode still returns them, as it refuses
// only lengths below one.
void KVOpusEncoder::setDTX(bool on) { opus_encoder_ctl(encoder_, OPUS_SET_DTX(on ? 1 : 0)); }

void KVOpusEncoder::setFEC(bool on, int packetLossPercent) {
    opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(on ? 1 : 0));
    opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(std::clamp(packetLossPercent, 0, 100)));
}

int KVOpusEncoder::bitrate() const {
    opus_int32 value = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_BITRATE(&value));
    return value;
}

int KVOpusEncoder::packetLossPercent() const {
    opus_int32 value = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_PACKET_LOSS_PERC(&value));
    return value;
}

std::unique_ptr<KVOpusDecoder> KVOpusDecoder::create(int channels) {
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(kRate, channels, &error);
    if (error != OPUS_OK || !decoder) {
        if (decoder)
            opus_decoder_destroy(decoder);
        return nullptr;
    }
    return std::unique_ptr<KVOpusDecoder>(new KVOpusDecoder(decoder, channels));
}

KVOpusDecoder::~KVOpusDecoder() { opus_decoder_destroy(decoder_); }

int KVOpusDecoder::decode(const std::uint8_t* packet, std::size_t size, std::span<float> out) {
    // libopus takes a null packet as a loss and would conceal it, so empty input is refused here
    // and concealment stays an explicit call.
    if (!packet || size == 0 || size > INT_MAX)
        return OPUS_BAD_ARG;
    // Capacity counts frames per channel: 11,520 floats in stereo give 5,760 frames, or 120 ms,
    // the longest Opus packet.
    const auto capacity = static_cast<int>(std::min<std::size_t>(out.size() / static_cast<std::size_t>(channels_), INT_MAX));
    return opus_decode_float(decoder_, packet, static_cast<opus_int32>(size), out.data(), capacity, 0);
}

int KVOpusDecoder::conceal(std::span<float> out, int frames) {
    if (frames <= 0 || static_cast<std::size_t>(frames) > out.size() / static_cast<std::size_t>(channels_))
        return OPUS_BAD_ARG;
    // A null packet of length 0 asks for concealment, and frames then sets how much sound is made
    // up, so it should match the length of the lost packet.
    return opus_decode_float(decoder_, nullptr, 0, out.data(), frames, 0);
}

} // namespace korvessa
