#pragma once
// The frame-bus file: the studio's FrameWriter copies program pictures into it while the main
// camera's sink is closed; the camera service's FrameReader maps it read-only and hands out the
// newest picture. There is no lock between them: the header (with its sequence number) is
// written before the pixels, and a reader may see a picture that mixes two frames.

#include "KorvessaCamera/FrameBus.hpp"
#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace korvessa {

class PixelBuffer;

class FrameWriter {
public:
    explicit FrameWriter(std::filesystem::path path = FrameBus::busFilePath());
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Opens (or creates, mode 0600, already at its final size) and maps the file. Opening again
    // replaces the earlier mapping. False when the file cannot be made, sized or mapped.
    bool open();
    bool isOpen() const { return base_ != nullptr; }

    // Copies one BGRA picture (rows of bytesPerRow bytes) in. False, and nothing written, when
    // the file is not open or the size is outside 1...3840 by 1...2160.
    bool write(std::span<const std::uint8_t> pixels, int width, int height, std::size_t bytesPerRow, int fps);
    bool write(const PixelBuffer& picture, int fps);

    // Gives back the memory of the picture the file holds and leaves a header that names none;
    // the next write fills it again. For when the camera's sink carries the pictures: the
    // camera service no longer reads the file, and the file lives in memory.
    void release();

    // Frames written since this writer was made.
    std::uint64_t sequence() const { return sequence_; }
    // The length the file is given: the bus capacity rounded up to whole pages.
    static std::size_t fileLength();

private:
    void unmap();
    std::filesystem::path path_;
    std::uint8_t* base_ = nullptr;
    std::size_t length_ = 0;
    std::uint64_t sequence_ = 0;
    bool holds_ = false;  // a picture written since the file was opened or released
};

class FrameReader {
public:
    struct Frame {
        FrameBus::Header header;
        // Exactly width * height * 4 bytes, valid until latest() has to map the file again.
        std::span<const std::uint8_t> pixels;
    };

    explicit FrameReader(std::filesystem::path path = FrameBus::busFilePath());
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The newest frame, or none. A missing file, a file shorter than the bus, or a header that
    // names no picture gives none, and the next call opens the file again.
    std::optional<Frame> latest();
    bool isMapped() const { return base_ != nullptr; }

private:
    void map();
    void unmap();
    bool longEnough() const;
    std::filesystem::path path_;
    UniqueFd fd_;  // kept to notice a file cut short under the mapping
    const std::uint8_t* base_ = nullptr;
};

} // namespace korvessa
