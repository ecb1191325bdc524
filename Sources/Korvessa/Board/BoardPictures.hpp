#pragma once
// The board's source pictures from the program's picture-source registry: the newest frame of a
// source as a small picture for the cards. The same frame answers the same picture object, so
// the live previews leave unchanged cards alone. Main thread; a source's first picture is
// scaled at once, its later ones on a worker ("korvessa.board.pictures"), shown from the first
// ask after they are ready (until then the last one stays).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KorvessaCore/Compositor/PictureSource.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <QImage>

namespace korvessa {

class DispatchQueue;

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
    // Each source keeps its scaler: making one costs more than the scaling itself. It is used
    // by one thread at a time: the main thread only while no scaling of the source is in flight.
    struct Scaler;
    // A scaling on the worker and its result, under `lock`.
    struct Scaling {
        std::mutex lock;
        bool busy = false;
        bool ready = false;
        const void* key = nullptr;
        double time = 0;
        Rect crop;
        QImage image;
    };
    struct Entry {
        const void* key = nullptr;
        double time = 0;
        std::optional<SourcePicture> picture;
        std::shared_ptr<Scaler> scaler;
        std::shared_ptr<Scaling> scaling = std::make_shared<Scaling>();
    };
    std::shared_ptr<PictureSources> sources_;
    std::map<std::string, Entry> cache_;
    std::unique_ptr<DispatchQueue> worker_;
};

} // namespace korvessa
