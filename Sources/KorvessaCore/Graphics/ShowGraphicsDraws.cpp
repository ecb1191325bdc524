// One layer at one moment turned into its draws: the cached layer picture, ticker scrolling,
// rotation, frosted glass, emphasis, live video and animated pictures, ring and glow.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"

namespace korvessa {
namespace {

constexpr double pi = 3.14159265358979323846;

bool isTicker(const ShowGraphic& l) { return l.flow != ShowTextFlow::none || l.widget == ShowWidgetKind::ticker; }

double turn(const ShowGraphic& l) { return std::isfinite(l.rotation) ? std::fmod(std::abs(l.rotation), 360.0) : 0; }
bool rotates(const ShowGraphic& l) { return turn(l) > 0.4; }

long long roundHalfAway(double x) { return static_cast<long long>(std::llround(x)); }

// The axis-aligned box of a rectangle turned about its centre.
Rect aabb(const Rect& r, double degrees) {
    double a = degrees * pi / 180, c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
    double w = r.width * c + r.height * s, h = r.width * s + r.height * c;
    return {r.midX() - w / 2, r.midY() - h / 2, w, h};
}

// The colour a layer's glow takes: a text's box colour when it has a box, else its text colour;
// a picture's border colour when it has a border, else white; a widget's bar colour.
std::string accentHex(const ShowGraphic& l) {
    switch (l.kind) {
    case ShowGraphicKind::text: return l.textLook.box != ShowTextBox::none ? l.textLook.boxHex : l.colorHex;
    case ShowGraphicKind::image: return l.border > 0.01 ? l.borderHex : "FFFFFF";
    default: return l.barHex;
    }
}

Rect scaled(const Rect& r, double f) {
    double w = r.width * f, h = r.height * f;
    return {r.midX() - w / 2, r.midY() - h / 2, w, h};
}

// The window of a ticker picture at a time: how far it has scrolled.
void marquee(ShowOverlayDraw& draw, const ShowGraphic& layer, double boxWidth, double time) {
    double W = draw.image.isNull() ? 0 : draw.image.width();
    double overflow = W - static_cast<double>(roundHalfAway(boxWidth));
    draw.travel = std::max(overflow, 1.0);
    double s = layer.flowSpeed <= 8 ? time * 8 : time * layer.flowSpeed;
    double P, offset, window;
    if (W > 2) {
        P = std::min(draw.travel, W - 1);
        offset = std::fmod(s, P);
        window = W - P;
    } else {
        W = 2;
        P = 1;
        offset = s - std::floor(s);
        window = 1;
    }
    if (layer.flow == ShowTextFlow::rtl) offset = P - offset;
    draw.look = {offset / W, 0, window / W, 1};
}

std::string countdownLineNow(const ShowGraphic& layer, double elapsed) {
    ShowCountdown settings;
    if (layer.countdown) {
        settings = *layer.countdown;
    } else {
        settings.seconds = 60;
        settings.rest = 3;
    }
    double e = std::max(0.0, elapsed), length = std::max(1.0, settings.seconds);
    if (settings.run == ShowCountdownRun::continuous) {
        double left = std::max(0.0, length - e);
        if (left == 0 && settings.hideAtZero) return "-";
        return settings.line(left);
    }
    double position = std::fmod(e, length + std::max(0.0, settings.rest));
    if (position >= length) return "-";
    return settings.line(length - position);
}

} // namespace

std::int64_t ShowGraphicsStore::tickStamp(const ShowGraphic& layer) {
    if (layer.kind != ShowGraphicKind::widget) return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    switch (layer.widget) {
    case ShowWidgetKind::clock: return seconds / 60;
    case ShowWidgetKind::date: {
        std::time_t now = std::time(nullptr);
        std::tm local {};
        if (!localtime_r(&now, &local)) return 0;
        return static_cast<std::int64_t>(local.tm_year) * 400 + local.tm_yday;
    }
    case ShowWidgetKind::dateTime:
    case ShowWidgetKind::countdown: return seconds;
    default: return 0;
    }
}

std::string ShowGraphicsStore::rasterStamp(const ShowGraphic& l, const std::string& name, Size size, double progress, bool exiting,
                                           double time, std::optional<double> emphasis) {
    auto n = [](double v) { return NumberText::shortest(std::isfinite(v) ? v : 0); };
    auto i = [](double v) { return std::to_string(static_cast<long long>(std::isfinite(v) ? v : 0)); };
    std::string s = l.id + "|mq3|" + std::string(rawValue(l.kind)) + "|" + l.title + "|" + l.subtitle + "|" + l.url + "|" + name +
                    "|" + i(size.width) + "x" + i(size.height) + "|" + i(progress * 60) + (exiting ? "x" : "e") + "|" + l.fontName +
                    "|" + n(l.fontSize) + "|" + std::string(rawValue(l.align)) + "|" + std::string(rawValue(l.flow)) + "|" +
                    std::string(rawValue(l.overlayFit)) + "|" + n(l.opacity) + "|" + i(l.rotation) + "|" + l.colorHex + "|" +
                    l.barHex + "|";
    for (std::size_t k = 0; k < l.spans.size(); ++k) {
        if (k) s += ",";
        s += l.spans[k].text + "/" + l.spans[k].fontName + "/" + n(l.spans[k].fontSize) + "/" + l.spans[k].colorHex;
    }
    bool countdown = l.kind == ShowGraphicKind::widget && l.widget == ShowWidgetKind::countdown;
    s += "|" + ((l.kind == ShowGraphicKind::text || countdown) ? l.textLook.stamp() : std::string()) + "|" + l.imageStamp() + "|" +
         std::to_string(tickStamp(l)) + "|";
    if (countdown) s += countdownLineNow(l, countdownElapsed(l, time, false));
    s += "|" + (l.countdown ? l.countdown->stamp() : std::string());
    // The sheen sweeps across the picture itself.
    if (l.emphasis == ShowEmphasis::sheen && emphasis) s += "|sh" + i(*emphasis * 30);
    s += "|" + std::string(rawValue(l.animation)) + std::string(rawValue(l.exitMotion()));
    return s;
}

std::shared_ptr<ShowAnimatedImage> ShowGraphicsStore::gpuAnimation(const ShowGraphic& layer) {
    if (layer.kind != ShowGraphicKind::image || layer.isVideo() || layer.flow != ShowTextFlow::none || layer.key != ShowKeyMode::none)
        return nullptr;
    auto file = fileURL(layer.assetID);
    if (!file) return nullptr;
    return ShowAnimatedImage::cached(*file);
}

ShowOverlayDraw ShowGraphicsStore::placedDraw(const RasterEntry& entry, const Rect& box) {
    ShowOverlayDraw draw = entry.draw;
    const Rect& from = entry.box;
    if (from == box) return draw;
    // The picture depends on the box's size only: a layer moved since goes with its box.
    const double sx = from.width > 0 ? box.width / from.width : 1, sy = from.height > 0 ? box.height / from.height : 1;
    const auto place = [&](Rect& r) { r = {box.x + (r.x - from.x) * sx, box.y + (r.y - from.y) * sy, r.width * sx, r.height * sy}; };
    place(draw.rect);
    if (draw.turnRect) place(*draw.turnRect);
    if (draw.picture) place(*draw.picture);
    return draw;
}

std::optional<ShowOverlayDraw> ShowGraphicsStore::overlayDraw(const ShowGraphic& layer, const Rect& box, const std::string& name,
                                                              double progress, double time, bool preview, bool still, bool exiting) {
    if (!rasterizer) return std::nullopt;
    double alpha = std::clamp(std::isfinite(layer.opacity) ? layer.opacity : 1.0, 0.0, 1.0);
    if (alpha <= 0.02) return std::nullopt;
    double elapsed = countdownElapsed(layer, time, !still);
    std::optional<double> phase;
    if (!still && progress >= 0.999 && !exiting) phase = emphasisPhase(layer, time, preview);

    // A picture layer's animation starts decoding here; once decoded the compositor plays it.
    // Keyed or scrolling ones are drawn into the layer picture, one picture per frame index.
    std::string suffix;
    std::shared_ptr<ShowAnimatedImage> animation;
    QImage animationFrame;
    bool animatedFile = false;
    if (layer.kind == ShowGraphicKind::image && !layer.isVideo())
        if (auto file = fileURL(layer.assetID); file && isAnimated(layer)) {
            animatedFile = true;
            auto decoded = ShowAnimatedImage::load(*file);
            animation = gpuAnimation(layer);
            if (animation) {
                suffix = "|g";
            } else if (decoded && !decoded->buffers().empty()) {
                animationFrame = decoded->image(time);
                if (!animationFrame.isNull()) suffix = "|f" + std::to_string(decoded->index(time));
            }
        }

    auto stamp = rasterStamp(layer, name, {box.width, box.height}, progress, exiting, time, phase) + suffix;
    auto key = layer.id + "|" + std::to_string(static_cast<long long>(box.width)) + "x" + std::to_string(static_cast<long long>(box.height));
    ShowOverlayDraw draw;
    ShowLayerDrawRequest request;
    request.layer = &layer;
    request.box = box;
    request.boxName = name;
    request.progress = progress;
    request.time = time;
    request.countdownElapsed = elapsed;
    request.emphasisPhase = phase;
    request.preview = preview;
    request.still = still;
    request.exiting = exiting;
    request.picture = animationFrame;
    // The program's newest picture of the layer, its stand-in while a newer one is drawn ahead.
    // Previews and stills are drawn at their own sizes: never stand-ins for the program.
    const auto latest = [&] {
        if (!preview && !still) latestRaster_[latestKey(layer.id)] = key;
    };
    auto remember = [&](const std::string& entryStamp, const ShowOverlayDraw& drawn, const Rect& drawnBox) {
        if (overlayCache_.size() > overlayCacheLimit_ && !overlayCache_.contains(key)) overlayCache_.erase(overlayCache_.begin());
        overlayCache_[key] = {entryStamp, drawn, drawnBox};
        latest();
    };
    if (auto hit = overlayCache_.find(key); hit != overlayCache_.end() && hit->second.stamp == stamp) {
        // Also a picture a preview drew: the same stamp is the same picture.
        draw = placedDraw(hit->second, box);
        latest();
    } else if (aheadOn(preview, still)) {
        // Drawn on the worker; meanwhile the layer's newest picture stands in.
        rasterAhead_->want(key, stamp, [rasterize = rasterizer, copy = layer, request]() mutable {
            request.layer = &copy;
            return AheadRaster {rasterize(request), request.box};
        });
        if (auto done = rasterAhead_->done(key); done && (hit == overlayCache_.end() || hit->second.stamp != done->stamp)) {
            if (!done->result.draw) return std::nullopt;
            remember(done->stamp, *done->result.draw, done->result.box);
            if (done->stamp != stamp) layersWaiting_ = true;
        } else {
            layersWaiting_ = true;
        }
        auto latest = latestRaster_.find(latestKey(layer.id));
        auto shown = latest == latestRaster_.end() ? overlayCache_.end() : overlayCache_.find(latest->second);
        if (shown == overlayCache_.end()) return std::nullopt;
        draw = placedDraw(shown->second, box);
    } else {
        auto drawn = rasterizer(request);
        if (!drawn) return std::nullopt;
        draw = std::move(*drawn);
        remember(stamp, draw, box);
    }
    // The rasteriser's alpha is the animation pose's fade; entering and leaving layers (their
    // live frames and frosted backdrops too) fade with it.
    const double fade = alpha * std::clamp(std::isfinite(draw.alpha) ? draw.alpha : 1.0, 0.0, 1.0);
    if (fade <= 0.02) return std::nullopt;
    draw.key = layer.id;
    draw.rect = box.width > 0 && draw.rect.width <= 0 ? box : draw.rect;
    draw.alpha = fade;
    draw.blend = layer.blend;
    draw.fit = layer.overlayFit;

    // Emphasis that moves the picture.
    if (phase) {
        double p = *phase;
        if (layer.emphasis == ShowEmphasis::pulse) draw.rect = scaled(draw.rect, 1 + 0.035 * std::sin(pi * p));
        if (layer.emphasis == ShowEmphasis::breathe) draw.rect = scaled(draw.rect, 1 + 0.025 * (0.5 - 0.5 * std::cos(1.26 * p)));
        if (layer.emphasis == ShowEmphasis::floating) draw.rect.y += std::sin(1.6 * p) * std::clamp(box.height * 0.04, 2.0, 8.0);
    }
    if (isTicker(layer)) {
        marquee(draw, layer, box.width, time);
    } else if (rotates(layer)) {
        if (!turnPicture || (!still && (layer.isVideo() || animatedFile))) {
            // The compositor turns the picture (and a live frame) into the unturned rectangle,
            // so moving pictures are not turned on the processor every frame.
            draw.degrees = layer.rotation;
            draw.turnRect = draw.rect;
            draw.rect = aabb(draw.rect, layer.rotation);
        } else {
            draw.degrees = 0;
            draw.turnRect.reset();
            if (QImage turned = turnedPicture(layer.id, draw.image, layer.rotation); !turned.isNull()) {
                draw.image = std::move(turned);
                draw.rect = aabb(draw.rect, layer.rotation);
            }
        }
    } else {
        draw.degrees = 0;
        draw.turnRect.reset();
    }
    bool glassy = (layer.kind == ShowGraphicKind::text || (layer.kind == ShowGraphicKind::widget && layer.widget == ShowWidgetKind::countdown)) &&
                  layer.textLook.box == ShowTextBox::glass && !isTicker(layer) && !rotates(layer);
    if (glassy) {
        double s = box.width <= 1 ? draw.rect.width : draw.rect.width / box.width;
        const auto& look = layer.textLook;
        draw.frostRadius = std::clamp(look.blur, 2.0, 80.0);
        draw.frostInset = (look.boxShadow > 0.01 ? std::min(look.boxShadow, 1.0) * 18 + 4 : 0) * s;
        draw.frostCorner = std::max(look.corner, 0.0) * s;
    }
    if (!still) {
        if (layer.isVideo()) {
            if (auto frame = videoFrame(layer)) draw.video = *frame;
        } else if (animation) {
            draw.video = animation->frame(time);
            if (draw.image.isNull()) draw.image = animation->poster();
        }
    }
    return draw;
}

std::vector<ShowOverlayDraw> ShowGraphicsStore::overlayDraws(const ShowGraphic& layer, const Rect& box, const std::string& name,
                                                             double progress, double time, bool preview, bool exiting) {
    auto main = overlayDraw(layer, box, name, progress, time, preview, false, exiting);
    if (!main) return {};
    std::vector<ShowOverlayDraw> draws;
    if ((layer.isVideo() || gpuAnimation(layer)) && !rotates(layer))
        draws = videoDraws(layer, std::move(*main), box);
    else
        draws.push_back(std::move(*main));
    if (progress >= 0.999 && !exiting && (layer.emphasis == ShowEmphasis::ring || layer.emphasis == ShowEmphasis::glow))
        if (auto phase = emphasisPhase(layer, time, preview)) {
            auto extra = layer.emphasis == ShowEmphasis::ring ? ringDraw(layer, draws.back().rect, *phase) : glowDraw(layer, draws.back(), *phase);
            if (extra) draws.insert(draws.begin(), std::move(*extra));
        }
    return draws;
}

QImage ShowGraphicsStore::turnedPicture(const std::string& id, const QImage& source, double degrees) {
    if (source.isNull()) return {};
    if (auto it = turnedCache_.find(id);
        it != turnedCache_.end() && it->second.source.cacheKey() == source.cacheKey() && it->second.degrees == degrees)
        return it->second.image;
    QImage turned = turnPicture(source, degrees);
    if (turned.isNull()) return {};
    if (turnedCache_.size() > 32 && !turnedCache_.contains(id)) turnedCache_.clear();
    turnedCache_[id] = {source, degrees, turned};
    return turned;
}

std::optional<ShowOverlayDraw> ShowGraphicsStore::ringDraw(const ShowGraphic& layer, const Rect& around, double phase) {
    if (!ringPicture) return std::nullopt;
    double m = std::min(around.width, around.height);
    Size size {std::floor(around.width + 0.44 * m), std::floor(around.height + 0.44 * m)};
    double corner = layer.kind == ShowGraphicKind::image ? layer.corner / 2 : 10;
    double inset = 0.22 * m;
    auto key = std::to_string(static_cast<long long>(size.width)) + "x" + std::to_string(static_cast<long long>(size.height)) + "|" +
               std::to_string(static_cast<long long>(corner)) + "|" + layer.borderHex;
    QImage picture;
    if (auto it = ringCache_.find(key); it != ringCache_.end()) {
        picture = it->second;
    } else {
        picture = ringPicture(size, inset, corner, layer.borderHex);
        if (picture.isNull()) return std::nullopt;
        if (ringCache_.size() > 24) ringCache_.clear();
        ringCache_[key] = picture;
    }
    ShowOverlayDraw draw;
    draw.key = layer.id + "#ring";
    draw.image = picture;
    double grow = inset * (1 + phase);
    draw.rect = {around.x - grow, around.y - grow, around.width + 2 * grow, around.height + 2 * grow};
    draw.alpha = std::clamp(0.85 * (1 - phase), 0.0, 1.0);
    return draw;
}

std::optional<ShowOverlayDraw> ShowGraphicsStore::glowDraw(const ShowGraphic& layer, const ShowOverlayDraw& source, double phase) {
    if (!glowPicture || source.video || source.image.width() < 5 || source.image.height() < 5) return std::nullopt;
    const std::string accent = accentHex(layer);
    auto key = layer.id + "|" + accent;
    Glow glow;
    if (auto it = glowCache_.find(key); it != glowCache_.end() && it->second.source.cacheKey() == source.image.cacheKey()) {
        glow = it->second;
    } else {
        int margin = std::max(6, static_cast<int>(roundHalfAway(0.22 * std::min(source.image.width(), source.image.height()))));
        auto picture = glowPicture(source.image, accent, margin);
        if (picture.isNull()) return std::nullopt;
        glow = {source.image, picture, margin};
        if (glowCache_.size() > 16) glowCache_.clear();
        glowCache_[key] = glow;
    }
    ShowOverlayDraw draw;
    draw.key = layer.id + "#glow";
    draw.image = glow.glow;
    double grow = glow.margin * source.rect.width / source.image.width();
    draw.rect = {source.rect.x - grow, source.rect.y - grow, source.rect.width + 2 * grow, source.rect.height + 2 * grow};
    draw.alpha = std::clamp(0.9 * std::sin(pi * phase), 0.0, 1.0);
    return draw;
}

std::vector<ShowOverlayDraw> ShowGraphicsStore::videoDraws(const ShowGraphic& layer, ShowOverlayDraw draw, const Rect& box) {
    // The frame clipped to the layer's mask over its crop.
    Rect crop = layer.crop;
    double x0 = std::max(0.0, crop.minX()), y0 = std::max(0.0, crop.minY());
    double x1 = std::min(1.0, crop.maxX()), y1 = std::min(1.0, crop.maxY());
    crop = (x1 - x0 <= 0.01 || y1 - y0 <= 0.01) ? Rect {0, 0, 1, 1} : Rect {x0, y0, x1 - x0, y1 - y0};
    draw.crop = crop;
    draw.mask = layer.mask;
    const auto radiusIn = [&](const Rect& outline) {
        const double shorter = std::min(outline.width, outline.height);
        return layer.mask == ShowImageMask::circle    ? shorter / 2
               : layer.mask == ShowImageMask::rounded ? std::clamp(layer.corner, 0.0, shorter / 2)
                                                      : 0.0;
    };

    // The frame's size, else the poster's: the chrome is laid out for it.
    QImage poster;
    if (layer.isVideo()) {
        if (auto file = fileURL(layer.assetID); file && posterSource) {
            if (posterAhead_ && !posters_.contains(file->string())) {
                // The first picture is decoded on the worker, then kept like any poster.
                posterAhead_->want(file->string(), "", [path = file->string()] {
                    return grabMovieFrame(path, 0.1, 1280, true).value_or(QImage());
                });
                if (auto done = posterAhead_->done(file->string()); done && !done->result.isNull())
                    posters_[file->string()] = done->result;
                else
                    layersWaiting_ = true;
            }
            if (!posterAhead_ || posters_.contains(file->string())) poster = posterSource(*file);
        }
    } else if (auto animation = gpuAnimation(layer)) {
        poster = animation->poster();
    }
    Size source {0, 0};
    if (draw.video)
        source = {static_cast<double>(draw.video.width()), static_cast<double>(draw.video.height())};
    else if (!poster.isNull())
        source = {static_cast<double>(poster.width()), static_cast<double>(poster.height())};
    if (!videoChrome || source.width <= 0 || source.height <= 0) {
        draw.picture = draw.rect;
        draw.radius = radiusIn(draw.rect);
        return {std::move(draw)};
    }

    const Size shown {crop.width * source.width, crop.height * source.height};
    const double fade = std::floor(draw.alpha * 20) / 20;
    const auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
    const std::string stamp = layer.assetID + "|" + std::string(rawValue(layer.overlayFit)) + "|" + std::string(rawValue(layer.mask)) +
                              "|" + std::to_string(layer.corner) + "|" + std::to_string(layer.border) + "|" + layer.borderHex + "|" +
                              std::to_string(layer.dropShadow) + "|" + whole(box.width) + "x" + whole(box.height) + "|" +
                              whole(shown.width) + "x" + whole(shown.height) + "|" + whole(draw.alpha * 20);
    auto& cached = videoChromes_[layer.id];
    if (cached.first != stamp && chromeAhead_) {
        // Drawn on the worker; the layer's last chrome stands in meanwhile.
        chromeAhead_->want(layer.id, stamp, [make = videoChrome, copy = layer, size = Size {box.width, box.height}, shown, fade] {
            return make(copy, size, shown, fade);
        });
        if (auto done = chromeAhead_->done(layer.id)) cached = {done->stamp, done->result};
        if (cached.first != stamp) layersWaiting_ = true;
    } else if (cached.first != stamp) {
        cached = {stamp, videoChrome(layer, {box.width, box.height}, shown, fade)};
    }
    const VideoChrome& chrome = cached.second;
    if (chrome.space.width <= 0 || chrome.space.height <= 0) {
        draw.picture = draw.rect;
        draw.radius = radiusIn(draw.rect);
        return {std::move(draw)};
    }

    // Layout rectangles (y down in the chrome's picture) onto the draw (y up).
    const double sx = draw.rect.width / std::max(box.width, 1.0), sy = draw.rect.height / std::max(box.height, 1.0);
    const double kx = sx * box.width / chrome.space.width, ky = sy * box.height / chrome.space.height;
    const Rect area = draw.rect;
    const auto mapped = [&](const Rect& r) {
        return Rect {area.minX() + kx * r.minX(), area.minY() + ky * (chrome.space.height - r.maxY()), kx * r.width, ky * r.height};
    };
    const Rect outline = mapped(chrome.outline);
    std::vector<ShowOverlayDraw> draws;
    const auto chromeDraw = [&](const QImage& picture, const char* suffix) {
        ShowOverlayDraw extra;
        extra.key = layer.id + suffix;
        extra.image = picture;
        extra.rect = area;
        return extra;
    };
    if (!chrome.under.isNull()) draws.push_back(chromeDraw(chrome.under, "#under"));
    draw.rect = outline;
    draw.look = {0, 0, 1, 1};
    draw.picture = mapped(chrome.drawn);
    draw.radius = sx * radiusIn(chrome.outline);
    if (!poster.isNull()) draw.image = poster;
    draws.push_back(std::move(draw));
    if (!chrome.over.isNull()) draws.push_back(chromeDraw(chrome.over, "#over"));
    return draws;
}

std::optional<PixelBuffer> ShowGraphicsStore::videoFrame(const ShowGraphic& layer) {
    auto file = fileURL(layer.assetID);
    if (!file) return std::nullopt;
    auto& player = overlayPlayers_[layer.assetID];
    if (!player) {
        player = std::make_unique<ShowLoopPlayer>(true, true);
        player->setKeepsAlpha(true);
        player->play(*file, true, true);
    }
    auto frame = player->lastBuffer();
    if (!frame || layer.key == ShowKeyMode::none || !keyFrame) return frame;
    // Keyed once per new frame or key change.
    auto stamp = std::string(rawValue(layer.key)) + "|" + std::to_string(static_cast<long long>(layer.keyStrength * 50));
    Keyed& last = keyedFrames_[layer.id];
    bool busy;
    {
        std::lock_guard guard(last.keying->lock);
        if (last.keying->ready) last.shown = std::move(*std::exchange(last.keying->ready, std::nullopt));
        busy = last.keying->busy;
    }
    const void* pixels = frame->plane(0).data();
    const std::int64_t time = frame->presentationTime().value;
    if (last.shown.keyed && last.shown.pixels == pixels && last.shown.time == time && last.shown.stamp == stamp)
        return last.shown.keyed;
    // Drawing ahead, every frame is keyed on the worker and nothing shows until the first is;
    // else the first frame and a new key are keyed at once. Nothing unkeyed is ever shown.
    const bool ahead = drawsLayersAhead();
    if (!ahead && !busy && (!last.shown.keyed || last.shown.stamp != stamp)) {
        auto keyed = keyFrame(*frame, layer.key, layer.keyStrength);
        if (!keyed) return frame;
        last.shown = {pixels, time, stamp, keyed};
        return keyed;
    }
    if (!busy) {
        // Later frames are keyed off the main thread; the last keyed one stays until then.
        {
            std::lock_guard guard(last.keying->lock);
            last.keying->busy = true;
        }
        if (!keyQueue_) keyQueue_ = std::make_unique<DispatchQueue>("korvessa.graphics.key", QoS::userInitiated);
        keyQueue_->async([keying = last.keying, key = keyFrame, source = *frame, mode = layer.key,
                          strength = layer.keyStrength, pixels, time, stamp] {
            PixelBuffer keyed = key(source, mode, strength);
            std::lock_guard guard(keying->lock);
            keying->busy = false;
            if (keyed) keying->ready = KeyedFrame {pixels, time, stamp, std::move(keyed)};
        });
    }
    // The frame is drawn again once the newer keyed frame is in.
    if (ahead) layersWaiting_ = true;
    if (!last.shown.keyed) return std::nullopt;
    return last.shown.keyed;
}

void ShowGraphicsStore::pruneOverlayPlayers() {
    if (overlayPlayers_.empty()) return;
    std::set<std::string> used;
    for (const auto& [id, set] : bySet_)
        for (const auto& layer : set.overlays)
            if (layer.visible && layer.isVideo()) used.insert(layer.assetID);
    for (auto it = overlayPlayers_.begin(); it != overlayPlayers_.end();)
        it = used.count(it->first) ? std::next(it) : overlayPlayers_.erase(it);
}

void ShowGraphicsStore::applyMarqueeLooks(std::vector<ShowOverlayDraw>& draws, const ShowSetGraphics& set, double time) {
    for (auto& draw : draws) {
        auto layer = std::find_if(set.overlays.begin(), set.overlays.end(), [&](const ShowGraphic& l) { return l.id == draw.key; });
        if (layer == set.overlays.end() || !isTicker(*layer)) continue;
        double W = draw.image.width();
        marquee(draw, *layer, W - draw.travel, time);
    }
}

void ShowGraphicsStore::refreshTickingOverlays(std::vector<ShowOverlayDraw>& draws, const ShowSetGraphics& set,
                                               const std::vector<ShowContainer>& boxes, const Rect& content, bool preview, double time) {
    for (auto& draw : draws) {
        auto layer = std::find_if(set.overlays.begin(), set.overlays.end(), [&](const ShowGraphic& l) { return l.id == draw.key; });
        if (layer == set.overlays.end()) continue;
        if (layer->isVideo()) {
            if (auto frame = videoFrame(*layer)) draw.video = *frame;
            continue;
        }
        if (auto animation = gpuAnimation(*layer)) {
            draw.video = animation->frame(time);
            continue;
        }
        bool ticking = (layer->kind == ShowGraphicKind::widget &&
                        (layer->widget == ShowWidgetKind::clock || layer->widget == ShowWidgetKind::date ||
                         layer->widget == ShowWidgetKind::dateTime || layer->widget == ShowWidgetKind::countdown)) ||
                       isAnimated(*layer);
        if (!ticking) continue;
        auto box = overlayBox(*layer, boxes, content);
        if (!box) continue;
        std::string name;
        if (auto c = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& x) { return x.id == layer->boxID; }); c != boxes.end())
            name = c->title;
        // The cached picture is stamped by the shown value: drawn again only when it changes.
        if (auto fresh = overlayDraw(*layer, *box, name, 1, time, preview, false, false)) {
            draw.image = fresh->image;
            draw.look = fresh->look;
        }
    }
}

