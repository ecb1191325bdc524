// Finished frames read back on the completion thread: the render queue fences the frame and goes
// on to the next one while the completion thread waits for the fence, copies the picture into the
// output surface, derives the preview (with its badge) and the record picture, and delivers.

#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "KorvessaCore/Trace/ShowTrace.hpp"

namespace korvessa {

namespace {

// A premultiplied picture laid over a BGRA picture at (x, y), top row first.
void blendOver(PixelBuffer& into, const QImage& picture, int x, int y) {
    const int w = std::min(picture.width(), into.width() - x), h = std::min(picture.height(), into.height() - y);
    if (x < 0 || y < 0 || w < 1 || h < 1) return;
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* from = picture.constScanLine(r);
        std::uint8_t* to = into.plane(0).data() + into.bytesPerRow(0) * static_cast<std::size_t>(y + r) + 4 * static_cast<std::size_t>(x);
        for (int c = 0; c < w * 4; c += 4) {
            const int keep = 255 - from[c + 3];
            for (int k = 0; k < 4; ++k) to[c + k] = static_cast<std::uint8_t>(from[c + k] + (to[c + k] * keep + 127) / 255);
        }
    }
}

// The largest view, in pixels, given a preview of its own: the docked preview's size.
constexpr std::int64_t kSmallView = 640 * 360;

std::uint32_t load(const std::uint8_t* at) {
    std::uint32_t pixel;
    std::memcpy(&pixel, at, 4);
    return pixel;
}

} // namespace

std::pair<int, int> GPUCanvas::previewSize(int width, int height, int shownWidth, int shownHeight) {
    if (width < 1 || height < 1 || shownWidth < 1 || shownHeight < 1) return {width, height};
    // A larger view (the program window) shows the program's own picture: shrinking it for the
    // view would cost the completion thread about what the window's own scaling costs, and
    // pictures of its own take memory of their own.
    if (std::int64_t {shownWidth} * shownHeight > kSmallView) return {width, height};
    // Letterboxed, the picture shows at the smaller of the two scales.
    const int factor = std::max({1, width / shownWidth, height / shownHeight});
    return {std::max(width / factor, 1), std::max(height / factor, 1)};
}

bool GPUCanvas::shrink(const PixelBuffer& bgra, PixelBuffer& into) {
    if (!bgra || !into || bgra.format() != PixelFormat::bgra || into.format() != PixelFormat::bgra) return false;
    const int w = into.width(), h = into.height();
    if (w < 1 || h < 1) return false;
    const int factor = bgra.width() / w;
    if (factor < 1 || bgra.height() / h != factor) return false;
    const std::size_t from = bgra.bytesPerRow(0), to = into.bytesPerRow(0);
    const std::uint8_t* source = bgra.plane(0).data();
    std::uint8_t* target = into.plane(0).data();
    // Two by two samples up to seven pixels a side (every pixel of a 2x2 block) and four by four
    // beyond, each in the middle of its part: reading every pixel of a 4K program for each
    // preview would take the completion thread longer than the frame.
    const int samples = factor < 8 ? 2 : 4;
    std::array<int, 4> at {};
    for (int k = 0; k < samples; ++k) at[static_cast<std::size_t>(k)] = (2 * k + 1) * factor / (2 * samples);
    const std::uint32_t count = static_cast<std::uint32_t>(samples * samples);
    constexpr std::uint32_t lanes = 0x00FF00FF;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = target + to * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x, out += 4) {
            // Sixteen sums of a byte fit in a half word.
            std::uint32_t even = 0, odd = 0;
            for (int r = 0; r < samples; ++r) {
                const std::uint8_t* row = source + from * static_cast<std::size_t>(y * factor + at[static_cast<std::size_t>(r)]) +
                                          4 * static_cast<std::size_t>(x * factor);
                for (int c = 0; c < samples; ++c) {
                    const std::uint32_t p = load(row + 4 * at[static_cast<std::size_t>(c)]);
                    even += p & lanes;
                    odd += p >> 8 & lanes;
                }
            }
            out[0] = static_cast<std::uint8_t>(((even & 0xFFFF) + count / 2) / count);
            out[1] = static_cast<std::uint8_t>(((odd & 0xFFFF) + count / 2) / count);
            out[2] = static_cast<std::uint8_t>(((even >> 16) + count / 2) / count);
            out[3] = static_cast<std::uint8_t>(((odd >> 16) + count / 2) / count);
        }
    }
    return true;
}

