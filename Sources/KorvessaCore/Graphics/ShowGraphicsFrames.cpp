// The graphics frame of every program frame and of the editor preview.
#include <algorithm>
#include <cmath>

#include <QColor>
#include <QPainter>

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"

namespace korvessa {
namespace {

// Decides by the text after the last dot, ignoring case: "Intro.MOV" counts as video, while a name
// without a dot does not.
bool isVideoName(const std::string& assetID) {
    auto dot = assetID.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = assetID.substr(dot + 1);
    // Taking the character as unsigned char matters, because tolower is undefined for negative
    // values, which plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "mov" || ext == "mp4" || ext == "m4v";
}

bool ticks(ShowWidgetKind widget) {
    return widget == ShowWidgetKind::clock || widget == ShowWidgetKind::date || widget == ShowWidgetKind::dateTime ||
           widget == ShowWidgetKind::countdown || widget == ShowWidgetKind::ticker;
}

// Cuts the fraction off toward zero, so changes below one unit leave a key untouched: 456.7 and
// 456.2 both give "456". NaN and infinity become 0, since converting them to an integer is
// undefined.
std::string whole(double value) { return std::to_string(static_cast<long long>(std::isfinite(value) ? value : 0)); }

// The centred crop of a picture that fills the content's aspect (fill), else the whole picture.
Rect fillLook(Size picture, const Rect& content, ShowFitMode fit) {
    // Sides of 1 or less give the whole picture, which also keeps zero out of the divisions below.
    if (fit != ShowFitMode::fill || picture.width <= 1 || picture.height <= 1 || content.width <= 1 || content.height <= 1)
        return {0, 0, 1, 1};
    // The crop is in fractions of the picture. A 1600x1200 picture (o = 1.333) in 1920x1080
    // content (t = 1.778) keeps its full width and 0.75 of its height, starting at 0.125. A
    // picture wider than the content loses its sides in the same way.
    double t = content.width / content.height, o = picture.width / picture.height;
    if (t < o) return {(1 - t / o) / 2, 0, t / o, 1};
    if (t > o) return {0, (1 - o / t) / 2, 1, o / t};
    return {0, 0, 1, 1};
}

// Without the renderer's ambiance: the background's first colour, or its three colours as a
// vertical gradient.
QImage plainAmbiance(const ShowBackground& b, Size canvas) {
    // At least 2 pixels a side, so a tiny or zero canvas still gives an image that can be painted.
    int w = std::max(2, static_cast<int>(canvas.width)), h = std::max(2, static_cast<int>(canvas.height));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    auto colour = [](const std::string& hex) {
        auto rgb = ShowMotionDraw::rgb(hex);
        return QColor::fromRgbF(rgb[0], rgb[1], rgb[2]);
    };
    QPainter painter(&image);
    if (b.kind == ShowBackgroundKind::gradient) {
        QLinearGradient gradient(0, 0, 0, h);
        gradient.setColorAt(0, colour(b.colorHex));
        gradient.setColorAt(0.5, colour(b.color2Hex));
        gradient.setColorAt(1, colour(b.color3Hex));
        painter.fillRect(image.rect(), gradient);
    } else {
        painter.fillRect(image.rect(), colour(b.colorHex));
    }
    return image;
}

} // namespace

// Turns the stored background into the renderer's parameters. The motion kind needs no picture, so
// placeBackground puts this in the frame instead.
ShowMotionDraw ShowGraphicsStore::motionDraw(const ShowBackground& b) {
    ShowMotionDraw draw;
    draw.preset = static_cast<std::uint8_t>(b.motion);
    draw.c1 = ShowMotionDraw::rgb(b.colorHex);
    draw.c2 = ShowMotionDraw::rgb(b.color2Hex);
    draw.c3 = ShowMotionDraw::rgb(b.color3Hex);
    // The finite test comes before the clamp because clamp lets NaN through. A non-finite
    // intensity becomes 0, the calmest setting, but a non-finite opacity becomes 1, so the
    // background stays visible.
    draw.intensity = static_cast<float>(std::clamp(std::isfinite(b.intensity) ? b.intensity : 0.0, 0.0, 1.0));
    draw.opacity = static_cast<float>(std::clamp(std::isfinite(b.opacity) ? b.opacity : 1.0, 0.0, 1.0));
    draw.reactsToAudio = b.reactsToAudio;
    draw.customShader = b.customShader;
    return draw;
}

// Resolves two nested sets of fractions: the container within the content, then the layer within
// the container. In content 1920 wide at x 0, a container at 0.5 with width 0.5 starts at 960; a
// layer in it at 0.1 with width 0.5 lands at 1056 and is 480 wide. A layer whose container id is
// not found is placed against the whole content.
std::optional<Rect> ShowGraphicsStore::overlayBox(const ShowGraphic& layer, const std::vector<ShowContainer>& boxes, const Rect& content) {
    Rect frame = content;
    if (!layer.boxID.empty()) {
        auto box = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == layer.boxID; });
        if (box != boxes.end())
            frame = {content.x + box->x * content.width, content.y + box->y * content.height, box->w * content.width,
                     box->h * content.height};
    }
    Rect rect {frame.x + layer.norm.x * frame.width, frame.y + layer.norm.y * frame.height, layer.norm.width * frame.width,
               layer.norm.height * frame.height};
    // Written as negated comparisons so that a NaN size is refused along with sides of 4 or less;
    // the caller then skips the layer.
    if (!(rect.width > 4) || !(rect.height > 4)) return std::nullopt;
    return rect;
}

