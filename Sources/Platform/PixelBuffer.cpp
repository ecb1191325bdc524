#include "Platform/PixelBuffer.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>
#include <utility>

namespace korvessa {

namespace {

constexpr int kMaxSide = 16384;
constexpr std::size_t kTailPadding = 64;  // SIMD readers may touch a little past the end

// The memory behind a picture: a memfd mapping for a shared one (fd >= 0), else a heap block.
struct MemfdBlock {
    int fd = -1;
    void* data = nullptr;
    std::size_t size = 0;
};

bool makeBlock(std::size_t size, bool shared, MemfdBlock& out) {
    if (!shared) {
        out = {-1, av_mallocz(size), size};
        return out.data != nullptr;
    }
    int fd = ::memfd_create("korvessa-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return false;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    out = {fd, data, size};
    return true;
}

void dropBlock(MemfdBlock& block) {
    if (block.fd >= 0) {
        if (block.data) ::munmap(block.data, block.size);
        ::close(block.fd);
    } else {
        av_free(block.data);
    }
    block = {};
}

void freeMemfdBlock(void* opaque, std::uint8_t*) {
    auto* block = static_cast<MemfdBlock*>(opaque);
    dropBlock(*block);
    delete block;
}

AVBufferRef* allocMemfdBuffer(std::size_t size) {
    MemfdBlock made;
    if (!makeBlock(size, true, made)) return nullptr;
    auto* block = new MemfdBlock(made);
    AVBufferRef* ref = av_buffer_create(static_cast<std::uint8_t*>(block->data), size, freeMemfdBlock, block, 0);
    if (!ref) freeMemfdBlock(block, nullptr);
    return ref;
}

AVPixelFormat avFormatFor(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::nv12Video:
    case PixelFormat::nv12Full: return AV_PIX_FMT_NV12;
    default: return AV_PIX_FMT_NONE;
    }
}

// The memfd block behind a frame's pixels, or null.
const MemfdBlock* memfdOf(const AVFrame* frame) {
    if (!frame || !frame->buf[0] || !frame->opaque) return nullptr;
    return static_cast<const MemfdBlock*>(frame->opaque);
}

// `memfd`: the block behind a shared picture, null for a heap one.
AVFrame* frameFromBuffer(AVBufferRef* buffer, int width, int height, PixelFormat format,
                         const PixelBuffer::Layout& layout, const MemfdBlock* memfd) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        av_buffer_unref(&buffer);
        return nullptr;
    }
    frame->buf[0] = buffer;
    frame->width = width;
    frame->height = height;
    frame->format = avFormatFor(format);
    for (int p = 0; p < layout.planes; ++p) {
        frame->data[p] = buffer->data + layout.planeOffset[p];
        frame->linesize[p] = static_cast<int>(layout.bytesPerRow[p]);
    }
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = format == PixelFormat::nv12Video ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    if (format == PixelFormat::bgra) frame->colorspace = AVCOL_SPC_RGB;
    frame->opaque = const_cast<MemfdBlock*>(memfd);
    return frame;
}

} // namespace

bool PixelBuffer::layoutFor(int width, int height, PixelFormat format, std::size_t rowAlignment, Layout& out) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    if (rowAlignment == 0 || (rowAlignment & (rowAlignment - 1)) != 0) return false;
    auto align = [&](std::size_t v) { return (v + rowAlignment - 1) & ~(rowAlignment - 1); };
    out = Layout{};
    switch (format) {
    case PixelFormat::bgra:
        out.planes = 1;
        out.bytesPerRow[0] = align(static_cast<std::size_t>(width) * 4);
        out.planeHeight[0] = height;
        break;
    case PixelFormat::nv12Video:
    case PixelFormat::nv12Full: {
        out.planes = 2;
        const std::size_t evenWidth = static_cast<std::size_t>(width + 1) & ~std::size_t{1};
        out.bytesPerRow[0] = out.bytesPerRow[1] = align(evenWidth);
        out.planeHeight[0] = height;
        out.planeHeight[1] = (height + 1) / 2;
        break;
    }
    default: return false;
    }
    std::size_t offset = 0;
    for (int p = 0; p < out.planes; ++p) {
        out.planeOffset[p] = offset;
        offset += out.bytesPerRow[p] * static_cast<std::size_t>(out.planeHeight[p]);
    }
    out.totalBytes = offset;
    return true;
}

