#pragma once
// A multi-frame picture (animated GIF, WebP or PNG) decoded once, in the background, into at
// most 120 premultiplied BGRA frames of at most about 28 MiB in all, with the time each frame
// ends. Decodes are shared through a process-wide cache by file path, which empties itself when
// the kernel reports memory pressure (PSI).
//
// Threads: `load`, `cached` and `isMultiFrame` from any thread (short locks, never held across
// file access); the decode runs on a global queue. A finished animation never changes except
// for `image(at:)`'s one remembered picture, which has its own lock.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QImage>

#include "Platform/PixelBuffer.hpp"

namespace korvessa {

class ShowAnimatedImage {
public:
    // The cached animation, or none: then a decode starts unless one runs or the file is known
    // to give none. Callers ask again for a later frame.
    static std::shared_ptr<ShowAnimatedImage> load(const std::filesystem::path& file);
    static std::shared_ptr<ShowAnimatedImage> cached(const std::filesystem::path& file);
    static bool isMultiFrame(const std::filesystem::path& file);
    // Decodes now on the calling thread (what `load` runs in the background).
    static std::shared_ptr<ShowAnimatedImage> make(const std::filesystem::path& file);
    // Forgets every decoded animation (what memory pressure does).
    static void purge();

    const std::vector<PixelBuffer>& buffers() const { return buffers_; }
    const QImage& poster() const { return poster_; }
    const std::vector<double>& ends() const { return ends_; }
    double duration() const { return ends_.empty() ? 0 : ends_.back(); }

    std::size_t index(double time) const;
    // The frame shown at `time`; none (and a null image) for an animation without frames.
    PixelBuffer frame(double time) const;
    QImage image(double time) const;

    // Thinning and size rules, shared with the tests.
    static int step(int frameCount) { return std::max(1, (frameCount + 119) / 120); }
    static int longerSide(int width, int height, int kept);
    // A frame delay in seconds as stored; none or 0.011 s and below last 0.1 s.
    static double frameDelay(std::optional<double> seconds);

private:
    std::vector<PixelBuffer> buffers_;
    QImage poster_;
    std::vector<double> ends_;
    mutable std::mutex lastLock_;
    mutable std::ptrdiff_t lastIndex_ = -1;
    mutable QImage lastImage_;
};

} // namespace korvessa
