#include "DicomReader/FileStructure.hpp"

#include "DicomReader/TextValues.hpp"
#include "DicomReader/ValueRepresentation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvessa::dicomreader {

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemEnd = 0xE00D;
constexpr uint16_t kSequenceEnd = 0xE0DD;
// A sequence and its items are a level each.
constexpr int kMaxDepth = 2 * kMaxSequenceDepth;

// Buffered positional reads over a file descriptor.
class Source {
public:
    explicit Source(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = uint64_t(st.st_size);
    }
    ~Source()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }

    bool read(uint64_t offset, void* out, std::size_t n)
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        if (offset < windowStart_ || offset + n > windowStart_ + window_.size()) {
            window_.resize(kWindow);
            const ssize_t got = ::pread(fd_, window_.data(), kWindow, off_t(offset));
            if (got < 0)
                return false;
            window_.resize(std::size_t(got));
            windowStart_ = offset;
            if (n > window_.size())
                return false;
        }
        std::memcpy(out, window_.data() + (offset - windowStart_), n);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
};

struct Encoding {
    bool little = true;
    bool explicitVr = true;
};

class Walker {
public:
    explicit Walker(Source& source)
        : source_(source)
    {
    }

    uint16_t u16(const uint8_t* p, bool little) const
    {
        return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[1] | p[0] << 8);
    }
    uint32_t u32(const uint8_t* p, bool little) const
    {
        return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                      : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
    }

    // The VR of an explicit header, not known when the two bytes name none.
    static ValueRepresentation vrOf(const uint8_t* p) { return ValueRepresentation::of(p[0], p[1]); }

    // True when n bytes from pos lie inside the container; notes when they would not even lie
    // inside the file.
    bool fits(uint64_t pos, uint64_t n, uint64_t end)
    {
        if (pos > source_.size() || n > source_.size() - pos)
            cut_ = true;
        return pos <= end && n <= end - pos;
    }
    bool cut() const { return cut_; }
    bool nested() const { return nested_; }

    bool startsWithItem(uint64_t pos, uint64_t end, bool little)
    {
        uint8_t b[4];
        if (end - pos < 8 || !source_.read(pos, b, 4))
            return false;
        return u16(b, little) == kItemGroup && u16(b + 2, little) == kItem;
    }

    // Elements from pos up to end, or up to an item delimiter when `toDelimiter`.
    bool elements(uint64_t& pos, uint64_t end, Encoding enc, int depth, bool toDelimiter)
    {
        if (depth > kMaxDepth) {
            nested_ = true;
            return false;
        }
        while (true) {
            if (!toDelimiter && pos == end)
                return true;
            // A few bytes after the last element are padding to readers, not a cut header.
            if (depth == 0 && !toDelimiter && end - pos < 8)
                return true;
            uint8_t h[12];
            if (!fits(pos, 8, end) || !source_.read(pos, h, 8))
                return false;
            const uint16_t group = u16(h, enc.little);
            const uint16_t element = u16(h + 2, enc.little);
            if (group == kItemGroup) {
                if (toDelimiter && element == kItemEnd) {
                    pos += 8;
                    return true;
                }
                return false;
            }
            uint64_t header = 8;
            uint32_t length = 0;
            ValueRepresentation vr;
            if (enc.explicitVr) {
                vr = vrOf(h + 4);
                if (!vr.known)
                    return false;
                if (vr.longLength) {
                    if (!fits(pos, 12, end) || !source_.read(pos, h, 12))
                        return false;
                    length = u32(h + 8, enc.little);
                    header = 12;
                } else {
                    length = u16(h + 6, enc.little);
                }
            } else {
                length = u32(h + 4, enc.little);
            }
            pos += header;
            const bool pixelData = group == 0x7FE0 && element == 0x0010;
            if (vr.sequence && pixelData)
                return false;
            if (length == kUndefinedLength) {
                // Sequences (SQ, UN holding an implicit little-endian sequence, any implicit
                // element but pixel data) and fragments of encapsulated pixel data; anything else
                // is a structure this walk does not follow.
                if (enc.explicitVr && !vr.sequence && !vr.unknown) {
                    if (!pixelData || !vr.otherBytes || !fragments(pos, end, enc))
                        return false;
                    continue;
                }
                if (pixelData) {
                    if (enc.explicitVr || !fragments(pos, end, enc))
                        return false;
                    continue;
                }
                const Encoding inner = vr.unknown ? Encoding{true, false} : enc;
                if (!sequence(pos, end, inner, depth + 1, true))
                    return false;
                continue;
            }
            if (!fits(pos, length, end))
                return false;
            const uint64_t valueEnd = pos + length;
            if (vr.sequence) {
                uint64_t p = pos;
                if (!sequence(p, valueEnd, enc, depth + 1, false))
                    return false;
            } else if ((!vr.known || vr.unknown) && startsWithItem(pos, valueEnd, enc.little || vr.unknown)) {
                // A defined-length sequence GDCM may parse from the bytes later.
                const Encoding inner = vr.unknown ? Encoding{true, false} : enc;
                uint64_t p = pos;
                if (!sequence(p, valueEnd, inner, depth + 1, false))
                    return false;
            }
            pos = valueEnd;
        }
    }

    // The item or delimiter header at pos (moved past it): its element and length.
    bool itemHeader(uint64_t& pos, uint64_t end, Encoding enc, uint16_t& element, uint32_t& length)
    {
        uint8_t h[8];
        if (!fits(pos, 8, end) || !source_.read(pos, h, 8) || u16(h, enc.little) != kItemGroup)
            return false;
        element = u16(h + 2, enc.little);
        length = u32(h + 4, enc.little);
        pos += 8;
        return true;
    }

    // Items up to end, or up to a sequence delimiter when `toDelimiter`.
    bool sequence(uint64_t& pos, uint64_t end, Encoding enc, int depth, bool toDelimiter)
    {
        if (depth > kMaxDepth) {
            nested_ = true;
            return false;
        }
        while (true) {
            if (!toDelimiter && pos == end)
                return true;
            uint16_t element = 0;
            uint32_t length = 0;
            if (!itemHeader(pos, end, enc, element, length))
                return false;
            if (element == kSequenceEnd && toDelimiter)
                return true;
            if (element != kItem)
                return false;
            if (length == kUndefinedLength) {
                if (!elements(pos, end, enc, depth + 1, true))
                    return false;
                continue;
            }
            if (!fits(pos, length, end))
                return false;
            uint64_t p = pos;
            if (!elements(p, pos + length, enc, depth + 1, false))
                return false;
            pos += length;
        }
    }

    // Encapsulated pixel data: the offset table item, then at least one fragment.
    bool fragments(uint64_t& pos, uint64_t end, Encoding enc)
    {
        int items = 0;
        while (true) {
            uint16_t element = 0;
            uint32_t length = 0;
            if (!itemHeader(pos, end, enc, element, length))
                return false;
            if (element == kSequenceEnd)
                return items >= 2;
            if (element != kItem || length == kUndefinedLength || !fits(pos, length, end))
                return false;
            ++items;
            pos += length;
        }
    }

    // The meta group (group 0002) at pos, explicit or (in old files) implicit little endian.
    bool meta(uint64_t& pos, std::string& transferSyntax)
    {
        const uint64_t end = source_.size();
        while (true) {
            uint8_t h[12];
            if (!fits(pos, 8, end) || !source_.read(pos, h, 8))
                return false; // the data set must follow the meta group
            if (u16(h, true) != 0x0002)
                return true;
            const uint16_t element = u16(h + 2, true);
            uint64_t header = 8;
            uint32_t length = 0;
            const ValueRepresentation vr = vrOf(h + 4);
            if (vr.sequence)
                return false;
            if (!vr.known) {
                length = u32(h + 4, true);
            } else if (vr.longLength) {
                if (!fits(pos, 12, end) || !source_.read(pos, h, 12))
                    return false;
                length = u32(h + 8, true);
                header = 12;
            } else {
                length = u16(h + 6, true);
            }
            pos += header;
            if (length == kUndefinedLength || !fits(pos, length, end))
                return false;
            if (element == 0x0010 && length <= 64) {
                char text[65] = {};
                if (!source_.read(pos, text, length))
                    return false;
                transferSyntax = trimmed(std::string_view(text, length));
            }
            pos += length;
        }
    }

