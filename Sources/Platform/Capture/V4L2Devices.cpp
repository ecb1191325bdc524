#include "Platform/Capture/V4L2Devices.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Platform/UniqueFd.hpp"

namespace korvessa::V4L2Devices {
namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

bool isCaptureNode(int fd, std::string& card) {
    v4l2_capability caps {};
    if (xioctl(fd, VIDIOC_QUERYCAP, &caps) < 0) return false;
    const std::uint32_t deviceCaps = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    card.assign(reinterpret_cast<const char*>(caps.card), strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
    return (deviceCaps & V4L2_CAP_VIDEO_CAPTURE) && (deviceCaps & V4L2_CAP_STREAMING);
}

std::vector<FrameRateRange> readRates(int fd, std::uint32_t pixelFormat, int width, int height) {
    std::vector<FrameRateRange> rates;
    v4l2_frmivalenum interval {};
    interval.pixel_format = pixelFormat;
    interval.width = static_cast<std::uint32_t>(width);
    interval.height = static_cast<std::uint32_t>(height);
    for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (interval.discrete.numerator && interval.discrete.denominator)
                rates.push_back(FrameRateRange::fixed(interval.discrete.numerator,
                                                      static_cast<std::int32_t>(interval.discrete.denominator)));
            continue;
        }
        const auto& step = interval.stepwise;
        if (step.min.numerator && step.min.denominator && step.max.numerator && step.max.denominator)
            rates.push_back(FrameRateRange::between({step.min.numerator, static_cast<std::int32_t>(step.min.denominator)},
                                                    {step.max.numerator, static_cast<std::int32_t>(step.max.denominator)}));
        break;
    }
    return rates;
}

// Sizes of a stepwise or continuous range: its two ends and the usual sizes that fit its steps.
std::vector<std::pair<int, int>> stepwiseSizes(const v4l2_frmsize_stepwise& s) {
    static constexpr std::pair<int, int> common[] = {{3840, 2160}, {2560, 1440}, {1920, 1200}, {1920, 1080},
                                                     {1280, 720},  {960, 540},   {800, 600},   {720, 480},
                                                     {640, 480},   {320, 240}};
    std::vector<std::pair<int, int>> sizes {{int(s.max_width), int(s.max_height)}};
    auto fits = [&](int w, int h) {
        const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
        return uw >= s.min_width && uw <= s.max_width && uh >= s.min_height && uh <= s.max_height &&
               (s.step_width <= 1 || (uw - s.min_width) % s.step_width == 0) &&
               (s.step_height <= 1 || (uh - s.min_height) % s.step_height == 0);
    };
    for (auto [w, h] : common)
        if (fits(w, h)) sizes.emplace_back(w, h);
    sizes.emplace_back(int(s.min_width), int(s.min_height));
    std::vector<std::pair<int, int>> unique;
    for (auto size : sizes)
        if (size.first > 0 && size.second > 0 && std::find(unique.begin(), unique.end(), size) == unique.end())
            unique.push_back(size);
    return unique;
}

bool fullRangeNV12(int fd, int width, int height) {
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
    if (xioctl(fd, VIDIOC_TRY_FMT, &format) < 0) return false;
    return format.fmt.pix.quantization == V4L2_QUANTIZATION_FULL_RANGE;
}

std::string property(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_property_value(device, name) : nullptr;
    return value ? value : "";
}

std::string sysattr(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    std::string text = value ? value : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void describePlacement(udev_device* device, CaptureDeviceInfo& info) {
    const char* syspath = udev_device_get_syspath(device);
    if (syspath && std::strstr(syspath, "/devices/virtual/")) {
        info.external = true;  // loopback and other software cameras
        return;
    }
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!usb) {
        // Cameras wired to the machine's own buses (laptop sensors behind an ISP).
        info.external = false;
        info.frontFacing = true;
        return;
    }
    // A laptop's own USB camera sits on a port the firmware marks as fixed.
    info.external = sysattr(usb, "removable") != "fixed";
    if (!info.external) {
        const std::string panel = sysattr(usb, "physical_location/panel");
        info.frontFacing = panel.empty() || panel == "front";
    }
}

} // namespace

bool canDeliver(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV16:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YUV422P:
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_RGB565:
    // Decoded by libv4lconvert.
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: return true;
    default: return false;
    }
}

std::vector<CaptureFormat> readFormats(int fd) {
    std::vector<CaptureFormat> formats;
    v4l2_fmtdesc desc {};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        if (!canDeliver(desc.pixelformat)) continue;
        std::vector<std::pair<int, int>> sizes;
        v4l2_frmsizeenum size {};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(int(size.discrete.width), int(size.discrete.height));
                continue;
            }
            sizes = stepwiseSizes(size.stepwise);
            break;
        }
        for (auto [width, height] : sizes) {
            CaptureFormat format;
            format.width = width;
            format.height = height;
            format.driverPixelFormat = desc.pixelformat;
            const bool full = desc.pixelformat == V4L2_PIX_FMT_NV12 && fullRangeNV12(fd, width, height);
            format.mediaSubtype = MediaSubtype::fromV4L2(desc.pixelformat, full);
            format.frameRateRanges = readRates(fd, desc.pixelformat, width, height);
            formats.push_back(std::move(format));
        }
    }
    return formats;
}

std::vector<CaptureDeviceInfo> list() {
    std::vector<CaptureDeviceInfo> devices;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return devices;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
    udev_enumerate_add_match_subsystem(enumerate.get(), "video4linux");
    udev_enumerate_scan_devices(enumerate.get());

    struct Found {
        int number;
        CaptureDeviceInfo info;
    };
    std::vector<Found> found;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* node = udev_device_get_devnode(device.get());
        if (!node) continue;
        UniqueFd fd(::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd) fd.reset(::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        std::string card;
        if (!fd || !isCaptureNode(fd.get(), card)) continue;

        Found item;
        const char* sysnum = udev_device_get_sysnum(device.get());
        item.number = sysnum ? std::atoi(sysnum) : 0;
        item.info.devicePath = node;
        item.info.name = card.empty() ? property(device.get(), "ID_V4L_PRODUCT") : card;
        const std::string index = sysattr(device.get(), "index");
        // A serial number names the camera on any port; without one, the port names it, so two
        // identical cameras never share an id.
        std::string base = property(device.get(), "ID_SERIAL_SHORT").empty() ? "" : property(device.get(), "ID_SERIAL");
        if (base.empty()) base = property(device.get(), "ID_PATH");
        item.info.uniqueID = base.empty() ? std::string(node) : base + "-video-index" + (index.empty() ? "0" : index);
        describePlacement(device.get(), item.info);
        item.info.formats = readFormats(fd.get());
        found.push_back(std::move(item));
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
    for (auto& item : found) devices.push_back(std::move(item.info));
    return devices;
}

bool accessDenied() {
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return false;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
    udev_enumerate_add_match_subsystem(enumerate.get(), "video4linux");
    udev_enumerate_scan_devices(enumerate.get());
    bool sawNode = false;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
        if (!node) continue;
        sawNode = true;
        if (::access(node, R_OK | W_OK) == 0) return false;
    }
    return sawNode;
}

} // namespace korvessa::V4L2Devices
