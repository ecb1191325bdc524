#include "KorvessaCamera/FrameBusFile.hpp"

#include "Platform/Paths.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/SystemLog.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace korvessa {

namespace {

std::size_t pageRounded(std::size_t bytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (bytes + p - 1) / p * p;
}

// Creates the file under a temporary name and renames it into place once it has its final
// length, so a reader never meets a file that is too short.
UniqueFd createSized(const std::filesystem::path& path, std::size_t length) {
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::filesystem::path temporary = path;
        temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random() & 0xffffff);
        UniqueFd fd = Paths::openPrivateFile(temporary, O_RDWR | O_CREAT | O_EXCL);
        if (!fd) {
            if (errno == EEXIST) continue;
            return fd;
        }
        if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return UniqueFd();
        }
        return fd;
    }
    return UniqueFd();
}

} // namespace

// ---- FrameWriter ---------------------------------------------------------------------------

FrameWriter::FrameWriter(std::filesystem::path path) : path_(std::move(path)) {}

FrameWriter::~FrameWriter() { unmap(); }

std::size_t FrameWriter::fileLength() { return pageRounded(FrameBus::busCapacity); }

void FrameWriter::unmap() {
    if (base_) ::munmap(base_, length_);
    base_ = nullptr;
    length_ = 0;
}

bool FrameWriter::open() {
    unmap();
    if (path_.empty()) return false;
    const std::size_t length = fileLength();
    UniqueFd fd = Paths::openPrivateFile(path_, O_RDWR);
    if (!fd && errno == ENOENT) fd = createSized(path_, length);
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // Only ever grown: a reader's mapping must never lose pages under it.
    if (static_cast<std::size_t>(st.st_size) < length && ::ftruncate(fd.get(), static_cast<off_t>(length)) != 0)
        return false;
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(base);
    length_ = length;
    holds_ = true;  // what an earlier run left in it
    return true;
}

void FrameWriter::release() {
    if (!base_ || !holds_) return;
    holds_ = false;
    // The header first, so that a reader meanwhile finds no picture rather than a cleared one.
    std::memset(base_, 0, FrameBus::busHeaderSize);
    // Frees the pages (tmpfs, or a disk filesystem that punches holes); the length stays, so a
    // reader's mapping keeps every page. Where it cannot, the header alone says none.
    ::madvise(base_, length_, MADV_REMOVE);
}

bool FrameWriter::write(std::span<const std::uint8_t> pixels, int width, int height, std::size_t bytesPerRow,
                        int fps) {
    if (!base_ || width < 1 || width > FrameBus::busMaxWidth || height < 1 || height > FrameBus::busMaxHeight)
        return false;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (bytesPerRow < rowBytes) return false;
    if (pixels.size() < bytesPerRow * static_cast<std::size_t>(height - 1) + rowBytes) return false;
    ++sequence_;
    FrameBus::Header header;
    header.magic = FrameBus::busMagic;
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.fps = static_cast<std::uint32_t>(fps < 0 ? 0 : fps);
    header.sequence = sequence_;
    FrameBus::encodeHeader(header, std::span<std::uint8_t, FrameBus::busHeaderSize>(base_, FrameBus::busHeaderSize));
    holds_ = true;
    std::uint8_t* out = base_ + FrameBus::busHeaderSize;
    if (bytesPerRow == rowBytes) {
        std::memcpy(out, pixels.data(), rowBytes * static_cast<std::size_t>(height));
    } else {
        for (int row = 0; row < height; ++row)
            std::memcpy(out + rowBytes * static_cast<std::size_t>(row),
                        pixels.data() + bytesPerRow * static_cast<std::size_t>(row), rowBytes);
    }
    return true;
}

bool FrameWriter::write(const PixelBuffer& picture, int fps) {
    if (!picture || picture.format() != PixelFormat::bgra) return false;
    return write(picture.plane(0), picture.width(), picture.height(), picture.bytesPerRow(0), fps);
}

// ---- FrameReader ---------------------------------------------------------------------------

FrameReader::FrameReader(std::filesystem::path path) : path_(std::move(path)) {}

FrameReader::~FrameReader() { unmap(); }

void FrameReader::unmap() {
    if (base_) ::munmap(const_cast<std::uint8_t*>(base_), FrameBus::busCapacity);
    base_ = nullptr;
    fd_.reset();
}

bool FrameReader::longEnough() const {
    struct stat st {};
    return fd_ && ::fstat(fd_.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= FrameBus::busCapacity;
}

void FrameReader::map() {
    unmap();
    UniqueFd fd = path_.empty() ? UniqueFd() : Paths::openPrivateFile(path_, O_RDONLY);
    if (!fd) {
        const int error = path_.empty() ? ENOENT : errno;
        SystemLog::error("bus: bus open failed errno " + std::to_string(error) + " path " + path_.string());
        return;
    }
    fd_ = std::move(fd);
    // A file not yet at its full length holds no frame; mapping past its end would fault.
    if (!longEnough()) {
        fd_.reset();
        return;
    }
    void* base = ::mmap(nullptr, FrameBus::busCapacity, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (base == MAP_FAILED) {
        SystemLog::error("bus: bus map failed path " + path_.string());
        fd_.reset();
        return;
    }
    base_ = static_cast<const std::uint8_t*>(base);
}

std::optional<FrameReader::Frame> FrameReader::latest() {
    auto header = [this] {
        std::uint8_t copy[FrameBus::busHeaderSize];
        std::memcpy(copy, base_, sizeof copy);
        return FrameBus::decodeHeader(copy);
    };
    // The length first: touching a page past the end of a shortened file would fault.
    auto usable = [&] {
        if (!base_ || !longEnough()) return false;
        const FrameBus::Header h = header();
        return h.magic == FrameBus::busMagic && h.width != 0 && h.height != 0;
    };
    if (!usable()) map();
    if (!base_) return std::nullopt;
    const FrameBus::Header h = header();
    if (!FrameBus::isValidHeader(h)) return std::nullopt;
    const std::size_t bytes = std::size_t{h.width} * h.height * 4;
    return Frame {h, {base_ + FrameBus::busHeaderSize, bytes}};
}

} // namespace korvessa
