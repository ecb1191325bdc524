#include "KorvessaCore/Streaming/RTMPChunkStream.hpp"

#include <algorithm>

namespace korvessa {

namespace {

void putBasicHeader(std::vector<std::uint8_t>& out, std::uint8_t format, std::uint32_t csid) {
    if (csid >= 2 && csid <= 63) {
        out.push_back(static_cast<std::uint8_t>((format << 6) | csid));
    } else if (csid >= 64 && csid <= 319) {
        out.push_back(static_cast<std::uint8_t>(format << 6));
        out.push_back(static_cast<std::uint8_t>(csid - 64));
    } else {
        const std::uint32_t id = csid - 64;
        out.push_back(static_cast<std::uint8_t>((format << 6) | 1));
        out.push_back(static_cast<std::uint8_t>(id & 0xFF));
        out.push_back(static_cast<std::uint8_t>((id >> 8) & 0xFF));
    }
}

void put24(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    put24(out, v);
}

std::uint32_t read24(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]; }
std::uint32_t read32(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 24) | read24(p + 1); }

} // namespace

std::vector<std::vector<std::uint8_t>> RTMPChunkStream::chunks(std::uint32_t csid, std::uint8_t type, std::uint32_t stream,
                                                               std::uint64_t timestamp,
                                                               std::span<const std::uint8_t> payload,
                                                               std::uint32_t chunkSize) {
    const auto ts = static_cast<std::uint32_t>(timestamp & 0xFFFFFFFFu);
    const bool extended = ts >= 0xFFFFFF;
    const std::size_t piece = std::max<std::uint32_t>(chunkSize, 1);
    std::vector<std::vector<std::uint8_t>> out;

    std::vector<std::uint8_t> first;
    putBasicHeader(first, 0, csid);
    put24(first, extended ? 0xFFFFFF : ts);
    put24(first, static_cast<std::uint32_t>(payload.size()));
    first.push_back(type);
    for (int i = 0; i < 4; ++i) first.push_back(static_cast<std::uint8_t>(stream >> (8 * i)));  // little-endian
    if (extended) put32(first, ts);
    std::size_t offset = std::min(piece, payload.size());
    first.insert(first.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(offset));
    out.push_back(std::move(first));

    while (offset < payload.size()) {
        std::vector<std::uint8_t> next;
        putBasicHeader(next, 3, csid);
        if (extended) put32(next, ts);
        const std::size_t n = std::min(piece, payload.size() - offset);
        next.insert(next.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                    payload.begin() + static_cast<std::ptrdiff_t>(offset + n));
        offset += n;
        out.push_back(std::move(next));
    }
    return out;
}

bool RTMPChunkStream::setInChunk(std::uint32_t size) {
    if (size < 1 || size > kMaxChunkSize) return false;
    inChunk_ = size;
    return true;
}

void RTMPChunkStream::receive(std::span<const std::uint8_t> bytes) {
    if (head_ > 0 && head_ >= inbox_.size() / 2) {
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    inbox_.insert(inbox_.end(), bytes.begin(), bytes.end());
}

void RTMPChunkStream::consume(std::size_t count) {
    head_ = std::min(head_ + count, inbox_.size());
    if (head_ == inbox_.size()) {
        inbox_.clear();
        head_ = 0;
    }
}

RTMPChunkStream::Chunk RTMPChunkStream::nextChunk() {
    const std::uint8_t* p = inbox_.data() + head_;
    const std::size_t available = buffered();
    if (available < 1) return {};

    const std::uint8_t format = p[0] >> 6;
    std::uint32_t csid = p[0] & 0x3F;
    std::size_t basic = 1;
    if (csid == 0) {
        if (available < 2) return {};
        csid = std::uint32_t{p[1]} + 64;
        basic = 2;
    } else if (csid == 1) {
        if (available < 3) return {};
        csid = std::uint32_t{p[2]} * 256 + p[1] + 64;
        basic = 3;
    }
    static constexpr std::size_t headerSizes[4] = {11, 7, 3, 0};
    std::size_t header = basic + headerSizes[format];
    if (available < header) return {};

    auto found = streams_.find(csid);
    if (found == streams_.end() && streams_.size() >= kMaxChunkStreams) return {Outcome::protocolError, {}};
    static const Record fresh {};
    const Record& previous = found != streams_.end() ? found->second : fresh;
    const std::uint8_t* h = p + basic;

    // Read the header into locals first: nothing changes until the whole chunk is buffered.
    std::uint32_t timestamp = previous.timestamp, length = previous.length, streamID = previous.streamID;
    std::uint8_t type = previous.type;
    bool extended = previous.extended;
    bool newMessage = false;
    if (format <= 2) {
        std::uint32_t field = read24(h);
        if (format <= 1) {
            length = read24(h + 3);
            type = h[6];
            newMessage = true;
        }
        if (format == 0)
            streamID = std::uint32_t{h[7]} | (std::uint32_t{h[8]} << 8) | (std::uint32_t{h[9]} << 16) |
                       (std::uint32_t{h[10]} << 24);
        extended = field == 0xFFFFFF;
        if (extended) {
            if (available < header + 4) return {};
            field = read32(p + header);
            header += 4;
        }
        timestamp = format == 0 ? field : previous.timestamp + field;
    } else if (extended) {
        if (available < header + 4) return {};
        header += 4;
    }

    // A type 0 or 1 header starts a new message; so does a length already exceeded.
    std::size_t have = previous.payload.size();
    const bool restart = newMessage || have > length;
    if (restart) have = 0;
    const std::size_t pieceSize = std::min<std::size_t>(length - have, inChunk_);
    if (available < header + pieceSize) return {};
    const bool complete = have + pieceSize >= length;
    if (!complete && gathered_ - (restart ? previous.payload.size() : 0) + pieceSize > kMaxGatheredBytes)
        return {Outcome::protocolError, {}};

    Record& record = streams_[csid];
    if (restart) {
        gathered_ -= record.payload.size();
        record.payload.clear();
    }
    record.timestamp = timestamp;
    record.length = length;
    record.type = type;
    record.streamID = streamID;
    record.extended = extended;
    record.payload.insert(record.payload.end(), p + header, p + header + pieceSize);
    consume(header + pieceSize);

    if (!complete) {
        gathered_ += pieceSize;
        return {Outcome::partial, {}};
    }
    gathered_ -= record.payload.size() - pieceSize;
    Chunk chunk;
    chunk.outcome = Outcome::message;
    chunk.message.csid = csid;
    chunk.message.type = record.type;
    chunk.message.streamID = record.streamID;
    chunk.message.timestamp = record.timestamp;
    chunk.message.payload = std::move(record.payload);
    record.payload.clear();
    return chunk;
}

} // namespace korvessa
