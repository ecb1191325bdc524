#include "Korvessa/MediaPanel/MediaDeck.hpp"

#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace korvessa {

namespace {

constexpr const char* kCropKey = "korvessa.media.crop";

Rect parseCrop(const std::optional<std::string>& text) {
    if (!text) return {0, 0, 1, 1};
    std::vector<double> numbers;
    std::stringstream in(*text);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        try {
            std::size_t used = 0;
            const double v = std::stod(piece, &used);
            if (used != piece.size() || !std::isfinite(v)) return {0, 0, 1, 1};
            numbers.push_back(v);
        } catch (const std::exception&) {  // std::stod's invalid_argument and out_of_range
            return {0, 0, 1, 1};
        }
    }
    if (numbers.size() != 4) return {0, 0, 1, 1};
    return CameraFraming::clamp({numbers[0], numbers[1], numbers[2], numbers[3]});
}

Rect scaled(const Rect& crop, double factor) {
    const double w = crop.width * factor, h = crop.height * factor;
    return CameraFraming::clamp({crop.midX() - w / 2, crop.midY() - h / 2, w, h});
}


} // namespace

// The still converted for the program, once per picture.
struct MediaDeck::Picture {
    std::mutex lock;
    bool deckGone = false;  // set under the lock before the deck goes
    qint64 cacheKey = 0;
    PixelBuffer still;
};

MediaDeck::MediaDeck(UserDefaults* defaults, MediaPlaylist* playlist)
    : library(defaults, playlist), defaults_(defaults ? *defaults : UserDefaults::standard()), picture_(std::make_shared<Picture>()) {
    crop_ = parseCrop(defaults_.string(kCropKey));
    library.stage.outputCrop = crop_;
}

MediaDeck::~MediaDeck() {
    std::lock_guard guard(picture_->lock);
    picture_->deckGone = true;
}

Rect MediaDeck::crop() const {
    std::lock_guard guard(cropLock_);
    return crop_;
}

void MediaDeck::setCrop(const Rect& crop) {
    const Rect clamped = CameraFraming::clamp(crop);
    {
        std::lock_guard guard(cropLock_);
        crop_ = clamped;
    }
    defaults_.set(kCropKey, CameraFraming::storedText(clamped));
    library.stage.outputCrop = clamped;
    if (library.stage.onChange) library.stage.onChange();
}

void MediaDeck::zoomIn() { setCrop(scaled(crop(), 0.8)); }
void MediaDeck::zoomOut() { setCrop(scaled(crop(), 1.25)); }
void MediaDeck::resetCrop() { setCrop({0, 0, 1, 1}); }

void MediaDeck::chooseShape(int segment) {
    if (segment < 0 || segment > 2) return;
    const double native = library.preview.contentAspect() > 0.05 ? library.preview.contentAspect() : 16.0 / 9.0;
    const double targets[] = {16.0 / 9.0, 4.0 / 3.0, 9.0 / 16.0};
    setCrop(CameraFraming::crop(native, targets[segment]));
}

MediaDeck::ProgramPicture MediaDeck::programPicture() const {
    ProgramPicture out;
    out.buffer = library.currentFrame();
    if (!out.buffer) out.image = library.stage.mirroredImage();
    return out;
}

std::optional<std::pair<PixelBuffer, Rect>> MediaDeck::liveSurface() const {
    auto buffer = library.currentFrame();
    if (!buffer) return std::nullopt;
    return std::make_pair(std::move(*buffer), Rect {0, 0, 1, 1});
}

namespace {

class DeckPicture final : public PictureSource {
public:
    // `take` answers the picture of a program frame's time, or the newest without one.
    using Take = std::function<MediaDeck::ProgramPicture(std::optional<double>)>;
    DeckPicture(Take take, std::shared_ptr<void> picture, std::function<PixelBuffer(const QImage&)> still,
                std::shared_ptr<PictureSource> movie)
        : take_(std::move(take)), keep_(std::move(picture)), still_(std::move(still)), movie_(std::move(movie)) {}
    std::optional<SourceFrame> picture() override { return framed(std::nullopt); }
    std::optional<SourceFrame> pictureAt(double hostSeconds) override { return framed(hostSeconds); }
    bool settling() override { return movie_->settling(); }

private:
    std::optional<SourceFrame> framed(std::optional<double> at) {
        auto p = take_(at);
        SourceFrame out;
        if (p.buffer)
            out.buffer = std::move(*p.buffer);
        else if (!p.image.isNull())
            out.buffer = still_(p.image);
        if (!out.buffer) return std::nullopt;
        return out;
    }

    Take take_;
    std::shared_ptr<void> keep_;
    std::function<PixelBuffer(const QImage&)> still_;
    std::shared_ptr<PictureSource> movie_;
};

} // namespace

std::shared_ptr<PictureSource> MediaDeck::pictureSource() {
    // The source may outlive the deck: it reaches the deck only through weak references.
    auto movie = library.pictureSource();
    std::weak_ptr<Picture> cache = picture_;
    const MediaSurface* stage = &library.stage;
    std::weak_ptr<Picture> guard = picture_;
    return std::make_shared<DeckPicture>(
        [movie, guard, stage](std::optional<double> at) -> ProgramPicture {
            ProgramPicture p;
            if (auto s = at ? movie->pictureAt(*at) : movie->picture()) {
                p.buffer = s->buffer;
                return p;
            }
            if (const auto c = guard.lock()) {
                std::lock_guard lock(c->lock);
                if (!c->deckGone) p.image = stage->mirroredImage();
            }
            return p;
        },
        nullptr,
        [cache](const QImage& image) -> PixelBuffer {
            const auto c = cache.lock();
            if (!c) return {};
            std::lock_guard lock(c->lock);
            if (c->cacheKey != image.cacheKey() || !c->still) {
                c->still = pixelBufferFromImage(image);
                c->cacheKey = image.cacheKey();
            }
            return c->still;
        },
        movie);
}

void MediaDeck::setSpeakers(bool on) {
    if (!on) {
        library.onSpeakerSound = nullptr;
        library.onSpeakerFlush = nullptr;
        speakers_.reset();
        return;
    }
    // A node of its own name: the Saved window's preview is another.
    if (!speakers_)
        speakers_ = std::shared_ptr<PreviewSoundOutput>(PreviewSoundOutput::open("korvessa.media.speakers", "Korvessa media preview"));
    if (!speakers_) return;  // no PipeWire: silent
    library.onSpeakerSound = [out = speakers_](std::span<const float> samples, double playRate) {
        if (std::abs(playRate - 1) < 0.01) out->push(samples);
    };
    library.onSpeakerFlush = [out = speakers_] { out->clear(); };
}

MediaSession::MediaSession(UserDefaults* defaults, MediaPlaylist* playlist)
    : id(makeUUIDString()), deck(std::make_unique<MediaDeck>(defaults, playlist)) {
    deck->library.onCurrentItem = [this, alive = lifetime_.token()](const std::optional<MediaItem>& next) {
        if (!alive) return;
        item = next;
        onItem(next);
    };
    item = deck->library.current();
}

} // namespace korvessa
