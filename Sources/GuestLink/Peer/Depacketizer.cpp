/*
 * Finds the payload in an RTP packet and joins payloads into access units, one packet at a time.
 * add takes the payload bounds from RtpPayload, then copies whole units through appendNal or
 * rebuilds a fragmented one in current_, which grows until a marker bit or a new timestamp moves
 * it to the output. fragmentStart_ remembers where an open fragment began, so a broken one can be
 * cut off without losing the units before it.
 */
#include "GuestLink/Peer/Depacketizer.hpp"

namespace korvessa::janus {

bool RtpPayload(const std::uint8_t* packet, std::size_t size, std::size_t& offset, std::size_t& length) {
    const auto total = static_cast<std::int64_t>(size);
    // The size test comes first, so the byte reads after it stay in bounds. The first byte must
    // carry version 2 in its top bits (0x80 to 0xBF), and a second byte of 192 to 223 is taken for
    // RTCP.
    if (total <= 12 || packet[0] < 0x80 || packet[0] > 0xBF || (packet[1] & 0xE0) == 0xC0)
        return false;
    std::int64_t header = 12 + 4 * std::int64_t{packet[0] & 0x0F};
    if (packet[0] & 0x10) {
        if (total < header + 4)
            return false;
        // The length counts 32-bit words after the extension's own four bytes: with no CSRCs and a
        // length of 1, header becomes 12 + 4 + 4 = 20. A length running past the packet is caught
        // by the empty-payload test below.
        header += 4 + 4 * std::int64_t{be16(packet + header + 2)};
    }
    std::int64_t end = total;
    if ((packet[0] & 0x20) && total > header) {
        const std::int64_t padding = packet[total - 1];
        if (padding > total - header)
            return false;
        end -= padding;
    }
    if (end - header <= 0)
        return false;
    offset = static_cast<std::size_t>(header);
    length = static_cast<std::size_t>(end - header);
    return true;
}

bool IsKeyUnit(const std::vector<std::uint8_t>& unit, VideoCodec codec) {
    for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 0 || unit[i + 3] != 1)
            continue;
        const std::uint8_t header = unit[i + 4];
        // The H.265 type sits in bits 1 to 6, the H.264 type in the low five: 0x26 gives 19 and
        // 0x65 gives 5, both key pictures.
        if (codec == VideoCodec::H265 ? ((header >> 1) & 0x3F) >= 16 && ((header >> 1) & 0x3F) <= 21 : (header & 0x1F) == 5)
            return true;
        i += 3;
    }
    return false;
}

void Depacketizer::appendNal(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return;
    static constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
    current_.insert(current_.end(), kStart, kStart + 4);
    current_.insert(current_.end(), data, data + size);
}

bool Depacketizer::add(const std::uint8_t* packet, std::size_t size, Units& out) {
    std::size_t offset = 0, length = 0;
    if (!RtpPayload(packet, size, offset, length))
        return false;
    const std::uint32_t timestamp = be32(packet + 4);
    const std::uint16_t sequence = be16(packet + 2);
    const bool marker = packet[1] & 0x80;
    const std::size_t before = out.size();
    // This must run before timestamp_ is overwritten: the finished unit goes out under its own
    // timestamp, even if its marker packet never came.
    if (haveTimestamp_ && timestamp != timestamp_ && !current_.empty()) {
        out.emplace_back(std::move(current_), timestamp_);
        current_.clear();
        inFragment_ = false;
    }
    // The cast wraps the sum, so 0 follows 65535.
    const bool contiguous = static_cast<std::uint16_t>(lastSequence_ + 1) == sequence;
    lastSequence_ = sequence;
    timestamp_ = timestamp;
    haveTimestamp_ = true;

    const std::uint8_t* p = packet + offset;
    const std::size_t n = length;
    const bool hevc = codec_ == VideoCodec::H265;
    const int type = hevc ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
    const std::size_t headerSize = hevc ? 2 : 1;
    const int aggregate = hevc ? 48 : 24;
    const int fragment = hevc ? 49 : 28;
    if (n < headerSize) {
    } else if (type == aggregate) {
        for (std::size_t i = headerSize; i + 2 <= n;) {
            const std::size_t unit = be16(p + i);
            i += 2;
            if (i + unit > n)
                break;
            appendNal(p + i, unit);
            i += unit;
        }
    } else if (type == fragment) {
        if (n > headerSize + 1) {
            const std::uint8_t fu = p[headerSize];
            const bool start = fu & 0x80, end = fu & 0x40;
            const std::uint8_t* body = p + headerSize + 1;
            const std::size_t bodySize = n - headerSize - 1;
            if (start) {
                if (inFragment_)
                    current_.resize(fragmentStart_);
                fragmentStart_ = current_.size();
                static constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
                current_.insert(current_.end(), kStart, kStart + 4);
                if (hevc) {
                    // The unit's own header is rebuilt from the payload header and the type in the
                    // fragment header: 0x62 with 0x93 gives type 19 and the byte 0x26.
                    current_.push_back(static_cast<std::uint8_t>((p[0] & 0x81) | ((fu & 0x3F) << 1)));
                    current_.push_back(p[1]);
                } else {
                    current_.push_back(static_cast<std::uint8_t>((p[0] & 0xE0) | (fu & 0x1F)));
                }
                current_.insert(current_.end(), body, body + bodySize);
                inFragment_ = !end;
            } else if (inFragment_ && contiguous) {
                current_.insert(current_.end(), body, body + bodySize);
                if (end)
                    inFragment_ = false;
            } else if (inFragment_) {
                // A piece is missing: the unit cannot be rebuilt.
                current_.resize(fragmentStart_);
                inFragment_ = false;
            }
        }
    } else if (!(hevc && type > 49) && !(!hevc && type >= 24)) {
        appendNal(p, n);
    }
    if (marker && !current_.empty()) {
        // A marker with a fragment still open drops only that fragment; complete units before it
        // still go out.
        if (inFragment_) {
            current_.resize(fragmentStart_);
            inFragment_ = false;
        }
        if (!current_.empty())
            out.emplace_back(std::move(current_), timestamp_);
        current_.clear();
    }
    return out.size() > before;
}

} // namespace korvessa::janus