PixelBuffer::~PixelBuffer() { av_frame_free(&frame_); }

PixelBuffer::PixelBuffer(const PixelBuffer& other) : presentationTime_(other.presentationTime_) {
    if (other.frame_) frame_ = av_frame_clone(other.frame_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    if (this != &other) {
        av_frame_free(&frame_);
        if (other.frame_) frame_ = av_frame_clone(other.frame_);
        presentationTime_ = other.presentationTime_;
    }
    return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : frame_(std::exchange(other.frame_, nullptr)), presentationTime_(other.presentationTime_) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        frame_ = std::exchange(other.frame_, nullptr);
        presentationTime_ = other.presentationTime_;
    }
    return *this;
}

PixelBuffer PixelBuffer::create(int width, int height, PixelFormat format, std::size_t rowAlignment, bool shared) {
    Layout layout;
    PixelBuffer result;
    if (!layoutFor(width, height, format, rowAlignment, layout)) return result;
    const std::size_t size = layout.totalBytes + kTailPadding;
    AVBufferRef* buffer = shared ? allocMemfdBuffer(size) : av_buffer_allocz(size);
    if (!buffer) return result;
    result.frame_ = frameFromBuffer(buffer, width, height, format, layout,
                                    shared ? static_cast<const MemfdBlock*>(av_buffer_get_opaque(buffer)) : nullptr);
    return result;
}

PixelBuffer PixelBuffer::fromAVFrame(const AVFrame* frame) {
    PixelBuffer result;
    if (frame) result.frame_ = av_frame_clone(frame);
    if (result.frame_) result.frame_->opaque = nullptr;  // only our own pictures carry a memfd
    return result;
}

int PixelBuffer::width() const { return frame_ ? frame_->width : 0; }
int PixelBuffer::height() const { return frame_ ? frame_->height : 0; }

PixelFormat PixelBuffer::format() const {
    if (!frame_) return PixelFormat::unsupported;
    switch (frame_->format) {
    case AV_PIX_FMT_BGRA: return PixelFormat::bgra;
    case AV_PIX_FMT_NV12:
        return frame_->color_range == AVCOL_RANGE_JPEG ? PixelFormat::nv12Full : PixelFormat::nv12Video;
    default: return PixelFormat::unsupported;
    }
}

int PixelBuffer::planeCount() const {
    if (!frame_) return 0;
    int n = 0;
    while (n < AV_NUM_DATA_POINTERS && frame_->data[n]) ++n;
    return n;
}

std::size_t PixelBuffer::bytesPerRow(int plane) const {
    if (plane < 0 || plane >= planeCount()) return 0;
    return static_cast<std::size_t>(frame_->linesize[plane]);
}

int PixelBuffer::planeHeight(int plane) const {
    if (plane < 0 || plane >= planeCount()) return 0;
    if (plane == 0) return frame_->height;
    // Chroma planes of the 4:2:0 formats have half the rows.
    switch (frame_->format) {
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV21: return (frame_->height + 1) / 2;
    default: return frame_->height;
    }
}

std::span<std::uint8_t> PixelBuffer::plane(int plane) {
    if (plane < 0 || plane >= planeCount()) return {};
    return {frame_->data[plane], bytesPerRow(plane) * static_cast<std::size_t>(planeHeight(plane))};
}

std::span<const std::uint8_t> PixelBuffer::plane(int plane) const {
    return const_cast<PixelBuffer*>(this)->plane(plane);
}

int PixelBuffer::sharedFd() const {
    const MemfdBlock* block = memfdOf(frame_);
    return block ? block->fd : -1;
}

std::size_t PixelBuffer::sharedSize() const {
    const MemfdBlock* block = memfdOf(frame_);
    return block ? block->size : 0;
}

