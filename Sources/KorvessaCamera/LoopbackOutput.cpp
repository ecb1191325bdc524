/*
 * A timer drives the output: while no device is open, each tick looks for one, and once one is
 * open, each tick fetches an NV12 picture and writes it as one frame. Opening settles the frame
 * layout with the driver and tells the inbox to keep its pictures; closing undoes that. A failed
 * write closes the device and puts the timer back to the slow search. The device state belongs to
 * the queue, which is why stop cancels the timer and then closes there.
 */
#include "KorvessaCamera/LoopbackOutput.hpp"

#include "KorvessaCamera/CameraPicture.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvessa {

namespace {

constexpr auto kFramePeriod = std::chrono::microseconds(33333);
// While there is no device the queue wakes only to look for one.
constexpr auto kRescanPeriod = std::chrono::seconds(5);

// Repeats a call that a signal interrupted, so a negative result is a real failure with its reason
// in errno.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

bool LoopbackOutput::isLoopback(std::string_view driver, std::uint32_t capabilities) {
    return driver == "v4l2 loopback" && (capabilities & V4L2_CAP_VIDEO_OUTPUT) != 0;
}

std::optional<LoopbackOutput::Device> LoopbackOutput::find(const std::filesystem::path& devices) {
    std::vector<std::filesystem::path> candidates;
    // With the error code, a folder that cannot be opened gives an empty loop and no device, not
    // an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devices, ec))
        if (entry.path().filename().string().rfind("video", 0) == 0) candidates.push_back(entry.path());
    // Directory order is arbitrary; sorting makes the fallback choice repeatable. The order is by
    // text, so video10 comes before video2.
    std::sort(candidates.begin(), candidates.end());
    std::optional<Device> first;
    for (const auto& path : candidates) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        v4l2_capability cap {};
        if (xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0) continue;
        // When the driver sets V4L2_CAP_DEVICE_CAPS, capabilities describes the whole physical
        // device and device_caps this node alone, which is what counts here.
        const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        // The name sits in a fixed array; strnlen keeps the read inside it even when no terminator
        // is there.
        const std::string driver(reinterpret_cast<const char*>(cap.driver), strnlen(reinterpret_cast<const char*>(cap.driver), sizeof cap.driver));
        if (!isLoopback(driver, caps)) continue;
        Device device {path, std::string(reinterpret_cast<const char*>(cap.card),
                                         strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card))};
        if (device.card == FrameBus::deviceName(FrameBus::Channel::main)) return device;
        if (!first) first = device;
    }
    return first;
}

struct LoopbackOutput::Impl {
    DispatchQueue queue {"korvessa.camera.loopback", QoS::userInitiated};
    DispatchTimer timer {queue};
    CameraPicture picture;
    FrameBus::Size size;
    UniqueFd device;
    std::string devicePath;
    std::size_t bytesPerLine = 0;
    std::vector<std::uint8_t> frame;
    SinkInbox& inbox;

    Impl(SinkInbox& in, std::filesystem::path busFile, FrameBus::Size s)
        : picture(FrameBus::Channel::main, in, std::move(busFile)), size(s), inbox(in) {}

    // While the device is open it takes the newest picture at its own pace: the inbox keeps it.
    void close() {
        // The keep count rose when the device opened, so it falls only if one is open. A close
        // after a failed write and another from stop then lower it once, not twice.
        if (device) inbox.keep(false);
        device.reset();
    }

