#pragma once
// The board's source pictures from the program's picture-source registry: the newest frame of a
// source as a small picture for the cards. The same picture answers the same picture object, so
// the live previews leave unchanged cards alone. Main thread; a source's first picture is
// scaled at once, its later ones on the preview scaler's worker, shown from the first ask after
// they are ready (until then the last one stays).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <QImage>

namespace korvessa {

// A source picture's insets as the preview scaler draws them over it.
PreviewScaler::Insets previewInsets(const SourceFrame& frame);

class BoardPictures {
public:
    // Pictures are scaled to at most this width.
    static constexpr int maxWidth = 384;
    explicit BoardPictures(std::shared_ptr<PictureSources> sources);
    ~BoardPictures();
    BoardPictures(const BoardPictures&) = delete;
    BoardPictures& operator=(const BoardPictures&) = delete;
    std::optional<SourcePicture> operator()(const StageFill& fill);
    // A page element: its own picture whole when it has one, else the web page's picture cut to
    // `crop` (a rectangle of the page picture's crop); none without a crop.
    std::optional<SourcePicture> element(const std::string& id, const std::optional<Rect>& crop);

    // Tests and the benchmark: waits until no scaling is in flight.
    void settle();

private:
    std::optional<SourcePicture> picture(const std::string& token);
    // Each source keeps its scaler: making one costs more than the scaling itself.
    struct Entry {
        const void* offered = nullptr;
        std::vector<const void*> insets;
        double time = 0;
        std::shared_ptr<const QImage> shown;
        std::optional<SourcePicture> picture;
        std::unique_ptr<PreviewScaler> scaler;
    };
    std::shared_ptr<PictureSources> sources_;
    std::map<std::string, Entry> cache_;
};

} // namespace korvessa
