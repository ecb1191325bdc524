#include "Platform/Capture/V4L2Session.hpp"

#include "Platform/Capture/V4L2Devices.hpp"
#include "Platform/Capture/V4L2FrameConverter.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/UniqueFd.hpp"

namespace korvessa {
namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = v4l2_ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

constexpr unsigned kBufferCount = 4;

} // namespace

struct V4L2Session::Impl {
    int fd = -1;
    UniqueFd wake;  // eventfd that ends the reader's wait
    std::uint32_t pixelFormat = 0;
    int width = 0, height = 0;
    std::size_t bytesPerLine = 0;
    bool fullRange = false;
    PixelFormat output = PixelFormat::nv12Video;
    bool mirrored = false;
    bool configured = false;
    struct Mapped {
        void* start = MAP_FAILED;
        std::size_t length = 0;
    };
    std::vector<Mapped> buffers;
    std::thread reader;
    std::atomic<bool> running {false};
    SampleHandler onSample;
    StopHandler onStopped;
    std::unique_ptr<V4L2FrameConverter> converter;

    Expected<void> startStreaming();
    void stopStreaming();
    void releaseBuffers();
    void readLoop();
};

V4L2Session::V4L2Session() : impl_(std::make_unique<Impl>()) {}

Expected<std::unique_ptr<V4L2Session>> V4L2Session::open(const std::string& devicePath) {
    const int fd = v4l2_open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error {"camera.openFailed", errnoText("open")};
    std::unique_ptr<V4L2Session> session(new V4L2Session());
    session->impl_->fd = fd;
    session->impl_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    session->impl_->converter = std::make_unique<V4L2FrameConverter>(fd);
    return session;
}

V4L2Session::~V4L2Session() {
    stop();
    impl_->converter.reset();
    if (impl_->fd >= 0) v4l2_close(impl_->fd);
}

std::vector<PixelFormat> V4L2Session::availableOutputFormats() const {
    return {PixelFormat::nv12Video, PixelFormat::nv12Full, PixelFormat::bgra};
}

Expected<void> V4L2Session::configure(const CaptureFormat& format, std::optional<MediaTime> frameDuration,
                                      PixelFormat output, bool mirrored) {
    const bool wasRunning = impl_->running.load();
    if (wasRunning) impl_->stopStreaming();
    impl_->releaseBuffers();

    v4l2_format fmt {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<std::uint32_t>(format.width);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(format.height);
    fmt.fmt.pix.pixelformat = format.driverPixelFormat;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(impl_->fd, VIDIOC_S_FMT, &fmt) < 0) return Error {"camera.formatRefused", errnoText("VIDIOC_S_FMT")};
    // Drivers may round the size; frames then report their own size downstream.
    impl_->pixelFormat = fmt.fmt.pix.pixelformat;
    impl_->width = static_cast<int>(fmt.fmt.pix.width);
    impl_->height = static_cast<int>(fmt.fmt.pix.height);
    impl_->bytesPerLine = fmt.fmt.pix.bytesperline;
    impl_->fullRange = fmt.fmt.pix.quantization == V4L2_QUANTIZATION_FULL_RANGE;
    impl_->output = output;
    impl_->mirrored = mirrored;
    impl_->configured = true;

    if (frameDuration && frameDuration->isValid()) {
        v4l2_streamparm parm {};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(impl_->fd, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
            parm.parm.capture.timeperframe.numerator = static_cast<std::uint32_t>(frameDuration->value);
            parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(frameDuration->timescale);
            xioctl(impl_->fd, VIDIOC_S_PARM, &parm);  // a driver that keeps its own rate still streams
        }
    }
    if (wasRunning) return impl_->startStreaming();
    return {};
}

Expected<void> V4L2Session::start(SampleHandler onSample, StopHandler onStopped) {
    if (impl_->running) return {};
    if (!impl_->configured) return Error {"camera.notConfigured", "no format set"};
    impl_->onSample = std::move(onSample);
    impl_->onStopped = std::move(onStopped);
    return impl_->startStreaming();
}

void V4L2Session::stop() {
    impl_->stopStreaming();
    impl_->releaseBuffers();
}

bool V4L2Session::isRunning() const { return impl_->running; }

Expected<void> V4L2Session::Impl::startStreaming() {
    v4l2_requestbuffers request {};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
        return Error {"camera.startFailed", errnoText("VIDIOC_REQBUFS")};
    buffers.assign(request.count, {});
    for (unsigned i = 0; i < request.count; ++i) {
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) < 0) {
            Error failure {"camera.startFailed", errnoText("VIDIOC_QUERYBUF")};
            releaseBuffers();
            return failure;
        }
        buffers[i].length = buffer.length;
        buffers[i].start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (buffers[i].start == MAP_FAILED || xioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
            Error failure {"camera.startFailed", errnoText("mmap")};
            releaseBuffers();
            return failure;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_STREAMON, &type) < 0) {
        Error failure {"camera.startFailed", errnoText("VIDIOC_STREAMON")};
        releaseBuffers();
        return failure;
    }
    running = true;
    reader = std::thread([this] { readLoop(); });
    return {};
}

void V4L2Session::Impl::stopStreaming() {
    if (!reader.joinable()) {
        running = false;
        return;
    }
    running = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
    if (reader.get_id() == std::this_thread::get_id()) {
        reader.detach();  // stopped from a frame handler: the loop ends by itself
    } else {
        reader.join();
    }
    std::uint64_t drained;
    while (::read(wake.get(), &drained, sizeof drained) > 0) {
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd, VIDIOC_STREAMOFF, &type);
}