ShowGfxFrame ShowGraphicsStore::stillFrame(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                           const Rect& content) {
    auto pack = graphics(setID);
    if (pack.package && !pack.package->assetID.empty()) {
        pack.background.kind = ShowBackgroundKind::loopVideo;
        pack.background.assetID = pack.package->assetID;
    }
    ShowGfxFrame frame;
    frame.backgroundFit = pack.background.fit;
    std::swap(overlayCache_, thumbOverlayCache_);
    auto limit = overlayCacheLimit_;
    overlayCacheLimit_ = 96;
    const auto& b = pack.background;
    QImage picture;
    if (b.kind == ShowBackgroundKind::image) picture = stillImage(b.assetID);
    if (b.kind == ShowBackgroundKind::loopVideo && posterSource)
        if (auto file = fileURL(b.assetID)) picture = posterSource(*file);
    if (!picture.isNull()) {
        frame.backgroundImage = picture;
        frame.backgroundSize = {static_cast<double>(picture.width()), static_cast<double>(picture.height())};
        if (b.fit == ShowFitMode::fill && picture.width() > 1 && picture.height() > 1 && content.width > 1 && content.height > 1) {
            double t = content.width / content.height, o = static_cast<double>(picture.width()) / picture.height();
            frame.backgroundCrop = t < o ? Rect {(1 - t / o) / 2, 0, t / o, 1} : t > o ? Rect {0, (1 - o / t) / 2, 1, o / t} : Rect {0, 0, 1, 1};
        }
    } else if (b.kind != ShowBackgroundKind::none) {
        ShowBackground solid = b;
        if (solid.kind == ShowBackgroundKind::image || solid.kind == ShowBackgroundKind::loopVideo) solid.kind = ShowBackgroundKind::gradient;
        if (ambiance) frame.backgroundImage = ambiance(solid, canvas, 0);
        frame.backgroundSize = canvas;
        if (b.kind == ShowBackgroundKind::motion) frame.backgroundMotion = std::nullopt;
    }
    frame.backgroundOpacity = std::clamp(std::isfinite(b.opacity) ? b.opacity : 1.0, 0.0, 1.0);
    if (b.brandStyle != ShowBrandStyle::none && !b.brandAssetID.empty() && b.kind != ShowBackgroundKind::none) {
        auto logo = brandImage(b, canvas);
        if (!logo.isNull()) {
            frame.brand = logo;
            frame.brandOpacity = std::clamp(std::isfinite(b.brandOpacity) ? b.brandOpacity : 0.0, 0.0, 1.0);
        }
    }
    std::vector<ShowGraphic> layers = pack.overlays;
    if (nameplateLayers) {
        auto plates = nameplateLayers(boxes, content, setID);
        layers.insert(layers.end(), plates.begin(), plates.end());
    }
    std::vector<ShowGraphic> shown;
    for (const auto& l : layers)
        if (l.visible) shown.push_back(l);
    std::stable_sort(shown.begin(), shown.end(), [](const ShowGraphic& a, const ShowGraphic& c) { return a.z < c.z; });
    for (const auto& layer : shown) {
        auto box = overlayBox(layer, boxes, content);
        if (!box) continue;
        std::string name;
        if (auto c = std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& x) { return x.id == layer.boxID; }); c != boxes.end())
            name = c->title;
        if (auto draw = overlayDraw(layer, *box, name, 1, now(), true, true, false)) frame.overlays.push_back(std::move(*draw));
    }
    overlayCacheLimit_ = limit;
    std::swap(overlayCache_, thumbOverlayCache_);
    return frame;
}

} // namespace korvessa