// The flag is part of the frame key, so a change forces a rebuild on the next snapshot. Setting
// the same value again tells no listener.
void ShowGraphicsStore::setOverlaysHidden(bool hidden) {
    if (overlaysHidden_ == hidden) return;
    overlaysHidden_ = hidden;
    notifyListeners();
}

// Answers whether the picture can change without an edit. When it is false and the key matches,
// snapshot hands back the remembered frame untouched, so anything that moves by itself must be
// covered here.
bool ShowGraphicsStore::frameIsLive(const ShowSetGraphics& set, const std::vector<ShowGraphic>& layers, bool preview, double time) {
    if (jingleOn_) return true;
    if (time < stingUntil_ || pendingEnter_) return true;
    const auto& b = set.background;
    if (b.kind == ShowBackgroundKind::loopVideo || b.kind == ShowBackgroundKind::motion) return true;
    // The slow zoom of a still image makes the program live, but the preview holds its zoom at 1
    // and can rest.
    if (b.kind == ShowBackgroundKind::image && b.intensity > 0.02 && !preview) return true;
    // Also while its frames decode: the program must not settle on the first one.
    if (b.kind == ShowBackgroundKind::image && isAnimatedAsset(b.assetID)) return true;
    for (const auto& layer : layers) {
        if (!layer.visible) continue;
        if (isAnimated(layer)) return true;
        if (layer.flow != ShowTextFlow::none || ticks(layer.widget) || layer.holdSeconds > 0.04 ||
            layer.emphasis != ShowEmphasis::none || (layer.kind == ShowGraphicKind::image && isVideoName(layer.assetID)))
            return true;
    }
    // The preview moves by rehearsals and the program by leaving layers, so each looks only at its
    // own.
    return preview ? !rehearsals_.empty() : !leaving_.empty();
}

// A narrower question than frameIsLive: whether the overlays themselves must be drawn again now. A
// ticking clock alone does not count, which lets snapshot take its cheaper path and refresh only
// what ticks.
bool ShowGraphicsStore::frameInMotion(const std::vector<ShowGraphic>& layers, bool preview, double time) {
    if (jingleOn_) return true;
    if (time < stingUntil_ || pendingEnter_) return true;
    if (preview ? !rehearsals_.empty() : !leaving_.empty()) return true;
    for (const auto& layer : layers) {
        if (!layer.visible || layer.emphasis == ShowEmphasis::none) continue;
        double t = onScreenSeconds(layer, time, preview);
        // Emphasis begins after the entrance, its delay and a further 0.8 seconds. An entrance of
        // 0.6 with a delay of 0.2 gives a lead of 1.6.
        double lead = std::max(layer.motionSeconds, 0.05) + std::max(layer.motionDelay, 0.0) + 0.8;
        if (t < lead) continue;
        // These two move continuously, so they have no resting part between beats.
        if (layer.emphasis == ShowEmphasis::floating || layer.emphasis == ShowEmphasis::breathe) return true;
        double period = 0, active = 0;
        switch (layer.emphasis) {
        case ShowEmphasis::pulse: period = 2.1, active = 1.1; break;
        case ShowEmphasis::sheen: period = 2.0, active = 1.0; break;
        case ShowEmphasis::ring: period = 2.6, active = 1.6; break;
        case ShowEmphasis::glow: period = 2.5, active = 1.5; break;
        default: break;
        }
        // Each beat is active for the first part of its period and then rests. A pulse with
        // emphasisEvery 5 and a lead of 1.6 moves from 1.6 to 2.7 and again from 6.6 to 7.7. The
        // larger of the two periods is used, so a short emphasisEvery cannot make beats overlap,
        // and the divisor stays above zero.
        if (std::fmod(t - lead, std::max(period, layer.emphasisEvery)) < active) return true;
    }
    return false;
}