std::size_t PixelBuffer::planeOffset(int plane) const {
    if (plane < 0 || plane >= planeCount() || !frame_->buf[0]) return 0;
    return static_cast<std::size_t>(frame_->data[plane] - frame_->buf[0]->data);
}

bool PixelBuffer::isUnique() const {
    return frame_ && frame_->buf[0] && av_buffer_is_writable(frame_->buf[0]);
}

struct PixelBufferPool::Core {
    struct Free {
        MemfdBlock block;
        std::uint64_t returnedAt = 0;  // `gets` when it came back
    };
    std::mutex lock;
    std::size_t bytes = 0;
    bool shared = false;
    std::uint64_t idleGets = 0;
    std::uint64_t gets = 0;
    std::size_t out = 0;
    bool closed = false;  // the pool is gone: pictures coming back are freed
    std::vector<Free> free;  // the most recently returned last

    ~Core() {
        for (Free& f : free) dropBlock(f.block);
    }
};

namespace {

// One picture out of a pool; it goes back when the last copy lets go.
struct PoolTicket {
    std::shared_ptr<PixelBufferPool::Core> core;
    MemfdBlock block;
};

void returnToPool(void* opaque, std::uint8_t*) {
    auto* ticket = static_cast<PoolTicket*>(opaque);
    {
        PixelBufferPool::Core& core = *ticket->core;
        std::lock_guard guard(core.lock);
        core.out -= 1;
        if (!core.closed) {
            core.free.push_back({ticket->block, core.gets});
            ticket->block = {};
        }
    }
    if (ticket->block.data) dropBlock(ticket->block);
    delete ticket;  // may be the core's last owner, so outside its lock
}

} // namespace

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format, std::size_t rowAlignment, bool shared,
                                 std::uint64_t idleGets)
    : width_(width), height_(height), format_(format), shared_(shared) {
    if (!PixelBuffer::layoutFor(width, height, format, rowAlignment, layout_)) return;
    core_ = std::make_shared<Core>();
    core_->bytes = layout_.totalBytes + kTailPadding;
    core_->shared = shared;
    core_->idleGets = idleGets;
}

PixelBufferPool::~PixelBufferPool() {
    // Pictures still out keep the core until they are released, and are freed then.
    if (!core_) return;
    std::vector<Core::Free> free;
    {
        std::lock_guard guard(core_->lock);
        core_->closed = true;
        free.swap(core_->free);
    }
    for (Core::Free& f : free) dropBlock(f.block);
}

std::size_t PixelBufferPool::size() const {
    if (!core_) return 0;
    std::lock_guard guard(core_->lock);
    return core_->out + core_->free.size();
}

PixelBuffer PixelBufferPool::get() {
    PixelBuffer result;
    if (!core_) return result;
    Core& core = *core_;
    std::vector<Core::Free> idle;
    MemfdBlock block;
    {
        std::lock_guard guard(core.lock);
        core.gets += 1;
        // The newest free picture goes out, so the ones the stream no longer reaches age.
        auto stale = [&](const Core::Free& f) { return core.gets - f.returnedAt > core.idleGets; };
        for (auto it = core.free.begin(); it != core.free.end();) {
            if (stale(*it)) {
                idle.push_back(*it);
                it = core.free.erase(it);
            } else {
                ++it;
            }
        }
        if (!core.free.empty()) {
            block = core.free.back().block;
            core.free.pop_back();
        }
        core.out += 1;
    }
    for (Core::Free& f : idle) dropBlock(f.block);
    if (!block.data && !makeBlock(core.bytes, core.shared, block)) {
        std::lock_guard guard(core.lock);
        core.out -= 1;
        return result;
    }
    auto* ticket = new PoolTicket {core_, block};
    AVBufferRef* buffer = av_buffer_create(static_cast<std::uint8_t*>(block.data), core.bytes, returnToPool, ticket, 0);
    if (!buffer) {
        returnToPool(ticket, nullptr);
        return result;
    }
    result.frame_ = frameFromBuffer(buffer, width_, height_, format_, layout_, shared_ ? &ticket->block : nullptr);
    return result;
}

} // namespace korvessa
