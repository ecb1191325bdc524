#pragma once
// Blocks of float samples, each with a small header, from one producer thread to one consumer
// thread through a ring allocated once. write() and read() take no lock and allocate nothing,
// so a real-time thread may be either side; a block that does not fit is dropped whole and
// counted.

#include "Platform/SpscRing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>

namespace korvessa {

template <typename Header>
class BlockRing {
    static_assert(std::is_trivially_copyable_v<Header> && sizeof(Header) % sizeof(float) == 0);
    // The header, then the number of samples that follow.
    static constexpr std::size_t kHeadFloats = sizeof(Header) / sizeof(float) + 1;
    static constexpr std::size_t kMaxPieces = 15;

public:
    explicit BlockRing(std::size_t floats) : ring_(floats) {}
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    // Producer: the header and up to 15 pieces of samples as one block, all or nothing.
    bool write(const Header& header, std::initializer_list<std::span<const float>> pieces) {
        return write(header, std::span<const std::span<const float>>(pieces.begin(), pieces.size()));
    }
    bool write(const Header& header, std::span<const std::span<const float>> pieces) {
        std::array<float, kHeadFloats> head;
        std::memcpy(head.data(), &header, sizeof(Header));
        std::array<std::span<const float>, kMaxPieces + 1> parts;
        std::size_t count = 0, n = 0;
        parts[n++] = head;
        for (const auto& piece : pieces.first(std::min(pieces.size(), kMaxPieces))) {
            parts[n++] = piece;
            count += piece.size();
        }
        head[kHeadFloats - 1] = std::bit_cast<float>(static_cast<std::uint32_t>(count));
        const bool wrote = ring_.write(std::span<const std::span<const float>>(parts.data(), n));
        if (!wrote) dropped_.fetch_add(1, std::memory_order_relaxed);
        return wrote;
    }

    // Consumer: takes the next block into `header` and the start of `out` (a longer block is cut
    // to `out`'s size). The number of samples kept, or none when no block waits.
    std::optional<std::size_t> read(Header& header, std::span<float> out) {
        if (ring_.readable() < kHeadFloats) return std::nullopt;
        std::array<float, kHeadFloats> head;
        ring_.read(head);
        std::memcpy(static_cast<void*>(&header), head.data(), sizeof(Header));
        const std::size_t count = std::bit_cast<std::uint32_t>(head[kHeadFloats - 1]);
        const std::size_t kept = std::min(count, out.size());
        ring_.read(out.first(kept));
        ring_.skip(count - kept);
        return kept;
    }
    // Consumer: drops every block that waits.
    void clear() { ring_.skip(ring_.readable()); }
    // Consumer: whether a block waits.
    bool empty() const { return ring_.readable() < kHeadFloats; }
    // Any thread: blocks that did not fit.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    SpscRing<float> ring_;
    std::atomic<std::uint64_t> dropped_ {0};
};

} // namespace korvessa
