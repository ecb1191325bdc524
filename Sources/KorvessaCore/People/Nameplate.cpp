// Placement of a nameplate in a cell, the magnify factor, and the layer cache.
#include "KorvessaCore/People/Nameplate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KorvessaCore/Graphics/ShowTextFitting.hpp"

namespace korvessa::Nameplate {

namespace {

double motionSeconds(ShowGraphicMotion motion) {
    switch (motion) {
    case ShowGraphicMotion::typewriter:
    case ShowGraphicMotion::words:
    case ShowGraphicMotion::cascade: return 0.9;
    case ShowGraphicMotion::blur:
    case ShowGraphicMotion::flicker: return 0.6;
    case ShowGraphicMotion::elastic:
    case ShowGraphicMotion::block: return 0.8;
    default: return 0.5;
    }
}

// A hold of 0.04 s or less counts as not set. With a gap set the plate then gets 8 s, since a
// repeating cycle needs some time on screen; hold 0 with gap 5 gives 8, hold 0 with gap 0 gives 0.
double holdOf(const Person& p) {
    if (p.holdSeconds > 0.04) return p.holdSeconds;
    return p.gapSeconds > 0.04 ? 8 : 0;
}

ShowGraphic textLayer() {
    ShowGraphic g;
    g.kind = ShowGraphicKind::text;
    g.widget = ShowWidgetKind::titleCard;
    return g;
}

// The key serves twice: it names the part in the person's tweaks and ends the id of the layer, so
// the two must stay in step.
struct QREntry {
    std::string key;
    std::string asset;
    std::optional<PartTweak> tweak;
    // Both coordinates are needed; a code with only one of them, or only a changed scale, stays in
    // the automatic row.
    bool positioned() const { return tweak && tweak->cx && tweak->cy; }
};

std::optional<PartTweak> tweakOf(const Person& p, const std::string& part) {
    auto it = p.tweaks.find(part);
    if (it == p.tweaks.end()) return std::nullopt;
    return it->second;
}

// Has no lock of its own, so the function must be installed before other threads start asking for
// it.
PictureAspect& aspectSlot() {
    static PictureAspect aspect;
    return aspect;
}

// Held for each access to the map, but not while a nameplate is being placed.
std::mutex cacheLock;
std::map<std::string, std::vector<ShowGraphic>>& cache() {
    static std::map<std::string, std::vector<ShowGraphic>> entries;
    return entries;
}

} // namespace

// Works in cell points with y up and turns to fractions only when it fills the layers. Text is
// measured first, because the height of the plates decides the size of the QR codes, and both
// decide where the row starts. Gives nothing when the design has no lines, even if there are codes
// to show.
std::optional<Placed> place(const Person& person, Size cell, const std::string& idPrefix, const std::optional<std::string>& qrAsset,
                            const std::map<std::string, std::string>& linkAssets, const std::string& stamp, double zoom) {
    const double W = cell.width, H = cell.height;
    const auto textTweak = tweakOf(person, "text");
    // In a 1920 x 1080 cell the smaller of 96 and 108 wins, so the unit is 96 at scale 1.
    double base = std::min(0.05 * W, 0.1 * H) * std::clamp(person.scale, 0.6, 1.8);
    if (textTweak) base *= std::clamp(textTweak->scale, 0.4, 3.0);
    // The floor of 12 comes before the zoom, so small cells grow with it as well: a 100 x 100 cell
    // has base 5, unit 12, and 18 at zoom 1.5.
    const double unit = zoom * std::max(base, 12.0);

    const Design d = design(person, unit);
    std::optional<ShowTextLook> lookOverride;
    // Own looks are stated for a unit of 40, so a unit of 96 enlarges them 2.4 times.
    if (person.plateLook) lookOverride = person.plateLook->scaled(unit / 40);
    // Blank text counts as no override, and the design's own font or colour stays.
    const auto fontOverride = PersonText::trimmed(person.plateFontName);
    const auto colourOverride = PersonText::trimmed(person.plateTextHex);

    ShowGraphicMotion plateMotion;
    double plateSeconds = 0.5;
    if (person.motion) {
        plateMotion = *person.motion;
        plateSeconds = motionSeconds(plateMotion);
    } else {
        plateMotion = person.align == NameplateAlign::left     ? ShowGraphicMotion::left
                      : person.align == NameplateAlign::center ? ShowGraphicMotion::slide
                                                               : ShowGraphicMotion::right;
    }
    const double hold = holdOf(person);
    const auto shownName = person.displayName();

    struct Made {
        ShowGraphic graphic;
        Size size;
    };
    std::vector<Made> plates;
    for (std::size_t i = 0; i < d.plates.size(); ++i) {
        const auto& plate = d.plates[i];
        if (plate.lines.empty()) continue;
        ShowGraphic g = textLayer();
        g.id = idPrefix + ".plate" + std::to_string(i);
        double largest = 0;
        for (std::size_t k = 0; k < plate.lines.size(); ++k) {
            const auto& line = plate.lines[k];
            // The title and the joined spans must spell the same text. The title puts the line
            // break before a line and the spans put it after the previous one, which comes to the
            // same string.
            g.title += (k ? "\n" : "") + line.text;
            g.spans.push_back({line.text + (k + 1 < plate.lines.size() ? "\n" : ""), fontOverride.empty() ? line.fontName : fontOverride,
                               line.size, colourOverride.empty() ? line.colorHex : colourOverride});
            largest = std::max(largest, line.size);
        }
        g.fontSize = largest;
        g.colorHex = colourOverride.empty() ? plate.lines.front().colorHex : colourOverride;
        g.align = plate.align;
        g.textLook = lookOverride ? *lookOverride : plate.look;
        if (person.plateOpacity) g.opacity = std::clamp(*person.plateOpacity, 0.05, 1.0);
        g.animation = plateMotion;
        g.motionSeconds = plateSeconds;
        // With a bar, the text starts a tenth of a second after it.
        g.motionDelay = d.barHex ? 0.1 : 0;
        g.emphasis = person.emphasis;
        g.emphasisEvery = person.emphasisEvery;
        g.holdSeconds = hold;
        g.gapSeconds = person.gapSeconds;
        g.z = 9000;
        g.name = shownName;
        // The stamp is derived from the cache key, so two placements share this id only when their
        // keys hash alike.
        g.assetID = "np:" + stamp;
        g.plateUnit = unit;
        // A provisional rectangle for hugText to work on; the size is read back from norm just
        // below, and the final position is set once the whole block is known.
        g.norm = {0.05, 0.05, 0.5, 0.2};
        ShowTextFitting::hugText(g, cell);
        plates.push_back({g, {g.norm.width * W, g.norm.height * H}});
    }
    if (plates.empty()) return std::nullopt;

    double textWidth = 0, height = 0;
    for (const auto& p : plates) {
        textWidth = std::max(textWidth, p.size.width);
        height += p.size.height;
    }
    // A design without a bar must add nothing to the row, whatever its bar width says.
    const double barWidth = d.barHex ? d.barWidth : 0;

    std::vector<QREntry> entries;
    if (person.showQR && qrAsset) entries.push_back({"qr", *qrAsset, tweakOf(person, "qr")});
    for (const auto& link : person.links) {
        if (!link.showQR) continue;
        // A link whose code has no asset is left out and takes no room in the row.
        auto it = linkAssets.find(link.id);
        if (it == linkAssets.end()) continue;
        entries.push_back({"qr." + link.id, it->second, tweakOf(person, "qr." + link.id)});
    }
    // Codes follow the text height within limits: in a 1920 x 1080 cell at zoom 1 the side stays
    // between 172.8 and 345.6, so a block 250 high gets codes of 250.
    const double q = std::min(std::min(0.3 * W, 0.32 * H) * zoom, std::max(0.16 * H * zoom, height));
    const double cap = 0.9 * std::min(W, H);
    std::vector<double> sides;
    const double gap = 0.5 * unit;
    double flowWidth = 0;
    for (const auto& e : entries) {
        double side = e.tweak ? std::min(cap, q * std::clamp(e.tweak->scale, 0.4, 3.0)) : std::min(cap, q);
        sides.push_back(side);
        // Codes with a place of their own do not widen the row.
        if (!e.positioned()) flowWidth += gap + side;
    }

    const double margin = 0.9 * unit;
    const double rowWidth = textWidth + barWidth + flowWidth;
    double x0, y0;
    if (textTweak && textTweak->cx && textTweak->cy) {
        // The stored point is the centre of text and bar, held inside the cell. The inner max
        // keeps the upper bound from dropping below 0 when the block is wider than the cell, as
        // std::clamp needs ordered bounds.
        x0 = std::clamp(*textTweak->cx * W - (textWidth + barWidth) / 2, 0.0, std::max(0.0, W - textWidth - barWidth));
        y0 = std::clamp(*textTweak->cy * H - height / 2, 0.0, std::max(0.0, H - height));
    } else {
        y0 = margin;
        // A row that does not fit between the margins ignores the alignment and is centred, and
        // one wider than the cell starts at its left edge.
        if (W - 2 * margin < rowWidth) x0 = std::max(0.0, (W - rowWidth) / 2);
        else if (person.align == NameplateAlign::left) x0 = margin;
        else if (person.align == NameplateAlign::center) x0 = (W - rowWidth) / 2;
        else x0 = W - margin - rowWidth;
    }

    Placed placed;
    const ShowGraphicMotion firstMotion = plates.front().graphic.animation;
    if (d.barHex) {
        ShowGraphic bar = textLayer();
        bar.id = idPrefix + ".bar";
        // The bar is a text layer holding a single blank; what shows is its solid box, so padding
        // is 0 and the rectangle alone sets its size.
        bar.title = " ";
        bar.spans = {{" ", "", 12, *d.barHex}};
        bar.textLook.box = ShowTextBox::solid;
        bar.textLook.boxHex = *d.barHex;
        bar.textLook.boxOpacity = 1;
        bar.textLook.corner = 0.4 * barWidth;
        bar.textLook.padding = 0;
        // Motions that have no use on a blank box turn into a wipe; the others are shared with the
        // first plate so that bar and text move together.
        switch (firstMotion) {
        case ShowGraphicMotion::flip:
        case ShowGraphicMotion::blur:
        case ShowGraphicMotion::typewriter:
        case ShowGraphicMotion::words:
        case ShowGraphicMotion::cascade:
        case ShowGraphicMotion::build:
        case ShowGraphicMotion::scan:
        case ShowGraphicMotion::block: bar.animation = ShowGraphicMotion::wipe; break;
        default: bar.animation = firstMotion;
        }
        bar.motionSeconds = 0.5;
        bar.holdSeconds = hold;
        bar.gapSeconds = person.gapSeconds;
        bar.z = 9000;
        bar.name = shownName;
        bar.assetID = "np:" + stamp;
        bar.plateUnit = unit;
        bar.norm = {x0 / W, y0 / H, barWidth / W, height / H};
        placed.layers.push_back(bar);
    }
    double above = 0;
    for (auto& p : plates) {
        above += p.size.height;
        // Plates stack downwards while y points up, hence the subtraction. With y0 = 90, height
        // 200 and plates of 120 and 80, the first sits at 170 and the second at 90.
        double yk = y0 + height - above;
        // Plates take the width of the widest one, so their edges line up.
        p.graphic.norm = {(x0 + barWidth) / W, yk / H, textWidth / W, p.size.height / H};
        placed.layers.push_back(p.graphic);
    }

    double runX = x0 + textWidth + barWidth + gap;
    ShowGraphicMotion qrChoice = person.qrMotion.value_or(firstMotion);
    double qrSeconds = motionSeconds(qrChoice);
    // These three work on text, and a code is an image, so it gets a scan with that motion's usual
    // 0.5 s.
    if (qrChoice == ShowGraphicMotion::typewriter || qrChoice == ShowGraphicMotion::words || qrChoice == ShowGraphicMotion::cascade) {
        qrChoice = ShowGraphicMotion::scan;
        qrSeconds = 0.5;
    }
    ShowEmphasis qrEmphasis = person.qrEmphasis;
    if (qrEmphasis == ShowEmphasis::sheen || qrEmphasis == ShowEmphasis::floating || qrEmphasis == ShowEmphasis::breathe)
        qrEmphasis = ShowEmphasis::none;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& e = entries[k];
        const double side = sides[k];
        double cx, cy;
        if (e.positioned()) {
            cx = *e.tweak->cx * W;
            cy = *e.tweak->cy * H;
        } else {
            cx = runX + side / 2;
            cy = y0 + side / 2;
            runX += gap + side;
        }
        // Keeps the whole code in the cell, also when a tweak puts its centre at the edge. The max
        // guards the clamp's bounds for a code wider than the cell.
        cx = std::clamp(cx, side / 2, std::max(side / 2, W - side / 2));
        cy = std::clamp(cy, side / 2, std::max(side / 2, H - side / 2));
        ShowGraphic g;
        g.id = idPrefix + "." + e.key;
        g.kind = ShowGraphicKind::image;
        g.widget = ShowWidgetKind::logoBug;
        g.assetID = e.asset;
        g.animation = qrChoice;
        g.motionSeconds = qrSeconds;
        // Codes come in one after another: 0.22 s, 0.30 s, 0.38 s.
        g.motionDelay = 0.22 + 0.08 * static_cast<double>(k);
        g.emphasis = qrEmphasis;
        g.emphasisEvery = person.emphasisEvery;
        g.holdSeconds = hold;
        g.gapSeconds = person.gapSeconds;
        g.borderHex = mix(person.accentHex, "FFFFFF", 0.3);
        g.overlayFit = ShowFitMode::fit;
        g.mask = ShowImageMask::rounded;
        g.corner = 0.16 * unit;
        g.dropShadow = 0.35;
        g.z = 9000;
        g.name = shownName;
        g.plateUnit = unit;
        g.norm = {(cx - side / 2) / W, (cy - side / 2) / H, side / W, side / H};
        placed.layers.push_back(g);
    }
    placed.height = height;
    placed.margin = margin;
    // The width of the automatic row even when the text has its own place; layers() uses it to
    // limit the zoom.
    placed.width = rowWidth;
    return placed;
}

