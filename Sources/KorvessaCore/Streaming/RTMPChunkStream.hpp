#pragma once
// The chunk layer of RTMP: splits outgoing messages into chunks (type 0 headers only, never
// interleaved) and reassembles incoming chunks into messages. What a peer can make it hold is
// bounded: its chunk size, the number of chunk streams it opens and the bytes of messages
// still being gathered.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace korvessa {

class RTMPChunkStream {
public:
    static constexpr std::uint32_t kDefaultChunkSize = 128;
    static constexpr std::uint32_t kMaxChunkSize = 0xFFFFFF;          // a chunk never exceeds a message
    static constexpr std::size_t kMaxChunkStreams = 64;
    static constexpr std::size_t kMaxGatheredBytes = 16u << 20;

    struct Message {
        std::uint32_t csid = 0;
        std::uint8_t type = 0;
        std::uint32_t streamID = 0;
        std::uint32_t timestamp = 0;
        std::vector<std::uint8_t> payload;
    };
    enum class Outcome { message, partial, needMore, protocolError };
    struct Chunk {
        Outcome outcome = Outcome::needMore;
        Message message;  // set for `message`
    };

    // The chunks of one message with a type 0 header and `chunkSize`-byte pieces. Timestamps
    // wrap at 2^32 ms, as RTMP's 32-bit field does.
    static std::vector<std::vector<std::uint8_t>> chunks(std::uint32_t csid, std::uint8_t type, std::uint32_t stream,
                                                         std::uint64_t timestamp, std::span<const std::uint8_t> payload,
                                                         std::uint32_t chunkSize);

    std::uint32_t outChunk = kDefaultChunkSize;
    std::uint32_t inChunk() const { return inChunk_; }
    // False for a size outside 1...16777215, which no peer may send.
    bool setInChunk(std::uint32_t size);

    void receive(std::span<const std::uint8_t> bytes);
    std::size_t buffered() const { return inbox_.size() - head_; }
    std::span<const std::uint8_t> inbox() const { return {inbox_.data() + head_, inbox_.size() - head_}; }
    void consume(std::size_t count);

    // Parses one chunk from the front of the received bytes; consumes bytes only for
    // `message` and `partial`.
    Chunk nextChunk();

private:
    struct Record {
        std::uint32_t timestamp = 0;
        std::uint32_t length = 0;
        std::uint8_t type = 0;
        std::uint32_t streamID = 0;
        std::vector<std::uint8_t> payload;
        bool extended = false;
    };
    std::uint32_t inChunk_ = kDefaultChunkSize;
    std::vector<std::uint8_t> inbox_;
    std::size_t head_ = 0;
    std::map<std::uint32_t, Record> streams_;
    std::size_t gathered_ = 0;  // bytes of unfinished messages over all chunk streams
};

} // namespace korvessa
