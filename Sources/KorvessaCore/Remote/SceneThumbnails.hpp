#pragma once
// The phone's small picture of each scene, drawn from the scene model rather than the program:
// the boxes laid out, each piece filled with its source's latest picture (letterboxed or
// cropped to its focus, masked, feathered, framed), the scene's still graphics around them,
// 320 pixels wide and cut to 320 x H. `job` runs where the scene model and the source pictures
// live (the main thread) and only gathers the pictures; `render` and `encode` draw and compress
// it on any thread, so nothing is drawn on the main thread.

#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Remote/RemotePictures.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

#include <QImage>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

struct SceneThumbJob {
    struct Recipe;
    std::string scene;         // a scene of the vertical program ends in ".v"
    std::vector<bool> filled;  // per layout piece, in drawing order: its picture was drawn
    std::shared_ptr<const Recipe> recipe;

    // The picture, 320 x H; null without a recipe.
    QImage render() const;
};

namespace SceneThumbnails {

inline constexpr int width = 320;
inline constexpr int jpegQuality = 62;

// 320 / max(aspect, 0.2), rounded half away from zero.
int height(double aspect);

// A source's latest picture; board pictures carry a `QImage` as their picture object.
using Lookup = std::function<std::optional<SourcePicture>(const StageFill&)>;

// One scene: `aspect` is its picture's width over height, `canvas` the size the graphics frame
// `gfx` (may be null) was built for. `lookup` is called once per layout piece, in drawing order.
SceneThumbJob job(const std::string& scene, const std::vector<ShowContainer>& boxes, double aspect, const ShowGfxFrame* gfx,
                  Size canvas, const Lookup& lookup);

// The job drawn and compressed as JPEG (quality 62); none when it cannot be encoded.
std::optional<RemoteThumb> encode(const SceneThumbJob& job);

} // namespace SceneThumbnails

// Which thumbnails of a batch go to the phones: those whose picture or flags changed since they
// were last sent, and every one once each 30 s. Main thread.
class SceneThumbSender {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration fullRefresh = std::chrono::seconds(30);

    // The thumbnails to send, in batch order; forgets the scenes the batch lacks, so a scene
    // that failed to encode goes out with the next batch.
    std::vector<RemoteThumb> pick(const std::vector<RemoteThumb>& batch, Clock::time_point now);
    // Every thumbnail goes out again with the next batch (a layout changed, a phone started
    // watching).
    void forget() { sent_.clear(); }

    // A 64-bit fingerprint of the picture and the flags, stable while the program runs.
    static std::uint64_t fingerprint(const RemoteThumb& thumb);

private:
    std::map<std::string, std::uint64_t> sent_;
    std::optional<Clock::time_point> lastFull_;
};

} // namespace korvessa
