/*
 * Writes sound to disk as a WAV file whose header is rewritten in place while the data grows.
 * Float samples or silence become packed 24-bit frames in a shared scratch buffer and then go
 * through one write step, which keeps the frame count in line with what the file holds. Data goes
 * out at the descriptor's current offset, while header updates use a positioned write that leaves
 * that offset alone.
 */
#include "KorvessaCore/Recording/WaveFileWriter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvessa {

namespace {

constexpr std::size_t kHeaderBytes = 44;
// 2 channels of 3 bytes make 6 bytes per frame, so one second is 288000 bytes.
constexpr int kFrameBytes = WaveFileWriter::channels * WaveFileWriter::bytesPerSample;
// A RIFF size field holds 32 bits; a file that reaches it stops growing rather than wrapping.
constexpr std::int64_t kMaxDataBytes = 0xFFFFFFFFLL - kHeaderBytes;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first, as RIFF is little-endian: 288000 (0x00046500) is stored as 00 65 04 00.
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

std::array<std::uint8_t, kHeaderBytes> header(std::int64_t dataBytes) {
    std::array<std::uint8_t, kHeaderBytes> h {};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 - 8 = 36, plus the data.
    put32(h.data() + 4, static_cast<std::uint32_t>(36 + dataBytes));
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 1);  // integer PCM
    put16(h.data() + 22, WaveFileWriter::channels);
    put32(h.data() + 24, WaveFileWriter::sampleRate);
    put32(h.data() + 28, WaveFileWriter::sampleRate * kFrameBytes);
    put16(h.data() + 32, kFrameBytes);
    put16(h.data() + 34, WaveFileWriter::bytesPerSample * 8);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, static_cast<std::uint32_t>(dataBytes));
    return h;
}

// write may take only part of the data, so it goes on from where the last call stopped and repeats
// a call interrupted by a signal.
Expected<void> writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error {"wave.write", std::strerror(errno)};
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

WaveFileWriter::WaveFileWriter(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

Expected<std::unique_ptr<WaveFileWriter>> WaveFileWriter::create(const std::filesystem::path& file) {
    // O_EXCL makes the open fail if the name exists, so the removal below concerns a file made
    // here.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return Error {"wave.create", std::strerror(errno)};
    const auto h = header(0);
    if (auto written = writeAll(fd.get(), h.data(), h.size()); !written) {
        fd.reset();
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return written.error();
    }
    return std::unique_ptr<WaveFileWriter>(new WaveFileWriter(std::move(fd), file));
}

// Records the frames since the last update; the descriptor is still open while this body runs.
WaveFileWriter::~WaveFileWriter() { updateHeader(); }

bool WaveFileWriter::updateHeader() {
    if (!fd_) return false;
    const auto h = header(frames_ * kFrameBytes);
    if (::pwrite(fd_.get(), h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) return false;
    framesAtHeader_ = frames_;
    return true;
}

Expected<void> WaveFileWriter::writeFrames(std::span<const std::uint8_t> bytes, std::int64_t frames) {
    // Checked before writing, so a refused block leaves the file and the count unchanged.
    if ((frames_ + frames) * kFrameBytes > kMaxDataBytes) return Error {"wave.tooLarge", std::strerror(EFBIG)};
    // After a failure the file is cut back to the counted frames. The seek is needed because
    // ftruncate does not move the offset, and the next write would otherwise leave a gap.
    if (auto written = writeAll(fd_.get(), bytes.data(), bytes.size()); !written) {
        // Keep the file whole: drop whatever part of this block reached it.
        if (::ftruncate(fd_.get(), static_cast<off_t>(kHeaderBytes + frames_ * kFrameBytes)) == 0)
            ::lseek(fd_.get(), 0, SEEK_END);
        return written;
    }
    frames_ += frames;
    // A failed update leaves framesAtHeader_ as it was, so the next block tries again.
    if (frames_ - framesAtHeader_ >= sampleRate) updateHeader();
    return {};
}

Expected<void> WaveFileWriter::append(std::span<const float> interleaved) {
    const std::size_t frames = interleaved.size() / 2;
    if (frames == 0) return {};
    scratch_.resize(frames * kFrameBytes);
    std::uint8_t* out = scratch_.data();
    for (std::size_t i = 0; i < frames * 2; ++i) {
        float v = interleaved[i];
        if (!std::isfinite(v)) v = 0;
        v = std::clamp(v, -1.0f, 1.0f);
        // Full scale is symmetric: 1.0 gives 8388607 (bytes FF FF 7F) and -1.0 gives -8388607 (01
        // 00 80). NaN and infinities have already become 0, as they have no integer value.
        const auto s = static_cast<std::int32_t>(std::lrint(static_cast<double>(v) * 8388607.0));
        const auto u = static_cast<std::uint32_t>(s);
        *out++ = static_cast<std::uint8_t>(u);
        *out++ = static_cast<std::uint8_t>(u >> 8);
        *out++ = static_cast<std::uint8_t>(u >> 16);
    }
    return writeFrames(scratch_, static_cast<std::int64_t>(frames));
}

// Goes in pieces of at most one second to bound the buffer: 120000 frames are written as 48000,
// 48000 and 24000. Pieces written before a failure stay in the file.
Expected<void> WaveFileWriter::appendSilence(std::int64_t frames) {
    while (frames > 0) {
        const std::int64_t piece = std::min<std::int64_t>(frames, sampleRate);
        scratch_.assign(static_cast<std::size_t>(piece) * kFrameBytes, 0);
        if (auto written = writeFrames(scratch_, piece); !written) return written;
        frames -= piece;
    }
    return {};
}

} // namespace korvessa