void GPUCanvas::stampNext(MediaTime programTime) { impl_->nextStamp = programTime; }

bool GPUCanvas::Impl::isRead(const CanvasTarget& target) {
    std::lock_guard lock(readLock);
    return target && reading.count(target.texture.id) > 0;
}

bool GPUCanvas::Impl::waitForRead(const CanvasTarget& target) {
    if (!target) return true;
    const GLTurn::Release release;  // the completion thread needs the turn to finish
    std::unique_lock lock(readLock);
    const bool done = readDone.wait_for(lock, std::chrono::seconds(2), [&] { return reading.count(target.texture.id) == 0; });
    if (!done) ShowTrace::say("gpu.read still running after 2 s");
    return done;
}

void GPUCanvas::Impl::finishRead(GLuint texture) {
    {
        std::lock_guard lock(readLock);
        auto found = reading.find(texture);
        if (found != reading.end() && --found->second <= 0) reading.erase(found);
    }
    readDone.notify_all();
}

void GPUCanvas::Impl::retireTarget(CanvasTarget& target) {
    if (!target) return;
    if (isRead(target)) {
        retiredTargets.push_back(target);
        target = {};
        return;
    }
    deleteTarget(target);
}

void GPUCanvas::Impl::deleteRetired() {
    std::erase_if(retiredTargets, [&](CanvasTarget& target) {
        if (isRead(target)) return false;
        deleteTarget(target);
        return true;
    });
}

std::optional<GPUCanvas::Impl::BadgeCorner> GPUCanvas::Impl::badgeCorner(int width, int height) {
    RecordBadge state;
    {
        std::lock_guard lock(badgeLock);
        state = badge;
    }
    if (state == RecordBadge::none) return std::nullopt;
    const int s = std::min(width, height);
    const int side = static_cast<int>(std::lround(s * 0.022));
    const int margin = static_cast<int>(std::lround(s * 0.03));
    if (side < 6) return std::nullopt;
    const int x = width - margin - side, y = margin;
    if (x < 0 || y + side > height) return std::nullopt;
    if (badgeScaledState != state || badgeScaled.width() != side) {
        const QImage& picture = state == RecordBadge::recording ? RecordBadge::recordingImage() : RecordBadge::pausedImage();
        if (picture.isNull()) return std::nullopt;
        badgeScaled = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                          .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        badgeScaledState = state;
    }
    return BadgeCorner {badgeScaled, x, y};
}

void GPUCanvas::Impl::blendBadge(PixelBuffer& preview) {
    if (const auto badge = badgeCorner(preview.width(), preview.height())) blendOver(preview, badge->picture, badge->x, badge->y);
}

