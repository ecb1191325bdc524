#include "Platform/Capture/V4L2FrameConverter.hpp"

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

namespace korvessa {
namespace {

struct Source {
    AVPixelFormat format;
    bool swapChroma = false;  // YVU420 is YUV420 with its chroma planes swapped
};

std::optional<Source> swscaleSource(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV: return Source {AV_PIX_FMT_YUYV422};
    case V4L2_PIX_FMT_YVYU: return Source {AV_PIX_FMT_YVYU422};
    case V4L2_PIX_FMT_UYVY: return Source {AV_PIX_FMT_UYVY422};
    case V4L2_PIX_FMT_NV12: return Source {AV_PIX_FMT_NV12};
    case V4L2_PIX_FMT_NV21: return Source {AV_PIX_FMT_NV21};
    case V4L2_PIX_FMT_NV16: return Source {AV_PIX_FMT_NV16};
    case V4L2_PIX_FMT_YUV420: return Source {AV_PIX_FMT_YUV420P};
    case V4L2_PIX_FMT_YVU420: return Source {AV_PIX_FMT_YUV420P, true};
    case V4L2_PIX_FMT_YUV422P: return Source {AV_PIX_FMT_YUV422P};
    case V4L2_PIX_FMT_GREY: return Source {AV_PIX_FMT_GRAY8};
    case V4L2_PIX_FMT_RGB24: return Source {AV_PIX_FMT_RGB24};
    case V4L2_PIX_FMT_BGR24: return Source {AV_PIX_FMT_BGR24};
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32: return Source {AV_PIX_FMT_BGR0};
    case V4L2_PIX_FMT_ABGR32: return Source {AV_PIX_FMT_BGRA};
    case V4L2_PIX_FMT_RGB565: return Source {AV_PIX_FMT_RGB565LE};
    default: return std::nullopt;
    }
}

bool isYUV(AVPixelFormat format) {
    return format != AV_PIX_FMT_RGB24 && format != AV_PIX_FMT_BGR24 && format != AV_PIX_FMT_BGR0 &&
           format != AV_PIX_FMT_BGRA && format != AV_PIX_FMT_RGB565LE;
}

// Plane pointers and strides of a packed or planar source frame; false when it is too short.
bool sourcePlanes(const Source& source, const std::uint8_t* data, std::size_t size, int width, int height,
                  std::size_t bytesPerLine, const std::uint8_t* planes[4], int strides[4]) {
    auto fits = [&](std::size_t end) { return end <= size; };
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t chromaH = (h + 1) / 2;
    std::fill(planes, planes + 4, nullptr);
    std::fill(strides, strides + 4, 0);
    switch (source.format) {
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_NV16: {
        const std::size_t stride = bytesPerLine ? bytesPerLine : static_cast<std::size_t>(width);
        const std::size_t uvRows = source.format == AV_PIX_FMT_NV16 ? h : chromaH;
        if (!fits(stride * h + stride * uvRows)) return false;
        planes[0] = data;
        planes[1] = data + stride * h;
        strides[0] = strides[1] = static_cast<int>(stride);
        return true;
    }
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P: {
        const std::size_t stride = bytesPerLine ? bytesPerLine : static_cast<std::size_t>(width);
        const std::size_t cStride = (stride + 1) / 2;
        const std::size_t cRows = source.format == AV_PIX_FMT_YUV422P ? h : chromaH;
        if (!fits(stride * h + 2 * cStride * cRows)) return false;
        planes[0] = data;
        planes[1] = data + stride * h;
        planes[2] = planes[1] + cStride * cRows;
        if (source.swapChroma) std::swap(planes[1], planes[2]);
        strides[0] = static_cast<int>(stride);
        strides[1] = strides[2] = static_cast<int>(cStride);
        return true;
    }
    default: {
        int bytesPerPixel = 2;
        if (source.format == AV_PIX_FMT_GRAY8) bytesPerPixel = 1;
        else if (source.format == AV_PIX_FMT_RGB24 || source.format == AV_PIX_FMT_BGR24) bytesPerPixel = 3;
        else if (source.format == AV_PIX_FMT_BGR0 || source.format == AV_PIX_FMT_BGRA) bytesPerPixel = 4;
        const std::size_t stride = bytesPerLine ? bytesPerLine : static_cast<std::size_t>(width) * bytesPerPixel;
        if (!fits(stride * h)) return false;
        planes[0] = data;
        strides[0] = static_cast<int>(stride);
        return true;
    }
    }
}

// Without a device, libv4lconvert still decodes: it is told of a plain capture device and
// every other question fails.
int detachedIoctl(void*, int, unsigned long request, void* arg) {
    if (request == VIDIOC_QUERYCAP) {
        auto* caps = static_cast<v4l2_capability*>(arg);
        *caps = {};
        std::snprintf(reinterpret_cast<char*>(caps->driver), sizeof caps->driver, "korvessa");
        caps->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        caps->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

const libv4l_dev_ops detachedOps = [] {
    libv4l_dev_ops ops {};
    ops.ioctl = detachedIoctl;
    return ops;
}();

} // namespace

struct V4L2FrameConverter::Impl {
    v4lconvert_data* v4l = nullptr;
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> decoded;  // libv4lconvert's YUV420 output
    std::unique_ptr<PixelBufferPool> pool;

    PixelBuffer outputBuffer(int width, int height, PixelFormat output) {
        if (!pool || pool->width() != width || pool->height() != height || pool->format() != output)
            pool = std::make_unique<PixelBufferPool>(width, height, output);
        return pool->valid() ? pool->get() : PixelBuffer {};
    }
};

V4L2FrameConverter::V4L2FrameConverter(int fd) : impl_(std::make_unique<Impl>()) {
    impl_->v4l = fd >= 0 ? v4lconvert_create(fd) : v4lconvert_create_with_dev_ops(-1, nullptr, &detachedOps);
}

V4L2FrameConverter::~V4L2FrameConverter() {
    if (impl_->sws) sws_freeContext(impl_->sws);
    if (impl_->v4l) v4lconvert_destroy(impl_->v4l);
}

PixelBuffer V4L2FrameConverter::convert(const V4L2RawFrame& frame, PixelFormat output, bool mirrored) {
    if (frame.width < 1 || frame.height < 1 || frame.bytes.empty()) return {};
    if (output != PixelFormat::bgra && output != PixelFormat::nv12Video && output != PixelFormat::nv12Full) return {};
    if (output != PixelFormat::bgra && (frame.width % 2 || frame.height % 2)) return {};

    std::optional<Source> source = swscaleSource(frame.pixelFormat);
    const std::uint8_t* data = frame.bytes.data();
    std::size_t size = frame.bytes.size();
    std::size_t bytesPerLine = frame.bytesPerLine;
    bool fullRange = frame.fullRange;
    if (!source) {
        // JPEG and Bayer frames: let libv4lconvert decode them into planar YUV 4:2:0.
        if (!impl_->v4l) return {};
        v4l2_format src {}, dst {};
        src.type = dst.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        src.fmt.pix.width = dst.fmt.pix.width = static_cast<std::uint32_t>(frame.width);
        src.fmt.pix.height = dst.fmt.pix.height = static_cast<std::uint32_t>(frame.height);
        src.fmt.pix.pixelformat = frame.pixelFormat;
        src.fmt.pix.bytesperline = static_cast<std::uint32_t>(frame.bytesPerLine);
        src.fmt.pix.sizeimage = static_cast<std::uint32_t>(frame.bytes.size());
        dst.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
        dst.fmt.pix.bytesperline = static_cast<std::uint32_t>(frame.width);
        const std::size_t need = static_cast<std::size_t>(frame.width) * frame.height +
                                 2 * static_cast<std::size_t>((frame.width + 1) / 2) * ((frame.height + 1) / 2);
        dst.fmt.pix.sizeimage = static_cast<std::uint32_t>(need);
        impl_->decoded.resize(need);
        const int written = v4lconvert_convert(impl_->v4l, &src, &dst, const_cast<std::uint8_t*>(frame.bytes.data()),
                                               static_cast<int>(frame.bytes.size()), impl_->decoded.data(),
                                               static_cast<int>(need));
        if (written < 0) return {};
        source = Source {AV_PIX_FMT_YUV420P};
        data = impl_->decoded.data();
        size = impl_->decoded.size();
        bytesPerLine = static_cast<std::size_t>(frame.width);
        // Decoded JPEG samples use the whole range.
        fullRange = frame.pixelFormat == V4L2_PIX_FMT_MJPEG || frame.pixelFormat == V4L2_PIX_FMT_JPEG;
    }

    const std::uint8_t* planes[4];
    int strides[4];
    if (!sourcePlanes(*source, data, size, frame.width, frame.height, bytesPerLine, planes, strides)) return {};

    PixelBuffer out = impl_->outputBuffer(frame.width, frame.height, output);
    if (!out) return {};
    const AVPixelFormat dstFormat = output == PixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    impl_->sws = sws_getCachedContext(impl_->sws, frame.width, frame.height, source->format, frame.width, frame.height,
                                      dstFormat, SWS_POINT, nullptr, nullptr, nullptr);
    if (!impl_->sws) return {};
    int* srcTable = nullptr;
    int* dstTable = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(impl_->sws, &srcTable, &srcRange, &dstTable, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        const int space = frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        const int* coefficients = sws_getCoefficients(space);
        sws_setColorspaceDetails(impl_->sws, coefficients, isYUV(source->format) ? (fullRange ? 1 : 0) : 1,
                                 coefficients, output == PixelFormat::nv12Video ? 0 : 1, brightness, contrast,
                                 saturation);
    }
    std::uint8_t* dstPlanes[4] = {out.plane(0).data(), out.planeCount() > 1 ? out.plane(1).data() : nullptr, nullptr,
                                  nullptr};
    int dstStrides[4] = {static_cast<int>(out.bytesPerRow(0)),
                         out.planeCount() > 1 ? static_cast<int>(out.bytesPerRow(1)) : 0, 0, 0};
    if (sws_scale(impl_->sws, planes, strides, 0, frame.height, dstPlanes, dstStrides) <= 0) return {};
    if (mirrored) mirrorHorizontally(out);
    return out;
}

void mirrorHorizontally(PixelBuffer& buffer) {
    if (!buffer) return;
    const int width = buffer.width();
    auto flipRows = [&](int plane, int rows, int unit, int units) {
        auto bytes = buffer.plane(plane);
        const std::size_t stride = buffer.bytesPerRow(plane);
        for (int row = 0; row < rows; ++row) {
            std::uint8_t* line = bytes.data() + stride * static_cast<std::size_t>(row);
            for (int a = 0, b = units - 1; a < b; ++a, --b)
                std::swap_ranges(line + a * unit, line + (a + 1) * unit, line + b * unit);
        }
    };
    if (buffer.format() == PixelFormat::bgra) {
        flipRows(0, buffer.height(), 4, width);
        return;
    }
    flipRows(0, buffer.planeHeight(0), 1, width);
    flipRows(1, buffer.planeHeight(1), 2, width / 2);
}

} // namespace korvessa