// Builds the text by which snapshot recognises an unchanged scene. A layer or background property
// absent from it does not by itself cause a rebuild while the scene is settled.
std::string ShowGraphicsStore::frameKey(const std::string& setID, const ShowSetGraphics& set, const std::vector<ShowGraphic>& layers,
                                        const std::vector<ShowContainer>& boxes, Size canvas, const Rect& content,
                                        bool preview) {
    const auto& b = set.background;
    std::string key = setID + "|" + whole(canvas.width) + "x" + whole(canvas.height) + "|" + whole(content.minX()) + "x" +
                      whole(content.minY()) + "x" + whole(content.width) + "x" + whole(content.height) + "|" +
                      std::string(rawValue(b.kind)) + "|" + b.assetID + "|" + b.colorHex + "|" + NumberText::shortest(b.opacity) +
                      "|" + std::string(rawValue(b.fit)) + "|";
    // Container positions count to the thousandth of the content, so smaller shifts do not alter
    // the key.
    for (const auto& box : boxes)
        key += box.id + whole(box.x * 1000) + "," + whole(box.y * 1000) + "," + whole(box.w * 1000) + "," + whole(box.h * 1000);
    key += "|";
    for (const auto& l : layers) {
        // The control characters keep free text such as the title from running into the
        // neighbouring fields, and the last one closes the layer.
        key += l.id + "\x1F" + l.boxID + (l.visible ? "true" : "false") + NumberText::shortest(l.norm.x) + "," +
               NumberText::shortest(l.norm.y) + "," + NumberText::shortest(l.norm.width) + "," + NumberText::shortest(l.norm.height) +
               "\x1F" + l.title + "\x1F" + NumberText::shortest(l.fontSize) + std::string(rawValue(l.flow)) +
               NumberText::shortest(l.flowSpeed) + l.assetID + NumberText::shortest(l.opacity) + NumberText::shortest(l.rotation) + "\x1E";
    }
    key += std::string("|") + (overlaysHidden_ ? "true" : "false") + "|" + (preview ? "true" : "false");
    // A picture layer whose animation finished decoding draws differently from then on.
    int decoded = 0;
    // Only the count is needed: when one of two animations finishes decoding, it goes from 0 to 1
    // and the key no longer matches the remembered frame. Videos, keyed pictures and flowing
    // layers are left out of the count.
    for (const auto& l : layers) {
        if (l.kind != ShowGraphicKind::image || l.assetID.empty() || isVideoName(l.assetID) || l.key != ShowKeyMode::none ||
            l.flow != ShowTextFlow::none)
            continue;
        auto file = fileURL(l.assetID);
        if (file && ShowAnimatedImage::cached(*file)) ++decoded;
    }
    key += "|" + std::to_string(decoded);
    return key;
}

// A slow sine zoom that never goes below 1, so the crop never reaches outside the picture. At full
// intensity the usual preset runs between 1 and 1.04 over 50 seconds, starting at 1.02 and peaking
// at 12.5; starCruise reaches 1.06 over 90.
double ShowGraphicsStore::kenBurns(const ShowBackground& background, double time, bool reducedMotion) {
    if (reducedMotion) return 1;
    double i = background.intensity;
    // The negated test also sends NaN to a zoom of 1.
    if (!(i > 0.01)) return 1;
    i = std::min(i, 1.0);
    bool cruise = background.motion == ShowMotionPreset::starCruise;
    double amplitude = cruise ? 0.06 : 0.04, period = cruise ? 90 : 50;
    return 1 + i * amplitude * (0.5 + 0.5 * std::sin(2 * 3.14159265358979323846 * time / period));
}