private:
    Source& source_;
    bool cut_ = false;
    bool nested_ = false;
};

} // namespace

Structure fileStructure(const std::string& path)
{
    Source source(path);
    if (!source.ok())
        return Structure::Unknown;
    Walker walker(source);
    auto verdict = [&](bool walked) {
        if (walked)
            return Structure::Sound;
        if (walker.nested())
            return Structure::Nested;
        return walker.cut() ? Structure::Cut : Structure::Unknown;
    };
    uint64_t pos = 0;
    uint8_t magic[4];
    if (source.size() >= 132 && source.read(128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0)
        pos = 132;

    uint8_t h[6];
    if (!source.read(pos, h, 6))
        return pos == 132 ? Structure::Cut : Structure::Unknown;
    Encoding enc;
    std::string transferSyntax;
    if (pos == 132 || walker.u16(h, true) == 0x0002) {
        if (!walker.meta(pos, transferSyntax))
            return verdict(false);
        if (transferSyntax == "1.2.840.10008.1.2.1.99")
            return Structure::Unknown; // deflated: nothing to walk without inflating it
        if (transferSyntax == "1.2.840.10008.1.2")
            enc = {true, false};
        else if (transferSyntax == "1.2.840.10008.1.2.2")
            enc = {false, true};
    } else {
        // No meta group: guess the encoding from the first element.
        const bool vrPresent = Walker::vrOf(h + 4).known;
        const bool bigEndian = walker.u16(h, true) == 0x0800;
        enc = {!bigEndian, vrPresent};
    }
    return verdict(walker.elements(pos, source.size(), enc, 0, false));
}

} // namespace korvessa::dicomreader
