// The frame-bus file as the camera service reads it while no sink picture has come: the input
// gives the header (and the first pixel bytes) another process wrote, and the service prepares
// the main camera's picture from it at a client's size. Also the output size text the studio
// saves in the shared settings.
//   byte 0: mode (0: whole bus file, 1: cut short, 2: saved size text)
//   byte 1: the client's size (small sizes: the scaling itself is not what is fuzzed here)
//   then 32 header bytes, then pixel bytes

#include "KorvessaCamera/CameraPicture.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkInbox.hpp"

#include "FuzzFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace korvessa;

namespace {

std::filesystem::path busFile;
std::unique_ptr<SinkInbox> inbox;
std::unique_ptr<CameraPicture> picture;

void savedSize(std::string_view text)
{
    const auto size = FrameBus::parseSavedSize(text);
    FUZZ_CHECK(size.width >= 1 && size.width <= FrameBus::busMaxWidth && size.height >= 1 &&
          size.height <= FrameBus::busMaxHeight);
    for (auto channel : FrameBus::allChannels)
        for (const auto& offered : FrameBus::sizes(channel, size))
            FUZZ_CHECK(offered.width >= 1 && offered.height >= 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    busFile = fuzz::privateFolder("framebus") / FrameBus::busFileName;
    if (fuzz::seedFolder()) {
        // Bus files as the studio's writer leaves them, and the sizes it saves.
        for (const FrameBus::Size size : {FrameBus::Size {64, 36}, FrameBus::Size {2, 2}, FrameBus::Size {1, 1}}) {
            FrameWriter writer(busFile);
            std::vector<std::uint8_t> pixels(std::size_t(size.width) * size.height * 4);
            for (std::size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = std::uint8_t(i * 7);
            if (!writer.open() || !writer.write(pixels, size.width, size.height, std::size_t(size.width) * 4, 30))
                std::abort();
            std::string bytes(FrameBus::busHeaderSize + std::min<std::size_t>(pixels.size(), 256), '\0');
            const int fd = ::open(busFile.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
                std::abort();
            ::close(fd);
            const std::string name = "bus-" + std::to_string(size.width) + "x" + std::to_string(size.height);
            fuzz::writeSeed(name.c_str(), std::string_view("\0\0", 2), bytes);
        }
        fuzz::writeSeed("size-1080", "\x02", "1920x1080");
        fuzz::writeSeed("size-vertical", "\x02", "1080x1920");
        std::exit(0);
    }
    inbox = std::make_unique<SinkInbox>();
    picture = std::make_unique<CameraPicture>(FrameBus::Channel::main, *inbox, busFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int mode = data[0] % 3;
    if (mode == 2) {
        savedSize({reinterpret_cast<const char*>(data + 1), size - 1});
        return 0;
    }
    static constexpr FrameBus::Size sizes[] = {{64, 36}, {36, 64}, {16, 16}, {2, 2}, {1, 1}, {96, 54}};
    const auto client = sizes[data[1] % std::size(sizes)];
    const bool nv12 = data[1] & 0x80;
    data += 2;
    size -= 2;

    // The file as the studio's writer leaves it: private, at its full length (sparse) unless cut.
    const int fd = ::open(busFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    const off_t length = mode == 1 ? off_t(FrameBus::busHeaderSize + size) : off_t(FrameBus::busCapacity);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0 && ::ftruncate(fd, length) == 0);
    FUZZ_CHECK(::pwrite(fd, data, size, 0) == ssize_t(size));
    ::close(fd);

    // A header the format allows but no writer makes (1 x 393217, say) takes the scaler many
    // seconds to prepare: past the writer's sizes only the header is read.
    std::uint8_t headerBytes[FrameBus::busHeaderSize] = {};
    std::memcpy(headerBytes, data, std::min(size, sizeof headerBytes));
    if (mode == 0) {
        const FrameBus::Header header = FrameBus::decodeHeader(headerBytes);
        if (FrameBus::isValidHeader(header) &&
            (header.width > std::uint32_t(FrameBus::busMaxWidth) || header.height > std::uint32_t(FrameBus::busMaxHeight))) {
            FrameReader reader(busFile);
            const auto frame = reader.latest();
            FUZZ_CHECK(frame && frame->pixels.size() == std::size_t(header.width) * header.height * 4);
            return 0;
        }
    }
    PixelBuffer made = picture->frame(client.width, client.height);
    if (made)
        FUZZ_CHECK(made.width() == client.width && made.height() == client.height);
    if (nv12) {
        (void)picture->nv12Frame(client.width, client.height);
        picture->reset();
    }
    return 0;
}