// Keeps one picture, replaced whenever the key changes. Solid and gradient keys hold no time, so
// those are painted once and reused.
QImage ShowGraphicsStore::motionFrame(const ShowBackground& b, Size canvas, double time) {
    auto W = static_cast<long long>(std::llround(canvas.width)), H = static_cast<long long>(std::llround(canvas.height));
    auto size = std::to_string(W) + "x" + std::to_string(H);
    // For the remaining kinds the time enters in eighths of a second: times from 2.0 up to 2.125
    // share step 16 and one picture. Intensity counts in steps of a twentieth.
    std::string key = b.kind == ShowBackgroundKind::solid      ? "solid|" + b.colorHex + "|" + size
                      : b.kind == ShowBackgroundKind::gradient ? "gradient|" + b.colorHex + "|" + b.color2Hex + "|" + size
                                                               : "motion|" + std::string(rawValue(b.motion)) + "|" + b.colorHex + "|" +
                                                                     whole(b.intensity * 20) + "|" + size + "|" + whole(time * 8);
    if (key == motionKey_ && !motionCache_.isNull()) return motionCache_;
    Size drawn {static_cast<double>(W < 3 ? 2 : W), static_cast<double>(H < 3 ? 2 : H)};
    motionCache_ = ambiance ? ambiance(b, drawn, time) : plainAmbiance(b, drawn);
    motionKey_ = key;
    motionAt_ = time;
    return motionCache_;
}

// Sets the parts of the background that change with time. It runs both on a new frame and on a
// copy of the remembered one, so an early return leaves that copy's earlier picture in place.
void ShowGraphicsStore::moveBackground(ShowGfxFrame& frame, const ShowSetGraphics& set, const Rect& content, bool preview, double time) {
    const auto& b = set.background;
    double zoom = 1;
    if (b.kind == ShowBackgroundKind::image) {
        if (auto animation = backgroundAnimation(b)) {
            // The moving picture goes into the video slot, while the poster supplies the size for
            // the crop.
            frame.backgroundVideo = animation->frame(time);
            frame.backgroundImage = animation->poster();
        }
        if (frame.backgroundImage.isNull()) return;
        frame.backgroundSize = {static_cast<double>(frame.backgroundImage.width()), static_cast<double>(frame.backgroundImage.height())};
        zoom = preview ? 1 : kenBurns(b, time, reducedMotion_);
    } else if (b.kind == ShowBackgroundKind::loopVideo) {
        auto video = loop_->lastBuffer();
        // With no decoded picture available the frame is left as it was.
        if (!video) return;
        frame.backgroundVideo = *video;
        frame.backgroundSize = {static_cast<double>(video->width()), static_cast<double>(video->height())};
    } else {
        return;
    }
    Rect window = fillLook(frame.backgroundSize, content, b.fit);
    bool sized = frame.backgroundSize.width > 1 && frame.backgroundSize.height > 1 && content.width > 1 && content.height > 1;
    // Shrinks the window about its own centre, which enlarges what is seen. A zoom of 1.04 on the
    // full picture gives sides of about 0.962 starting at about 0.019. Zooms up to 1.001 are
    // ignored.
    if (zoom > 1.001 && sized) {
        double w = window.width / zoom, h = window.height / zoom;
        window = {window.midX() - w / 2, window.midY() - h / 2, w, h};
    }
    frame.backgroundCrop = window;
}

// Fills the background of a new frame by kind. Pictures and loops go on to moveBackground for size
// and crop; painted and motion backgrounds take the canvas as their size.
void ShowGraphicsStore::placeBackground(ShowGfxFrame& frame, const ShowSetGraphics& set, const std::optional<QImage>& backdrop,
                                        Size canvas, const Rect& content, bool preview, double time) {
    const auto& b = set.background;
    switch (b.kind) {
    case ShowBackgroundKind::image: {
        if (!backdrop && backgroundAnimation(b)) {
            moveBackground(frame, set, content, preview, time);
            break;
        }
        QImage picture = backdrop ? *backdrop : stillImage(b.assetID);
        // A picture that cannot be had is replaced by the ambiance, so the stage is not left
        // empty.
        if (picture.isNull()) {
            frame.backgroundImage = motionFrame(b, canvas, time);
            frame.backgroundSize = canvas;
            break;
        }
        frame.backgroundImage = picture;
        moveBackground(frame, set, content, preview, time);
        break;
    }
    case ShowBackgroundKind::loopVideo: moveBackground(frame, set, content, preview, time); break;
    case ShowBackgroundKind::motion:
        frame.backgroundMotion = motionDraw(b);
        frame.backgroundSize = canvas;
        break;
    case ShowBackgroundKind::solid:
    case ShowBackgroundKind::gradient:
        frame.backgroundImage = motionFrame(b, canvas, time);
        frame.backgroundSize = canvas;
        break;
    case ShowBackgroundKind::none: break;
    }
}

