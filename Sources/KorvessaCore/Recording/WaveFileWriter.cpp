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
constexpr int kFrameBytes = WaveFileWriter::channels * WaveFileWriter::bytesPerSample;
// A RIFF size field holds 32 bits; a file that reaches it stops growing rather than wrapping.
constexpr std::int64_t kMaxDataBytes = 0xFFFFFFFFLL - kHeaderBytes;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

std::array<std::uint8_t, kHeaderBytes> header(std::int64_t dataBytes) {
    std::array<std::uint8_t, kHeaderBytes> h {};
    std::memcpy(h.data(), "RIFF", 4);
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

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::string* error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

WaveFileWriter::WaveFileWriter(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

std::unique_ptr<WaveFileWriter> WaveFileWriter::create(const std::filesystem::path& file, std::string* error) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    const auto h = header(0);
    if (!writeAll(fd.get(), h.data(), h.size(), error)) {
        fd.reset();
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return nullptr;
    }
    return std::unique_ptr<WaveFileWriter>(new WaveFileWriter(std::move(fd), file));
}

WaveFileWriter::~WaveFileWriter() { updateHeader(); }

bool WaveFileWriter::updateHeader() {
    if (!fd_) return false;
    const auto h = header(frames_ * kFrameBytes);
    if (::pwrite(fd_.get(), h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) return false;
    framesAtHeader_ = frames_;
    return true;
}

bool WaveFileWriter::writeFrames(std::span<const std::uint8_t> bytes, std::int64_t frames, std::string* error) {
    if ((frames_ + frames) * kFrameBytes > kMaxDataBytes) {
        if (error) *error = std::strerror(EFBIG);
        return false;
    }
    if (!writeAll(fd_.get(), bytes.data(), bytes.size(), error)) {
        // Keep the file whole: drop whatever part of this block reached it.
        if (::ftruncate(fd_.get(), static_cast<off_t>(kHeaderBytes + frames_ * kFrameBytes)) == 0)
            ::lseek(fd_.get(), 0, SEEK_END);
        return false;
    }
    frames_ += frames;
    if (frames_ - framesAtHeader_ >= sampleRate) updateHeader();
    return true;
}

bool WaveFileWriter::append(std::span<const float> interleaved, std::string* error) {
    const std::size_t frames = interleaved.size() / 2;
    if (frames == 0) return true;
    scratch_.resize(frames * kFrameBytes);
    std::uint8_t* out = scratch_.data();
    for (std::size_t i = 0; i < frames * 2; ++i) {
        float v = interleaved[i];
        if (!std::isfinite(v)) v = 0;
        v = std::clamp(v, -1.0f, 1.0f);
        const auto s = static_cast<std::int32_t>(std::lrint(static_cast<double>(v) * 8388607.0));
        const auto u = static_cast<std::uint32_t>(s);
        *out++ = static_cast<std::uint8_t>(u);
        *out++ = static_cast<std::uint8_t>(u >> 8);
        *out++ = static_cast<std::uint8_t>(u >> 16);
    }
    return writeFrames(scratch_, static_cast<std::int64_t>(frames), error);
}

bool WaveFileWriter::appendSilence(std::int64_t frames, std::string* error) {
    while (frames > 0) {
        const std::int64_t piece = std::min<std::int64_t>(frames, sampleRate);
        scratch_.assign(static_cast<std::size_t>(piece) * kFrameBytes, 0);
        if (!writeFrames(scratch_, piece, error)) return false;
        frames -= piece;
    }
    return true;
}

} // namespace korvessa
