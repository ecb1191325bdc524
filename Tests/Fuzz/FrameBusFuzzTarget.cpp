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

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void savedSize(std::string_view text)
{
    const auto size = FrameBus::parseSavedSize(text);
    check(size.width >= 1 && size.width <= FrameBus::busMaxWidth && size.height >= 1 &&
          size.height <= FrameBus::busMaxHeight);
    for (auto channel : FrameBus::allChannels)
        for (const auto& offered : FrameBus::sizes(channel, size))
            check(offered.width >= 1 && offered.height >= 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    busFile = fuzz::privateFolder("framebus") / FrameBus::busFileName;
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
    check(fd >= 0);
    const off_t length = mode == 1 ? off_t(FrameBus::busHeaderSize + size) : off_t(FrameBus::busCapacity);
    check(::ftruncate(fd, 0) == 0 && ::ftruncate(fd, length) == 0);
    check(::pwrite(fd, data, size, 0) == ssize_t(size));
    ::close(fd);

    PixelBuffer made = picture->frame(client.width, client.height);
    if (made)
        check(made.width() == client.width && made.height() == client.height);
    if (nv12) {
        (void)picture->nv12Frame(client.width, client.height);
        picture->reset();
    }
    return 0;
}
