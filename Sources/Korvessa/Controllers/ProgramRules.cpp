#include "Korvessa/Controllers/ProgramRules.hpp"

#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/NumberText.hpp"

#include <algorithm>
#include <cmath>

namespace korvessa::ProgramRules {

ShowCompositor::Demand demand(const DemandInputs& in) {
    using Demand = ShowCompositor::Demand;
    if (in.mainCameraInUse || in.recording || in.streaming || in.replayRunning || in.phoneWatchesLandscape ||
        in.programWindowOpen || in.verticalNeedsFrames || in.guestMembers)
        return Demand::full;
    const bool previewSeen = !in.previewHidden && in.windowShown;
    const bool nobodyLooks = !previewSeen && !in.phoneConnected && !in.directPhoneLink && !in.verticalDrawing;
    return nobodyLooks ? Demand::idle : Demand::preview;
}

int takenFPS(const DemandInputs& in, int programFPS) {
    if (!in.mainCameraInUse || in.recording || in.streaming || in.replayRunning || in.phoneWatchesLandscape ||
        in.programWindowOpen || in.verticalNeedsFrames || in.guestMembers)
        return 0;
    return in.mainCameraFPS > 0 && in.mainCameraFPS < programFPS ? in.mainCameraFPS : 0;
}

int captureLimit(int width, int height) {
    const double longest = std::max(width, height) * 1.5;
    return static_cast<int>(std::clamp(longest, 1280.0, 3840.0));
}

bool sameKind(const StageFill& a, const StageFill& b) { return SourcePlacement::sameFamily(a, b); }

bool admitsSpot(const StageFill& spot, const std::optional<StageFill>& selected) {
    return selected && sameKind(spot, *selected);
}

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::optional<std::pair<int, int>> parseSize(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t x = text.find('x', start);
        const std::string part = text.substr(start, x == std::string::npos ? std::string::npos : x - start);
        if (!part.empty()) parts.push_back(part);
        if (x == std::string::npos) break;
        start = x + 1;
    }
    if (parts.size() != 2) return std::nullopt;
    for (const std::string& part : parts)
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto width = NumberText::parseInt(parts[0]);
    const auto height = NumberText::parseInt(parts[1]);
    if (!width || !height) return std::nullopt;
    return std::pair<int, int>(*width, *height);
}

bool clientSizeApplies(int width, int height, int outputWidth, int outputHeight, double layoutAspect, bool busy) {
    if (busy || (width == outputWidth && height == outputHeight)) return false;
    // The size comes from another process: nothing larger than the program's largest picture.
    if (width < 2 || width > 3840 || height > 2160) return false;
    const LayoutAspect nearest = ShowLayouts::nearest(layoutAspect);
    const double shape = static_cast<double>(width) / std::max(height, 1);
    return std::abs(shape - nearest.ratio) < 0.03;
}

std::string layoutLabel(const std::string& title, int width, int height) {
    for (const LayoutAspect& aspect : ShowLayouts::aspects()) {
        const std::string suffix = "(" + aspect.title + ")";
        if (title.size() >= suffix.size() && title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const LayoutAspect shown = ShowLayouts::nearest(static_cast<double>(width) / std::max(height, 1));
            return title.substr(0, title.size() - suffix.size()) + "(" + shown.title + ")";
        }
    }
    return title;
}

QString shapeNote(int width, int height, int fps, bool busy) {
    const QString size = QString("%1×%2").arg(width).arg(height);
    return QString::fromStdString(L10n::t(busy ? "settings.shape.locked" : "settings.shape.note", size.toStdString(), fps));
}

double croppedAspect(double videoAspect, const Rect& crop) {
    const double native = videoAspect > 0.05 ? videoAspect : 16.0 / 9.0;
    return std::max(native * crop.width / std::max(crop.height, 0.0001), 0.05);
}

double sizeAspect(double width, double height) { return height > 1 ? width / height : 16.0 / 9.0; }