void setPictureAspect(PictureAspect aspect) { aspectSlot() = std::move(aspect); }
const PictureAspect& pictureAspect() { return aspectSlot(); }

double magnify(const ShowContainer& box, Size cell, const StageFill& source) {
    // Written as !(x > 1) so that a NaN size is refused along with small ones.
    if (box.fit || !(cell.width > 1) || !(cell.height > 1) || !pictureAspect()) return 1;
    auto p = pictureAspect()(source);
    if (!p || !(*p > 0.05)) return 1;
    const double a = cell.width / cell.height;
    // The larger ratio over the smaller, so the order does not matter: a 16:9 cell with a 4:3
    // picture gives 1.33, and with a 9:16 picture 3.16, which is cut to 3.
    const double ratio = a >= *p ? a / *p : *p / a;
    if (!(ratio > 1)) return 1;
    return std::round(std::min(ratio, 3.0) * 100) / 100;
}

// Any new input that changes the layers must go into this key, or the cache would return layers
// made for other values. Cell sizes enter as whole points, so cells that differ by less than that
// can share an entry.
std::string layerKey(const Person& merged, Size cell, const std::string& idPrefix, const std::optional<std::string>& qrAsset,
                     const std::map<std::string, std::string>& linkAssets, double magnify,
                     const std::optional<std::map<std::string, PartTweak>>& tweaks) {
    std::string key = idPrefix + "|" + std::to_string(static_cast<long long>(cell.width)) + "x" +
                      std::to_string(static_cast<long long>(cell.height)) + "|" + qrAsset.value_or("") + "|";
    bool first = true;
    for (const auto& [id, asset] : linkAssets) {
        key += (first ? "" : ",") + id + ":" + asset;
        first = false;
    }
    key += "|" + std::to_string(static_cast<long long>(magnify * 100)) + "|";
    if (tweaks) {
        first = true;
        for (const auto& [part, t] : *tweaks) {
            // An absent coordinate is written as -1 to keep the number of fields the same.
            key += (first ? "" : ";") + part + ":" + PersonText::shortestDecimal(t.cx.value_or(-1)) + "," +
                   PersonText::shortestDecimal(t.cy.value_or(-1)) + "," + PersonText::shortestDecimal(t.scale);
            first = false;
        }
    }
    return key + "|" + merged.signature();
}