void GPUCanvas::Impl::endOnReader(int width, int height, bool previewDue, bool shrunk, PixelBuffer preview, bool wantOutput,
                                  MediaTime stamp, Finish finish) {
    CanvasTarget& frame = *target;
    const int w = std::min(width, frame.texture.width), h = std::min(height, frame.texture.height);
    // A preview smaller than the program is shrunk from the output picture once it is read.
    const bool scaled = shrunk && preview;
    std::optional<BadgeCorner> badge = preview ? badgeCorner(preview.width(), preview.height()) : std::nullopt;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bound = {};
    GLsync fence = nullptr;
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        ShowTrace::say("gpu.fail " + std::to_string(error) + " ");
        while (glGetError() != GL_NO_ERROR) {
        }
    } else {
        fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    glFlush();  // the rasteriser starts on this frame now
    releaseIdlePasses(fence);
    if (!finish) {
        if (fence) glDeleteSync(fence);
        return;
    }
    if (!fence) {
        completion->async([finish = std::move(finish)] { finish({}, {}, {}); });
        return;
    }
    {
        std::lock_guard lock(readLock);
        reading[frame.texture.id] += 1;
    }
    const bool cpu = software && cpuRecord;
    completion->async([this, fence, texture = frame.texture.id, w, h, previewDue, scaled, wantOutput,
                       slotWidth = frameWidth, slotHeight = frameHeight, preview = std::move(preview), badge = std::move(badge),
                       stamp, cpu, finish = std::move(finish)]() mutable {
        // The rasteriser's work is waited for without the turn; the reading holds it.
        const GLenum waited = glClientWaitSync(fence, 0, 2'000'000'000);
        bool ok = waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
        std::optional<GLTurn> turn;
        turn.emplace();
        glDeleteSync(fence);
        // Taken only now the frame is drawn and about to be read: while it was, the readers (the
        // camera sending the last frame at its time) let go of older pictures.
        PixelBuffer output = ok && wantOutput ? surfaceSlot(slotWidth, slotHeight) : PixelBuffer {};
        bool on;
        int rw, rh;
        std::shared_ptr<PixelBufferPool> pool;
        {
            std::lock_guard lock(recordLock);
            on = recordOn || cameraNV12;
            rw = nv12Width;
            rh = nv12Height;
            pool = nv12Pool;
        }
        const bool convert = on && cpu && pool && output && rw == output.width() && rh == output.height() && rw == w && rh == h;
        const bool samePicture = preview && output && preview.width() == output.width() &&
                                 preview.height() == output.height() && preview.bytesPerRow(0) == output.bytesPerRow(0);
        // Without a badge the preview is the output picture itself: nobody draws into either.
        const bool shareOutput = previewDue && output && !scaled && (!preview || !badge);
        const bool copyPreview = samePicture && !shareOutput;
        if (shareOutput) preview = {};
        PixelBuffer record;
        if (ok) {
            GLuint framebuffer = 0;
            glCreateFramebuffers(1, &framebuffer);
            glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
            auto read = [&](PixelBuffer& into) {
                const int rows = std::min(h, into.height()), columns = std::min(w, into.width());
                glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(into.bytesPerRow(0) / 4));
                // Targets hold the picture top row first in B, G, R, A order: a plain copy.
                glReadPixels(0, 0, columns, rows, GL_BGRA, GL_UNSIGNED_BYTE, into.plane(0).data());
                glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            };
            if (output) read(output);
            if (preview && !copyPreview && !scaled) read(preview);
            if (on && !convert) record = encodeNV12(texture);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer);
            if (glGetError() != GL_NO_ERROR) {
                ShowTrace::say("gpu.fail read back");
                while (glGetError() != GL_NO_ERROR) {
                }
                ok = false;
            }
        }
        turn.reset();
        finishRead(texture);  // given back: the render queue may draw into the target again
        if (ok) {
            if (shareOutput) preview = output;
            if (copyPreview) std::memcpy(preview.plane(0).data(), output.plane(0).data(), output.plane(0).size());
            if (scaled && !GPUCanvas::shrink(output, preview)) preview = {};
            if (preview && badge) blendOver(preview, badge->picture, badge->x, badge->y);
            if (convert) {
                record = pool->get();
                if (!record || !GPUCanvas::convertNV12(output, record)) record = {};
            }
        } else {
            output = preview = record = {};
        }
        for (PixelBuffer* picture : {&output, &preview, &record})
            if (*picture) picture->setPresentationTime(stamp);
        finish(std::move(output), std::move(preview), std::move(record));
    });
}

} // namespace korvessa