Rect shownPart(const LayoutPiece& piece, const Rect& look, double pictureAspect, double programAspect) {
    // The content rectangle has the layout's aspect (4:3 for one too thin to name a shape).
    const double content = programAspect > 0.1 ? programAspect : 4.0 / 3.0;
    const double box = piece.rect.width / std::max(piece.rect.height, 0.0001) * content;
    return CameraFraming::shownPart(look, pictureAspect, box, piece.fit, piece.focus.x, piece.focus.y, piece.zoom);
}

Rect common(const std::vector<Rect>& parts) {
    if (parts.empty()) return {0, 0, 1, 1};
    double x0 = parts[0].minX(), y0 = parts[0].minY(), x1 = parts[0].maxX(), y1 = parts[0].maxY();
    for (const Rect& part : parts) {
        x0 = std::max(x0, part.minX());
        y0 = std::max(y0, part.minY());
        x1 = std::min(x1, part.maxX());
        y1 = std::min(y1, part.maxY());
    }
    if (!(x1 > x0 && y1 > y0)) return parts[0];
    return {x0, y0, x1 - x0, y1 - y0};
}

double slideAspect(bool usingKit, double slideWidth, double slideHeight) {
    if (!usingKit) return 4.0 / 3.0;
    if (slideHeight < 2) return 16.0 / 9.0;
    const double ratio = slideWidth / slideHeight;
    return ratio > 0.05 ? ratio : 4.0 / 3.0;
}

std::map<std::string, StageFill> addedSources(const std::vector<ShowContainer>& before,
                                              const std::vector<ShowContainer>& after) {
    std::map<std::string, StageFill> added;
    for (const ShowContainer& box : after) {
        const auto old = std::find_if(before.begin(), before.end(), [&](const ShowContainer& b) { return b.id == box.id; });
        if (old == before.end() || box.fills.size() <= old->fills.size()) continue;
        for (const StageFill& fill : box.fills)
            if (std::find(old->fills.begin(), old->fills.end(), fill) == old->fills.end()) {
                added.emplace(box.id, fill);
                break;
            }
    }
    return added;
}

namespace {

// The biggest screen other than the main window's (the earlier one on equal areas).
int largestOther(const std::vector<QRect>& screens, int windowScreen) {
    int best = -1;
    long long bestArea = -1;
    for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
        if (i == windowScreen) continue;
        const long long area = static_cast<long long>(screens[i].width()) * screens[i].height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

std::optional<QRect> fallbackScreen(const std::vector<QRect>& screens, int windowScreen, int primaryScreen) {
    auto valid = [&](int i) { return i >= 0 && i < static_cast<int>(screens.size()); };
    if (valid(windowScreen)) return screens[windowScreen];
    if (valid(primaryScreen)) return screens[primaryScreen];
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

QRect centred(const QRect& frame, int width, int height) {
    const QPointF centre = QRectF(frame).center();
    return QRect(static_cast<int>(std::lround(centre.x() - width / 2.0)),
                 static_cast<int>(std::lround(centre.y() - height / 2.0)), width, height);
}

} // namespace

QRect programWindowFrame(const std::vector<QRect>& screens, int windowScreen, int primaryScreen, int outputWidth,
                         int outputHeight) {
    if (const int other = largestOther(screens, windowScreen); other >= 0) return screens[other];
    const QRect frame = fallbackScreen(screens, windowScreen, primaryScreen).value_or(QRect(80, 80, 1280, 720));
    const double w = std::max(outputWidth, 640), h = std::max(outputHeight, 360);
    const double scale = std::min({(frame.width() - 48) / w, (frame.height() - 48) / h, 1.0});
    return centred(frame, static_cast<int>(std::lround(scale * w)), static_cast<int>(std::lround(scale * h)));
}

QRect verticalWindowFrame(const std::vector<QRect>& screens, int windowScreen, int primaryScreen) {
    const int other = largestOther(screens, windowScreen);
    const QRect frame = other >= 0 ? screens[other]
                                   : fallbackScreen(screens, windowScreen, primaryScreen).value_or(QRect(80, 80, 800, 800));
    const double height = std::min(frame.height() - 48.0, 900.0);
    const int width = static_cast<int>(std::lround(height * 9 / 16));
    return centred(frame, width, static_cast<int>(std::lround(height)));
}

} // namespace korvessa::ProgramRules
