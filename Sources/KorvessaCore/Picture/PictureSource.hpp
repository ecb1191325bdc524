#pragma once
// Every picture the program can show comes through one interface: a source hands out its newest
// picture as a PixelBuffer with its crop and capture time, from any thread, without blocking. The
// compositor looks sources up by the scene's source token (`StageFill::token()`, or
// `elementKey(id, n)` for the parts of a page element) in a `PictureSources` registry, so a new
// kind of source registers itself and touches neither the compositor nor the wiring. The
// registry also holds each kind's description (PictureKind.hpp): its look, shape and per-frame
// work.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class PictureKind;

// A picture the compositor draws over a source's own at its place: a source whose picture is a
// still with something moving on it (a clip on a slide) hands the two apart, so the still is
// not drawn again for every new picture of the moving part.
struct SourceInset {
    PixelBuffer buffer;  // BGRA or NV12
    Rect rect;           // where it lies on the source's picture; unit, origin bottom-left
};

struct SourceFrame {
    // `frame`: the pixels are never written again while anyone holds the buffer (a pool hands out
    // another one); the canvas uploads each buffer once. `surface`: the source draws into the same
    // buffer in place, so the canvas takes its pixels afresh every frame.
    enum class Style : std::uint8_t { frame, surface };

    PixelBuffer buffer;          // BGRA, NV12 video or NV12 full range
    Rect crop {0, 0, 1, 1};      // the part of the buffer that is the source's picture; unit, origin bottom-left
    double captureTime = 0;      // host seconds (HostClock), 0 when unknown
    Style style = Style::frame;
    // The crop is the source's own framing and replaces the piece's crop (a media item cropped in
    // its player) instead of the piece's crop being taken inside it.
    bool replacesCrop = false;
    // Drawn over `buffer` in this order; a consumer that shows the picture draws them too.
    std::vector<SourceInset> insets;
};

class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The newest picture; none while the source has nothing to show (the piece then shows its
    // placeholder). Called on render queues: must be safe from any thread and return at once.
    virtual std::optional<SourceFrame> picture() = 0;
    // The picture for a program frame at `hostSeconds` (HostClock), a moment just past: a source
    // that keeps its pictures by time (a playing movie) answers the one of that moment, so the
    // frame shows what the program's sound of that moment goes with; the others their newest.
    virtual std::optional<SourceFrame> pictureAt(double hostSeconds) {
        (void)hostSeconds;
        return picture();
    }
    // True while the source is catching up with the present after a time nobody took its
    // pictures (a movie that played on undecoded): its picture shows an old moment, so a
    // waking program waits a little for it. Any thread, at once.
    virtual bool settling() { return false; }
};

// The usual source: a producer publishes each new picture (from its own thread), the compositor
// takes the newest. Holds the lock only to copy a reference.
class LatestPicture final : public PictureSource {
public:
    void publish(SourceFrame picture);
    void publish(PixelBuffer buffer, double captureTime = 0, Rect crop = {0, 0, 1, 1});
    // A still picture (converted once to a BGRA buffer); a null image clears.
    void publish(const QImage& image, Rect crop = {0, 0, 1, 1});
    void clear();
    std::optional<SourceFrame> picture() override;

private:
    std::mutex lock_;
    std::optional<SourceFrame> latest_;
};

// A BGRA PixelBuffer holding `image` (any format; converted to premultiplied BGRA); null on failure.
PixelBuffer pixelBufferFromImage(const QImage& image);

// The registry the compositors draw from, shared by the main and vertical programs. Safe from
// any thread; lookups hold its lock only to copy a pointer.
class PictureSources {
public:
    // Registers `source` under `token`, replacing any source there.
    void add(const std::string& token, std::shared_ptr<PictureSource> source);
    // Registers `source` under `token` unless a source is there; returns the one registered.
    std::shared_ptr<PictureSource> addIfAbsent(const std::string& token, std::shared_ptr<PictureSource> source);
    // Removes the source under `token`; with `only`, only when that source is the one there.
    void remove(const std::string& token, const PictureSource* only = nullptr);
    std::shared_ptr<PictureSource> find(const std::string& token) const;
    // The picture of the source under `token`, when one is registered and has a picture.
    std::optional<SourceFrame> picture(const std::string& token) const;
    // The same for a program frame at `hostSeconds` (PictureSource::pictureAt).
    std::optional<SourceFrame> pictureAt(const std::string& token, double hostSeconds) const;
    // Whether a source is settling (PictureSource::settling).
    bool settling() const;
    std::vector<std::string> tokens() const;

    // The description of a built-in kind of source, replacing any there; none removes it.
    void describe(StageFill::Kind kind, std::shared_ptr<PictureKind> description);
    // Adds a kind of source the studio is not built with under `kindName` (see
    // `StageFill::admit`), so scenes carry its fills; none removes it. False for a name that
    // cannot be a kind.
    bool describe(const std::string& kindName, std::shared_ptr<PictureKind> description);
    // The description of the fill's kind.
    std::shared_ptr<PictureKind> kind(const StageFill& fill) const;
    // Whether `b` shows the same source as `a`, as a's kind answers; a fill of a kind without a
    // description shows only its own.
    bool sameSource(const StageFill& a, const StageFill& b) const;
    // Every description: the built-in kinds in their order, then the added ones by name.
    std::vector<std::shared_ptr<PictureKind>> kinds() const;
    // The names of the added kinds, in name order.
    std::vector<std::string> addedKinds() const;

    // Sent, on the thread that made the change, when a kind is described or taken back, or a
    // source comes under a token or leaves it (never while the registry's lock is held).
    Signal<> changed;

private:
    using KindKey = std::pair<StageFill::Kind, std::string>;
    void place(const KindKey& key, std::shared_ptr<PictureKind> description);

    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<PictureSource>> sources_;
    std::map<KindKey, std::shared_ptr<PictureKind>> kinds_;
};

} // namespace korvessa