    // Members change only after the driver has accepted the format, so a refusal leaves `device`
    // empty and the next tick searches again.
    bool open(const Device& found) {
        UniqueFd fd(::open(found.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return false;
        v4l2_format format {};
        format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        format.fmt.pix.width = static_cast<std::uint32_t>(size.width);
        format.fmt.pix.height = static_cast<std::uint32_t>(size.height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        format.fmt.pix.bytesperline = static_cast<std::uint32_t>(size.width);
        // A full luma plane plus a chroma plane of half its size: 1280x720 needs 921600 + 460800 =
        // 1382400 bytes.
        format.fmt.pix.sizeimage = static_cast<std::uint32_t>(size.width * size.height * 3 / 2);
        format.fmt.pix.colorspace = V4L2_COLORSPACE_REC709;
        format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_709;
        format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
        // VIDIOC_S_FMT can succeed and still change what was asked, so the returned format and
        // size are compared too.
        if (xioctl(fd.get(), VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_NV12 ||
            format.fmt.pix.width != static_cast<std::uint32_t>(size.width) ||
            format.fmt.pix.height != static_cast<std::uint32_t>(size.height)) {
            SystemLog::warning("extension: loopback " + found.path.string() + " refused NV12 " +
                               std::to_string(size.width) + "x" + std::to_string(size.height));
            return false;
        }
        v4l2_streamparm parm {};
        parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        parm.parm.output.timeperframe = {1, 30};
        xioctl(fd.get(), VIDIOC_S_PARM, &parm);  // a driver without rate control still works
        // The driver may pad its rows, and the frame is laid out with its stride. The maximum
        // keeps a row from being shorter than the `width` bytes that tick copies into it.
        bytesPerLine = std::max<std::size_t>(format.fmt.pix.bytesperline, static_cast<std::size_t>(size.width));
        frame.assign(bytesPerLine * static_cast<std::size_t>(size.height) * 3 / 2, 0);
        device = std::move(fd);
        inbox.keep(true);
        devicePath = found.path.string();
        SystemLog::info("extension: main camera also on " + devicePath + " (" + found.card + ")");
        return true;
    }

    void tick() {
        if (!device) {
            if (auto found = find()) open(*found);
            if (!device) return;
            // The timer ran at the search pace until now. This same tick goes on to send the first
            // frame.
            timer.schedule(kFramePeriod, kFramePeriod);
        }
        PixelBuffer nv12 = picture.nv12Frame(size.width, size.height);
        if (!nv12) return;
        const auto width = static_cast<std::size_t>(size.width);
        const int height = size.height;
        for (int row = 0; row < height; ++row)
            std::memcpy(frame.data() + bytesPerLine * row, nv12.plane(0).data() + nv12.bytesPerRow(0) * row, width);
        // Chroma starts after `height` padded luma rows. Its rows hold Cb and Cr pairs, so they
        // are as many bytes wide as luma: at 1280x720, 360 rows of 640 pairs.
        std::uint8_t* uv = frame.data() + bytesPerLine * static_cast<std::size_t>(height);
        for (int row = 0; row < (height + 1) / 2; ++row)
            std::memcpy(uv + bytesPerLine * row, nv12.plane(1).data() + nv12.bytesPerRow(1) * row, width);
        const ssize_t n = ::write(device.get(), frame.data(), frame.size());
        // The descriptor does not block: EAGAIN means no room just now, so this frame is dropped
        // and the next tick tries again. Other errors count as the device being gone.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            SystemLog::warning("extension: loopback " + devicePath + " went away: " + std::strerror(errno));
            close();
            picture.reset();
            timer.schedule(kRescanPeriod, kRescanPeriod);
        }
    }
};

LoopbackOutput::LoopbackOutput(SinkInbox& mainInbox, std::filesystem::path busFile, FrameBus::Size size)
    : impl_(std::make_unique<Impl>(mainInbox, std::move(busFile), size)) {}

// The timer's handler holds a plain pointer to impl_, so the timer must be cancelled before impl_
// is destroyed.
LoopbackOutput::~LoopbackOutput() { stop(); }

void LoopbackOutput::start() {
    impl_->timer.setHandler([impl = impl_.get()] { impl->tick(); });
    impl_->timer.schedule(std::chrono::milliseconds(0), kRescanPeriod);
}

void LoopbackOutput::stop() {
    // Cancel comes first: a tick after the close would find no device and could open one again.
    impl_->timer.cancel();
    impl_->queue.sync([impl = impl_.get()] { impl->close(); });
}

} // namespace korvessa