// A scene layer's place on a stage of another shape: its box keeps the shape and the size it
// has on the main stage, scaled as its text is, so a band stays a band and covers nothing it
// does not cover there. Along each side it keeps its distance to the edge it lies nearer to, in
// the same proportion, and a box across the middle keeps its centre.
Rect ShowGraphicsStore::stagedNorm(const Rect& norm, Size canvas) const {
    // The factor k turns a fraction of the main stage into a fraction of this one. From 1920 to
    // 960 at scale 1, k is 2: a box at 0.1 with length 0.2 moves to 0.2 with length 0.4, and one
    // at 0.7 keeps its doubled right gap of 0.2 and so starts at 0.4. A box at 0.4 crosses the
    // middle, keeps its centre at 0.5 and starts at 0.3.
    const auto along = [&](double at, double length, double from, double to) {
        const double k = from * stageScale_ / std::max(to, 1.0);
        const double staged = std::min(length * k, 1.0);
        if (at + length <= 0.5) return std::pair {std::max(at * k, 0.0), staged};
        if (at >= 0.5) return std::pair {std::clamp(1 - (1 - at - length) * k - staged, 0.0, 1 - staged), staged};
        return std::pair {std::clamp(at + length / 2 - staged / 2, 0.0, 1 - staged), staged};
    };
    const auto [x, width] = along(norm.x, norm.width, mainStage_.width, canvas.width);
    const auto [y, height] = along(norm.y, norm.height, mainStage_.height, canvas.height);
    return {x, y, width, height};
}

