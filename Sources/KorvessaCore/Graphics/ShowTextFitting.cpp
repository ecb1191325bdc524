/*
 * Grows, hugs or scales a layer's box, held as fractions of the canvas, around its text, and picks
 * the caption a layer gets in lists. Text sizes in pixels come from one shared callback that
 * setMeasure stores; until it is set, measured() reports (0, 0) and the boxes come from the
 * margins alone. fitText and hugText add padding, outline and shadow room to those pixels, divide
 * by the canvas size and clamp the result.
 */
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QString>

#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa::ShowTextFitting {
namespace {

Measure& slot() {
    static Measure measure;
    return measure;
}

// Spans win over the title: a layer whose spans are all empty strings has no text, whatever its
// title holds.
bool hasText(const ShowGraphic& layer) {
    if (!layer.spans.empty())
        return std::any_of(layer.spans.begin(), layer.spans.end(), [](const ShowTextSpan& s) { return !s.text.empty(); });
    return !layer.title.empty();
}

Size measured(const ShowGraphic& layer, double width) {
    // Written as !(width > 0) so that NaN is rejected along with zero and negative widths. Calling
    // an empty std::function would throw, hence the second test.
    if (!(width > 0) || !slot()) return {0, 0};
    return slot()(layer, width);
}

// Pixels for both sides together: a boxShadow of 0.4 gives (0.4 * 18 + 4) * 2 = 22.4, and values
// above 1 count as 1, so the most is 44.
double shadowRoom(const ShowTextLook& look) {
    return look.box != ShowTextBox::none && look.boxShadow > 0.01 ? (std::min(look.boxShadow, 1.0) * 18 + 4) * 2 : 0;
}

// White space of every script (no-break, ideographic, em spaces and the rest), not ASCII only.
std::string trimmed(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

// The next line end at or after `from` and its length in bytes: the ASCII ones and, in UTF-8,
// NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
std::pair<std::size_t, std::size_t> lineEnd(const std::string& text, std::size_t from) {
    // Bytes below 0x80 do not occur inside a multi-byte UTF-8 character, so this byte scan cannot
    // cut one. CR LF counts as two ends with an empty line between them.
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return {i, 1};
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return {i, 2};
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return {i, 3};
    }
    return {std::string::npos, 0};
}

} // namespace

void setMeasure(Measure measure) { slot() = std::move(measure); }
const Measure& measure() { return slot(); }

void fitText(ShowGraphic& layer, Size size) {
    if (layer.kind != ShowGraphicKind::text && layer.flow == ShowTextFlow::none) return;
    if (!hasText(layer)) return;
    const auto& look = layer.textLook;
    double base = look.box != ShowTextBox::none && look.padding > look.outline ? look.padding : look.outline;
    double inset = 2 * base + shadowRoom(look);
    auto [w, h] = measured(layer, std::max(48.0, size.width * layer.norm.width - inset));
    // With h = 120 and inset = 44 on a canvas 1080 pixels high, this is 120 + 18 + 26.4 = 164.4
    // pixels, or about 0.152 of the height.
    double needed = h + 18 + inset * 0.6;
    if (size.height > 1) needed /= size.height;
    double H = std::clamp(needed, 0.05, 1.0);
    if (layer.norm.height < H) {
        layer.norm.height = H;
        if (layer.norm.y + H > 1) layer.norm.y = std::max(0.0, 1 - H);
    }
    // Tested after the height step, so it sees the box as just grown. Scrolling layers keep their
    // width.
    if (layer.flow == ShowTextFlow::none && h < size.height * layer.norm.height * 0.55) {
        double W = (inset + w + 24) / std::max(size.width, 1.0);
        double width = std::min(1.0, std::max(layer.norm.width, W));
        if (width > layer.norm.width) {
            layer.norm.width = width;
            if (layer.norm.x + width > 1) layer.norm.x = std::max(0.0, 1 - width);
        }
    }
}

void hugText(ShowGraphic& layer, Size size) {
    if (layer.kind != ShowGraphicKind::text || layer.flow != ShowTextFlow::none || layer.widget == ShowWidgetKind::ticker) return;
    // The title must hold more than white space even when the spans have text, so a layer made of
    // a single blank keeps its box.
    if (!(size.width > 1) || !(size.height > 1) || !hasText(layer) || trimmed(layer.title).empty()) return;
    const auto& look = layer.textLook;
    double inset = look.box != ShowTextBox::none ? std::max(look.padding, look.outline) : look.outline;
    double margin = inset * 2 + shadowRoom(look);
    double available = std::max(size.width * 0.96 - margin - 24, 48.0);
    auto [w, h] = measured(layer, available);
    // For w = 300, h = 60 and margin = 44 on 1920 x 1080, the box becomes (300 + 24 + 44) / 1920,
    // about 0.192 wide, and (60 + 18 + 26.4) / 1080, about 0.097 high.
    double width = std::clamp((std::ceil(w) + 24 + margin) / size.width, 0.04, 1.0);
    double height = std::clamp((std::ceil(h) + 18 + margin * 0.6) / size.height, 0.03, 1.0);
    double cx = layer.norm.midX(), cy = layer.norm.midY();
    // Width and height are at most 1 here, so the clamp bounds stay in order; the centre moves
    // only when the box would cross an edge.
    layer.norm = {std::clamp(cx - width / 2, 0.0, 1 - width), std::clamp(cy - height / 2, 0.0, 1 - height), width, height};
}

void scaleFonts(ShowGraphic& layer, double factor) {
    double f = std::clamp(factor, 0.05, 8.0);
    layer.fontSize = std::clamp(layer.fontSize * f, 8.0, 400.0);
    // The limits apply to each size by itself, so proportions can change: sizes 10 and 40 at
    // factor 0.5 become 8 and 20.
    for (auto& span : layer.spans) span.fontSize = std::clamp(span.fontSize * f, 8.0, 400.0);
}

void scaleBox(ShowGraphic& layer, double factor) {
    double f = std::clamp(factor, 0.05, 8.0);
    double width = std::clamp(layer.norm.width * f, 0.06, 1.0);
    double height = std::clamp(layer.norm.height * f, 0.04, 1.0);
    double cx = layer.norm.midX(), cy = layer.norm.midY();
    layer.norm = {std::clamp(cx - width / 2, 0.0, 1 - width), std::clamp(cy - height / 2, 0.0, 1 - height), width, height};
}

std::string layerTitle(const ShowGraphic& layer) {
    auto name = trimmed(layer.name);
    if (!name.empty()) return name;
    switch (layer.kind) {
    case ShowGraphicKind::text: {
        const std::string& text = layer.title;
        std::size_t start = 0;
        // Using <= gives an empty title, or one ending in a line break, a last pass on an empty
        // line; substr accepts a start equal to the size.
        while (start <= text.size()) {
            const auto [end, length] = lineEnd(text, start);
            auto line = trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (!line.empty()) return line;
            if (end == std::string::npos) break;
            start = end + length;
        }
        return L10n::t("graphics.text");
    }
    case ShowGraphicKind::image: return L10n::t("graphics.image");
    case ShowGraphicKind::widget: return title(layer.widget);
    }
    return {};
}

} // namespace korvessa::ShowTextFitting