std::vector<ShowGraphic> layers(const Person& person, Size cell, const std::string& idPrefix,
                                const std::optional<std::string>& qrAsset, const std::map<std::string, std::string>& linkAssets,
                                double magnifyFactor, const std::optional<std::map<std::string, PartTweak>>& tweaks) {
    if (!(cell.width > 40) || !(cell.height > 40) || !person.hasContent()) return {};
    // The finite check comes first because std::clamp would let a NaN through.
    const double m = std::clamp(std::isfinite(magnifyFactor) ? magnifyFactor : 1.0, 1.0, 3.0);
    Person merged = person;
    if (tweaks)
        for (const auto& [part, t] : *tweaks) merged.tweaks[part] = t;
    const auto key = layerKey(merged, cell, idPrefix, qrAsset, linkAssets, m, tweaks);
    {
        // The lock is released before the layers are built, so slow placement does not block other
        // callers. Two threads may then build the same key at once; both results come from the
        // same inputs, and the later one is kept.
        std::lock_guard guard(cacheLock);
        auto it = cache().find(key);
        if (it != cache().end()) return it->second;
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%zx", std::hash<std::string> {}(key));
    std::vector<ShowGraphic> result;
    // The first placement at zoom 1 is also the measurement from which the usable zoom is worked
    // out.
    if (auto first = place(merged, cell, idPrefix, qrAsset, linkAssets, stamp, 1)) {
        result = first->layers;
        if (m > 1.001) {
            const double W = cell.width, H = cell.height;
            const double block = first->height + 2 * first->margin;
            const double P = block > 1 ? 0.92 * H / block : 0.92 * H;
            const double Q = 0.55 * H / std::max(first->height, 1.0);
            const double F = first->width > 1 ? 0.94 * W / first->width : 0.94 * W;
            // The tightest limit wins, but never below 1 or above the requested factor. With a
            // 1920 x 1080 cell, height 200, margin 86.4 and width 800, P is 2.67, Q 2.97 and F
            // 2.26, so a factor of 1.5 is used in full and 3 is cut to 2.26.
            const double zoom = std::min(std::max(std::min({P, Q, F}), 1.0), m);
            if (zoom > 1.001)
                if (auto second = place(merged, cell, idPrefix, qrAsset, linkAssets, stamp, zoom)) result = second->layers;
        }
    }
    std::lock_guard guard(cacheLock);
    // Emptied as a whole rather than entry by entry, so the map never holds more than 61 entries.
    // Callers have their own copies and are not affected.
    if (cache().size() > 60) cache().clear();
    cache()[key] = result;
    return result;
}

std::size_t cacheSize() {
    std::lock_guard guard(cacheLock);
    return cache().size();
}

void clearCache() {
    std::lock_guard guard(cacheLock);
    cache().clear();
}

} // namespace korvessa::Nameplate