void V4L2Session::Impl::releaseBuffers() {
    for (auto& mapped : buffers)
        if (mapped.start != MAP_FAILED) v4l2_munmap(mapped.start, mapped.length);
    const bool had = !buffers.empty();
    buffers.clear();
    if (had) {
        v4l2_requestbuffers request {};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        xioctl(fd, VIDIOC_REQBUFS, &request);
    }
}

void V4L2Session::Impl::readLoop() {
    std::string stopReason;
    while (running) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        if (!running) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            stopReason = errnoText("poll");
            break;
        }
        if (ready == 0) continue;
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            stopReason = "the camera was disconnected";
            break;
        }
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buffer) < 0) {
            if (errno == EAGAIN) continue;
            stopReason = errno == ENODEV ? "the camera was disconnected" : errnoText("VIDIOC_DQBUF");
            break;
        }
        CameraSample sample;
        const bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        sample.presentationTime =
            monotonic && (buffer.timestamp.tv_sec || buffer.timestamp.tv_usec)
                ? MediaTime::fromNanos(std::int64_t(buffer.timestamp.tv_sec) * 1'000'000'000 +
                                       std::int64_t(buffer.timestamp.tv_usec) * 1000)
                : MediaTime::hostNow();
        if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < buffers.size()) {
            V4L2RawFrame raw;
            const auto used = std::min<std::size_t>(buffer.bytesused, buffers[buffer.index].length);
            raw.bytes = {static_cast<const std::uint8_t*>(buffers[buffer.index].start), used};
            raw.width = width;
            raw.height = height;
            raw.pixelFormat = pixelFormat;
            raw.bytesPerLine = bytesPerLine;
            raw.fullRange = fullRange;
            sample.buffer = converter->convert(raw, output, mirrored);
            if (sample.buffer) sample.buffer.setPresentationTime(sample.presentationTime);
        }
        xioctl(fd, VIDIOC_QBUF, &buffer);
        if (onSample) onSample(std::move(sample));
    }
    if (!stopReason.empty()) {
        running = false;
        if (onStopped) onStopped(stopReason);
    }
}

// ---- Hot-plug ---------------------------------------------------------------------------------

struct V4L2DeviceMonitor::Impl {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    UniqueFd wake;
    std::thread thread;
    std::function<void()> onChange;
};

V4L2DeviceMonitor::V4L2DeviceMonitor() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<V4L2DeviceMonitor> V4L2DeviceMonitor::start(std::function<void()> onChange) {
    std::unique_ptr<V4L2DeviceMonitor> watcher(new V4L2DeviceMonitor());
    auto& impl = *watcher->impl_;
    impl.onChange = std::move(onChange);
    impl.context = udev_new();
    if (!impl.context) return nullptr;
    impl.monitor = udev_monitor_new_from_netlink(impl.context, "udev");
    if (!impl.monitor) return nullptr;
    udev_monitor_filter_add_match_subsystem_devtype(impl.monitor, "video4linux", nullptr);
    if (udev_monitor_enable_receiving(impl.monitor) < 0) return nullptr;
    impl.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    impl.thread = std::thread([&impl] {
        const int monitorFd = udev_monitor_get_fd(impl.monitor);
        for (;;) {
            pollfd fds[2] = {{monitorFd, POLLIN, 0}, {impl.wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (udev_device* device = udev_monitor_receive_device(impl.monitor)) {
                const char* action = udev_device_get_action(device);
                const bool relevant = action && (!std::strcmp(action, "add") || !std::strcmp(action, "remove"));
                udev_device_unref(device);
                if (relevant && impl.onChange) impl.onChange();
            }
        }
    });
    return watcher;
}

V4L2DeviceMonitor::~V4L2DeviceMonitor() {
    if (impl_->thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(impl_->wake.get(), &one, sizeof one);
        impl_->thread.join();
    }
    if (impl_->monitor) udev_monitor_unref(impl_->monitor);
    if (impl_->context) udev_unref(impl_->context);
}

// ---- The backend ------------------------------------------------------------------------------

namespace {

class V4L2Backend final : public CameraBackend {
public:
    std::vector<CaptureDeviceInfo> devices() override { return V4L2Devices::list(); }
    CameraAccess access() override {
        return V4L2Devices::accessDenied() ? CameraAccess::denied : CameraAccess::authorized;
    }
    void requestAccess(std::function<void(bool)> answer) override { answer(access() == CameraAccess::authorized); }
    Expected<std::unique_ptr<CameraSession>> open(const CaptureDeviceInfo& device) override {
        auto session = V4L2Session::open(device.devicePath);
        if (!session) return session.error();
        return std::unique_ptr<CameraSession>(std::move(session).value());
    }
    std::shared_ptr<void> watchDevices(std::function<void()> onChange) override {
        return std::shared_ptr<V4L2DeviceMonitor>(V4L2DeviceMonitor::start(std::move(onChange)));
    }
};

} // namespace

std::shared_ptr<CameraBackend> CameraBackend::v4l2() {
    static std::shared_ptr<CameraBackend> backend = std::make_shared<V4L2Backend>();
    return backend;
}

} // namespace korvessa
