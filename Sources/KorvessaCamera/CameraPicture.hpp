#pragma once
// Chooses and prepares each picture one camera sends. The newest sink picture, fitted to the
// client's size, once the studio has sent one since the service started (repeated while no
// newer one comes, by the nodes from what they sent once it is let go); before that the main
// camera shows the newest frame-bus frame (stretched to the size) and the vertical camera black.
// Caches the last prepared pictures, a few sizes of each kind, so that a repeated frame is
// neither scaled nor converted again and readers of one camera at different sizes share the
// work of each new one. Used on one thread.

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/FrameBusFile.hpp"
#include "KorvessaCamera/PictureTools.hpp"
#include "KorvessaCamera/SinkInbox.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace korvessa {

class CameraPicture {
public:
    enum class Source { none, sink, bus, black };

    CameraPicture(FrameBus::Channel channel, SinkInbox& inbox, std::filesystem::path busFile);

    // The BGRA picture for a client at this size; null when none can be made.
    PixelBuffer frame(int width, int height);
    // The same picture in NV12 (BT.709, video range).
    PixelBuffer nv12Frame(int width, int height);
    // Forgets the cached pictures (the camera's client went away).
    void reset();
    // Where the last frame() came from.
    Source lastSource() const { return lastSource_; }
    // The number of the sink picture the last frame() or nv12Frame() was, when it was the
    // studio's picture itself (its size and format); 0 otherwise.
    std::uint64_t lastStudiosOwn() const { return lastStudiosOwn_; }
    // The newest sink picture's number (0 before the first), and whether it was let go.
    std::uint64_t sinkSequence() const { return inbox_.sequence(); }
    bool sinkLetGo() const;
    // Lets go of sink picture `sequence`, once every reader has its own copy: nothing here holds
    // it any more, so the studio gets it back. Pictures made from it (scaled, converted) stay.
    void letGoOfSink(std::uint64_t sequence);
    // A copy of sink picture `sequence` (let go) from a node about to lose its own, for the
    // readers to come: the studio may send no newer one.
    void keepSink(std::uint64_t sequence, PixelBuffer copy) { inbox_.restore(sequence, std::move(copy)); }

    static constexpr std::uint64_t blackKey = ~std::uint64_t {0};

private:
    struct Cached {
        std::uint64_t sequence;
        int width, height;
        PixelBuffer buffer;
    };
    // The last few pictures of one kind, the most recently used first.
    using Cache = std::vector<Cached>;
    static constexpr std::size_t cachedSizes = 4;
    PixelBuffer sinkFrame(int width, int height);
    PixelBuffer sinkNV12(int width, int height);
    PixelBuffer fromSink(Cache& cache, int width, int height,
                         const std::function<PixelBuffer(const PixelBuffer&, int, int)>& render);
    PixelBuffer fallbackFrame(int width, int height);
    PixelBuffer black(int width, int height);

    FrameBus::Channel channel_;
    SinkInbox& inbox_;
    FrameReader reader_;
    SurfaceScale scaler_;
    NV12Converter nv12_;
    Cache frames_, nv12Frames_;
    std::optional<Cached> lastFallback_;
    Source lastSource_ = Source::none;
    std::uint64_t lastStudiosOwn_ = 0;
};

} // namespace korvessa