// Gathers the layers, then takes one of three paths: the remembered frame as it is, the remembered
// frame with only its ticking parts refreshed, or a full build. Preview and program keep separate
// keys and frames. A full build also advances layer state, so the order of its steps matters.
ShowGfxFrame ShowGraphicsStore::snapshot(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                         const Rect& content, bool preview) {
    auto pack = graphics(setID);
    auto backdrop = applyPackageBackdrop(pack, setID);
    if (!preview) noteLiveBackground(pack, backdrop.has_value());
    // Other stages are measured against this size in stagedNorm, so only the program on channel 0
    // may set it.
    if (!preview && snapChannel_ == 0) mainStage_ = canvas;
    std::vector<ShowGraphic> layers = pack.overlays;
    if (std::abs(stageScale_ - 1) > 1e-3)
        for (ShowGraphic& layer : layers) {
            ShowTextFitting::scaleFonts(layer, stageScale_);
            layer.textLook = layer.textLook.scaled(stageScale_);
            // Layers inside a container already follow it, and pictures keep their own placement,
            // so neither is moved here.
            if (layer.boxID.empty() && layer.kind != ShowGraphicKind::image) layer.norm = stagedNorm(layer.norm, canvas);
        }
    // Nameplates and canvas layers join after the scaling above, so they are not scaled by it.
    if (nameplateLayers) {
        auto plates = nameplateLayers(boxes, content, setID);
        layers.insert(layers.end(), plates.begin(), plates.end());
    }
    if (canvasLayers) {
        auto extra = canvasLayers->layers(Size {content.width, content.height});
        layers.insert(layers.end(), extra.begin(), extra.end());
    }
    // One reading of the clock serves the layers and background of this frame, so they agree on
    // the moment.
    double t = now();
    bool live = frameIsLive(pack, layers, preview, t);
    bool moving = frameInMotion(layers, preview, t);
    auto key = frameKey(setID, pack, layers, boxes, canvas, content, preview);
    auto& lastKey = preview ? lastPreviewKey_ : lastSnapKey_;
    auto& last = preview ? lastPreview_ : lastSnap_;
    // A matching key is not enough: a frame left unsettled by an entering, leaving or waiting
    // layer has to be built again.
    if (key == lastKey && last && !unsettledSnaps_.count(preview)) {
        ShowSetGraphics shown = pack;
        shown.overlays = layers;
        if (!live) {
            // Settled and nothing ticks: the same picture until an edit says otherwise.
            auto still = *last;
            still.changesUntold = false;
            return still;
        }
        if (!moving && !overlayFading(shown, t) && !cycleIDsChanged(shown, *last, t)) {
            // Only what ticks changes: the background's newest picture, clocks and tickers.
            auto frame = *last;
            moveBackground(frame, pack, content, preview, t);
            ShowSetGraphics ticking = pack;
            ticking.overlays = layers;
            applyMarqueeLooks(frame.overlays, ticking, t);
            refreshTickingOverlays(frame.overlays, ticking, boxes, content, preview, t);
            frame.changesUntold = true;
            lastKey = key;
            last = frame;
            return frame;
        }
    }

    ShowGfxFrame frame;
    frame.backgroundFit = pack.background.fit;
    bool stinging = t < stingUntil_ || pendingEnter_.has_value();
    bool anyVisible = std::any_of(layers.begin(), layers.end(), [](const ShowGraphic& l) { return l.visible; });
    // Nothing to show, so an empty frame is returned without being remembered. The program goes on
    // while lastDrawn_ holds layers, because those may still have an exit to play.
    if (pack.background.kind == ShowBackgroundKind::none && !anyVisible && !stinging && !jingleOn_ &&
        (preview || (leaving_.empty() && lastDrawn_.empty())))
        return frame;
    placeBackground(frame, pack, backdrop, canvas, content, preview, t);
    // A motion background carries its opacity in its own draw parameters, so applying it here too
    // would fade it twice.
    if (!frame.backgroundMotion) frame.backgroundOpacity = std::clamp(std::isfinite(pack.background.opacity) ? pack.background.opacity : 1.0, 0.0, 1.0);
    const auto& b = pack.background;
    if (b.brandStyle != ShowBrandStyle::none && !b.brandAssetID.empty() && b.kind != ShowBackgroundKind::none) {
        auto logo = brandImage(b, canvas);
        if (!logo.isNull()) {
            frame.brand = logo;
            frame.brandOpacity = std::clamp(std::isfinite(b.brandOpacity) ? b.brandOpacity : 0.0, 0.0, 1.0);
        }
    }

    std::vector<ShowGraphic> shown;
    // With overlays hidden the list stays empty, so on the program the layers drawn last time play
    // their exits as if each had been removed.
    if (!overlaysHidden_)
        for (const auto& l : layers)
            if (l.visible) shown.push_back(l);
    // Stable, so layers with equal z keep their list order and do not swap between frames.
    std::stable_sort(shown.begin(), shown.end(), [](const ShowGraphic& a, const ShowGraphic& c) { return a.z < c.z; });
    auto isShown = [&](const std::string& id) {
        return std::any_of(shown.begin(), shown.end(), [&](const ShowGraphic& l) { return l.id == id; });
    };
    // The preview times its layers by rehearsals; it leaves the program's layer clocks alone.
    if (!preview) {
        // Forgetting the start time of a layer no longer shown lets it play its entrance again
        // when it returns.
        for (auto it = fadeStarted_.begin(); it != fadeStarted_.end();)
            it = isShown(it->first) ? std::next(it) : fadeStarted_.erase(it);
    }
    bool unsettled = false;
    layersWaiting_ = false;
    std::map<std::string, Drawn> drawnNow;
    for (const auto& layer : shown) {
        auto box = overlayBox(layer, boxes, content);
        if (!box) continue;
        std::string name;
        if (auto c = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& x) { return x.id == layer.boxID; }); c != boxes.end())
            name = c->title;
        if (aheadOn(preview, false) && !lastDrawn_.count(layer.id) && (!fadeStarted_.count(layer.id) || holding_.count(layer.id))) {
            // A layer about to enter waits, its clock unstarted, until the worker has drawn it
            // as its first frame shows it.
            const double first = layer.animation == ShowGraphicMotion::none ? 1 : std::min(1.0, (1.0 / 30) / std::max(layer.motionSeconds, 0.05));
            // The flag is cleared for this trial draw so that it tells about this layer alone,
            // then joined with the earlier answer. The draws themselves are dropped; the call is
            // made to get the picture prepared.
            const bool before = std::exchange(layersWaiting_, false);
            (void)overlayDraws(layer, *box, name, first, t, preview, false);
            const bool waits = layersWaiting_ || !latestRaster_.count(latestKey(layer.id));
            layersWaiting_ = before || layersWaiting_;
            if (waits) {
                holding_.insert(layer.id);
                // Dropping the start time makes the entrance begin when the picture is ready, so
                // no part of it is lost to the wait.
                fadeStarted_.erase(layer.id);
                unsettled = true;
                continue;
            }
            holding_.erase(layer.id);
        }
        auto state = preview ? rehearsal(layer, t) : motionState(layer, t);
        // A layer about to enter (progress 0 on its first frame) keeps the frame unsettled too,
        // or the remembered frame would hide it until something else changed.
        if (state.progress < 0.999 && layer.animation != ShowGraphicMotion::none) unsettled = true;
        if (state.waiting) {
            // A waiting layer at zero progress draws nothing yet but keeps the frame unsettled, so
            // the next snapshot looks at it again.
            unsettled = true;
            if (state.progress <= 0.001) continue;
        } else if (state.progress <= 0.001) {
            continue;
        }
        if (layer.emphasis != ShowEmphasis::none && emphasisPhase(layer, t, preview)) unsettled = true;
        auto draws = overlayDraws(layer, *box, name, state.progress, t, preview, state.exiting);
        if (draws.empty()) continue;
        for (auto& draw : draws) frame.overlays.push_back(std::move(draw));
        // Keeps the layer with its resolved box, since an exit has to be drawn after the layer or
        // its container may be gone from the set.
        if (!preview) drawnNow[layer.id] = {layer, *box, name};
    }
    if (!preview) {
        // Starts an exit for a layer drawn last time and no longer shown. One that is still shown
        // but drew nothing now, for example while held, is not treated as leaving.
        for (const auto& [id, drawn] : lastDrawn_) {
            if (drawnNow.count(id) || isShown(id) || leaving_.count(id)) continue;
            if (drawn.graphic.exitMotion() == ShowGraphicMotion::none) continue;
            leaving_[id] = {drawn.graphic, drawn.box, drawn.name, t};
        }
        // A layer shown again drops its exit, otherwise it would be drawn twice.
        for (auto it = leaving_.begin(); it != leaving_.end();) it = isShown(it->first) ? leaving_.erase(it) : std::next(it);
        // Sorted through pointers because the map is ordered by id, not z. Erasing one map entry
        // leaves pointers to the others valid, so finished exits can be removed inside the loop.
        std::vector<std::pair<std::string, Leaving*>> order;
        for (auto& [id, entry] : leaving_) order.push_back({id, &entry});
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& c) { return a.second->graphic.z < c.second->graphic.z; });
        for (auto& [id, entry] : order) {
            // Exits run the progress backwards from 1 to 0: with a motion of 0.5 seconds, 0.2
            // seconds in gives 0.6.
            double progress = 1 - (t - entry->start) / std::max(entry->graphic.motionSeconds, 0.05);
            if (progress <= 0.001) {
                leaving_.erase(id);
                continue;
            }
            unsettled = true;
            for (auto& draw : overlayDraws(entry->graphic, entry->box, entry->name, progress, t, false, true))
                frame.overlays.push_back(std::move(draw));
        }
        // Replaced only after the comparison above, which needs the previous frame's layers.
        lastDrawn_ = std::move(drawnNow);
        pruneOverlayPlayers();
    }
    // Remembered separately for preview and program, so an entrance in one does not force rebuilds
    // of the other.
    if (unsettled || layersWaiting_)
        unsettledSnaps_.insert(preview);
    else
        unsettledSnaps_.erase(preview);
    if (now() < stingUntil_)
        if (auto picture = sting_->lastBuffer()) frame.stinger = *picture;
    if (jingleOn_)
        if (auto picture = jinglePlayer_->lastBuffer()) frame.jingle = *picture;
    // A layer on its own clock, one still entering, leaving or waiting for its picture changes
    // the next frame by itself; a settled still scene changes only by an edit, which is told.
    frame.changesUntold = live || unsettled || layersWaiting_;
    lastKey = key;
    last = frame;
    return frame;
}

} // namespace korvessa
