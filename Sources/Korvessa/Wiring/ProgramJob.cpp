// The job of each program frame and what it needs of the live sources: crops, shapes and the
// selected source tab.

#include "Korvessa/Wiring/ProgramWiring.hpp"

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Recordings/AwayScreen.hpp"
#include "Korvessa/Wiring/ProgramRules.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/HostClock.hpp"

#include <algorithm>

namespace korvessa {

namespace {

// The crop the first screen slot's pane keeps; screens without a pane share it.
constexpr const char* sharedScreenCropKey = "korvessa.screen.crop";

// False for an empty list, so a source with no piece on air is not asked for its picture where
// this guards the call.
bool showsKind(const std::vector<LayoutPiece>& pieces, StageFill::Kind kind) {
    return std::any_of(pieces.begin(), pieces.end(), [kind](const LayoutPiece& p) { return p.fill.kind() == kind; });
}

} // namespace

// The selected tab's fill, or nothing when the index points at no tab. The check against zero must
// come before the cast: -1 would pass the upper bound and then turn into a huge index. With three
// fills, tabs 0 to 2 answer and 3 does not.
std::optional<StageFill> ProgramWiring::selectedSource() const {
    const int tab = shared_.sourceTab;
    if (tab < 0 || tab >= static_cast<int>(shared_.sourceFills.size())) return std::nullopt;
    return shared_.sourceFills[static_cast<std::size_t>(tab)];
}

std::optional<ProgramWiring::CameraLook> ProgramWiring::cameraLook(const std::string& slotID) const {
    // Once this hook is set its answer is final, an empty one included; the camera controller is
    // read only without it.
    if (hooks.cameraLook) return hooks.cameraLook(slotID);
    CameraController* camera = hooks.camera ? hooks.camera(slotID) : nullptr;
    if (!camera) return std::nullopt;
    return CameraLook {camera->crop(), camera->monitor().videoAspect()};
}

// Picks the part of the source a piece shows, in fractions of the picture, so {0, 0, 1, 1} is all
// of it. A piece that keeps its own crop wins over the live zoom, and the live zoom over the
// stored crop.
Rect ProgramWiring::resolvedLook(const LayoutPiece& piece) const {
    if (piece.keepsCrop) return piece.crop;
    const StageFill& fill = piece.fill;
    switch (fill.kind()) {
    case StageFill::Kind::camera: {
        const auto look = cameraLook(fill.id());
        return look ? look->crop : Rect {0, 0, 1, 1};
    }
    case StageFill::Kind::screen: {
        // A screen for which the hook gives no zoom falls through to the stored crop, which is one
        // key for all such screens, whatever their id.
        if (hooks.screenZoom)
            if (auto zoom = hooks.screenZoom(fill.id())) return *zoom;
        return CameraFraming::load(sharedScreenCropKey);
    }
    case StageFill::Kind::web: return CameraFraming::load(CameraFraming::webCropKey);
    case StageFill::Kind::slide: return CameraFraming::load(CameraFraming::slideCropKey);
    case StageFill::Kind::media: {
        if (hooks.mediaZoom)
            if (auto zoom = hooks.mediaZoom()) return *zoom;
        return CameraFraming::load(CameraFraming::mediaCropKey);
    }
    // These kinds have no crop of their own here and show whole; a conference frame brings its
    // crop separately, in the job's conferenceCrop.
    case StageFill::Kind::elem:
    case StageFill::Kind::guest:
    case StageFill::Kind::conference: return {0, 0, 1, 1};
    }
    return {0, 0, 1, 1};
}

// Width over height of a source's picture, with 16:9 standing in wherever the size is not known
// yet, so a layout can be computed before the first frame arrives.
double ProgramWiring::sourceAspect(const StageFill& source) const {
    constexpr double wide = 16.0 / 9.0;
    auto elementAspect = [this](const std::string& id) {
        const auto size = hooks.elementSize ? hooks.elementSize(id) : std::nullopt;
        return size ? ProgramRules::sizeAspect(size->width, size->height) : wide;
    };
    switch (source.kind()) {
    case StageFill::Kind::camera: {
        const auto look = cameraLook(source.id());
        return look ? ProgramRules::croppedAspect(look->videoAspect, look->crop) : wide;
    }
    case StageFill::Kind::screen: {
        // An empty answer from this hook means 16:9; the feed is asked only when the hook is not
        // set at all.
        if (hooks.screenAspect) return hooks.screenAspect(source.id()).value_or(wide);
        ScreenFeed* feed = hooks.screen ? hooks.screen(source.id()) : nullptr;
        return feed ? feed->monitor().contentAspect() : wide;
    }
    case StageFill::Kind::elem: return elementAspect(source.id());
    case StageFill::Kind::guest: {
        for (const GuestView& guest : call(hooks.guests, std::vector<GuestView> {}))
            if (guest.id == source.id()) return ProgramRules::sizeAspect(guest.size.width, guest.size.height);
        return wide;
    }
    // A cached element for the current host decides the shape before the page frame does. If that
    // element's size is unknown the result is 16:9, and the page's aspect is not consulted.
    case StageFill::Kind::web: {
        const std::string host = call(hooks.webHost, std::string());
        if (hooks.cachedWebElement)
            if (auto element = hooks.cachedWebElement(host)) return elementAspect(*element);
        return call(hooks.webFrameAspect, std::optional<double>()).value_or(wide);
    }
    case StageFill::Kind::slide: {
        const DeckState deck = call(hooks.deck, std::optional<DeckState>()).value_or(DeckState {});
        return ProgramRules::slideAspect(deck.usingKit, deck.slideSize.width, deck.slideSize.height);
    }
    case StageFill::Kind::media: {
        const double aspect = call(hooks.mediaAspect, std::optional<double>()).value_or(0);
        // A missing aspect arrives here as 0. Anything up to 0.05 counts as unknown, which keeps a
        // zero or sliver shape out of the layout.
        return aspect > 0.05 ? aspect : wide;
    }
    case StageFill::Kind::conference: return wide;
    }
    return wide;
}

// The shape of the cropped picture. A 16:9 screen cropped to the left half at full height gives
// 1.778 * 0.5 / 1, about 0.889. The crop is clamped first, and the floor on the height prevents a
// division by zero.
double ProgramWiring::fitAspect(const LayoutPiece& piece) const {
    const Rect crop = CameraFraming::clamp(resolvedLook(piece));
    return sourceAspect(piece.fill) * crop.width / std::max(crop.height, 0.0001);
}

// Each cache holds one picture, so every kind of still needs its own pair; two sources sharing one
// would convert on every frame. Callers check for a null picture beforehand.
QImage ProgramWiring::cached(const QImage& picture, std::pair<qint64, QImage>& cache) const {
    // Converted once per distinct picture: the same picture keeps its cache key.
    if (cache.first != picture.cacheKey() || cache.second.isNull()) {
        cache.first = picture.cacheKey();
        cache.second = picture.format() == QImage::Format_ARGB32_Premultiplied
                           ? picture
                           : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return cache.second;
}

// Takes the latest buffer of each screen among the pieces, one per screen id however many pieces
// show it. The map is replaced whole, so screens that left the layout drop out.
void ProgramWiring::snapshotScreens(const std::vector<LayoutPiece>& pieces) {
    std::map<std::string, PixelBuffer> buffers;
    for (const LayoutPiece& piece : pieces) {
        if (piece.fill.kind() != StageFill::Kind::screen || buffers.count(piece.fill.id())) continue;
        if (ScreenFeed* feed = hooks.screen ? hooks.screen(piece.fill.id()) : nullptr)
            if (PixelBuffer buffer = feed->latestBuffer()) buffers[piece.fill.id()] = buffer;
    }
    // The feeds are asked before the lock is taken, so whoever shares it waits only for the swap.
    std::lock_guard lock(screens_->lock);
    screens_->buffers = std::move(buffers);
}

void ProgramWiring::addCards(ShowJob& job, const Rect& content) const {
    const Size size {content.width, content.height};
    // Away mode replaces captions altogether: the return comes even if no card could be made.
    if (call(hooks.isAway, false)) {
        if (auto card = AwayScreen::card(QSizeF(size.width, size.height), AwayScreen::message())) job.awayCard = *card;
        return;
    }
    if (!hooks.captionCard) return;
    // A caption line takes precedence; the subtitle is looked up only when there is none, and is
    // wrapped as a one-line caption to use the same card.
    if (auto line = call(hooks.captionLine, std::optional<CaptionLine>())) {
        job.caption = hooks.captionCard(size, *line, call(hooks.captionScale, 1.0));
    } else if (auto subtitle = call(hooks.subtitleLine, std::optional<std::string>())) {
        job.caption = hooks.captionCard(size, CaptionLine {std::nullopt, {*subtitle}}, call(hooks.captionScale, 1.0));
    }
}

std::vector<LayoutPiece> ProgramWiring::framedPieces(const std::vector<LayoutPiece>& pieces) const {
    // Elements are resolved before the crops, because resolvedLook chooses by the kind of fill and
    // must see the final one.
    std::vector<LayoutPiece> framed = elementResolved(pieces);
    for (LayoutPiece& piece : framed) piece.crop = resolvedLook(piece);
    return framed;
}

// Gathers what one program frame needs. It also changes state: the still caches, the idle graphics
// flag, the vertical job and the screen snapshot. Hooks are optional, and an unset one leaves its
// part of the job at the default.
ShowJob ProgramWiring::compositeJob() {
    const double started = HostClock::nowSeconds();
    ShowJob job;
    job.pieces = framedPieces(showLayout_.pieces);
    job.aspect = showLayout_.aspect;
    job.webOnAir = webOnAir_;
    job.slideOnAir = pptOnAir_;
    // Changes when either the set or the layout does, so equal layout ids in two sets stay
    // distinct.
    job.sceneKey = shared_.activeSetID + "|" + showLayout_.id;

    // Presenter spots show only on the kind of source whose tab is selected.
    const auto selected = selectedSource();
    if (shared_.pointerOn)
        if (auto spot = call(hooks.pointerSpot, std::optional<ProgramPointer>()))
            if (ProgramRules::admitsSpot(spot->source, selected)) job.pointer = spot;
    if (shared_.lensOn)
        if (auto spot = call(hooks.lensSpot, std::optional<ProgramLens>()))
            if (ProgramRules::admitsSpot(spot->source, selected)) job.lens = spot;

    const std::optional<DeckState> deck = call(hooks.deck, std::optional<DeckState>());
    job.slideFromViewer = deck && deck->pageMode;

    // Which sources to fetch is decided from the pieces on air, resolved the same way as the job's
    // own; their crops are not needed for that.
    const std::vector<LayoutPiece> air = elementResolved(airPieces());
    const Rect content = ShowCompositor::contentRect(shared_.outputWidth, shared_.outputHeight, showLayout_.aspect);
    addCards(job, content);

    if (pptOnAir_) {
        if (showsKind(air, StageFill::Kind::slide))
            if (auto frame = call(hooks.slideFrame, std::optional<ShowCompositor::CroppedPicture>()); frame && frame->picture) {
                job.slideFrame = frame->picture;
                job.slideCrop = frame->crop;
            }
        // The still stands in only while an open deck has delivered no live frame.
        if (!job.slideFrame && deck && deck->isOpen)
            if (QImage still = call(hooks.slideStill, QImage()); !still.isNull()) job.slideStill = cached(still, slideCache_);
    }

    if (webOnAir_ && showsKind(air, StageFill::Kind::web) && hooks.trackWeb) hooks.trackWeb();
    std::vector<std::string> elements;
    for (const LayoutPiece& piece : air)
        if (piece.fill.kind() == StageFill::Kind::elem &&
            std::find(elements.begin(), elements.end(), piece.fill.id()) == elements.end())
            elements.push_back(piece.fill.id());
    if (!elements.empty()) {
        // With both a web piece and an element on air, trackWeb runs twice in one job.
        if (hooks.trackWeb) hooks.trackWeb();
        for (const std::string& id : elements)
            if (auto scenes = call(hooks.elementScenes, std::vector<WebElementScene> {}, id); !scenes.empty())
                job.elementScenes[id] = std::move(scenes);
    } else if (!webOnAir_ && hooks.dropWebBuffer) {
        // Reached only when neither an element nor the web source is on air, so the buffer is not
        // dropped while something still shows it.
        hooks.dropWebBuffer();
    }
    if (hooks.refreshWebPreviews) hooks.refreshWebPreviews();
    if (hooks.refreshWebPaint) hooks.refreshWebPaint();

    if (hooks.media) {
        const MediaPicture media = hooks.media();
        // A live buffer wins and carries its crop; a still goes without one.
        if (media.buffer) {
            job.mediaFrame = media.buffer;
            job.mediaCrop = media.crop;
        } else if (!media.still.isNull()) {
            job.mediaStill = cached(media.still, mediaCache_);
        }
    }

    if (hooks.guests) {
        const std::vector<GuestView> guests = hooks.guests();
        for (const LayoutPiece& piece : air) {
            if (piece.fill.kind() != StageFill::Kind::guest) continue;
            const auto guest = std::find_if(guests.begin(), guests.end(), [&](const GuestView& g) { return g.id == piece.fill.id(); });
            // A guest who left or hid the video gets no entry in the job.
            if (guest == guests.end() || guest->videoHidden) continue;
            // A pinned still wins over the live picture.
            const PixelBuffer& picture = guest->stillPinned && guest->still ? guest->still
                                         : guest->live && guest->picture    ? guest->picture
                                         : guest->still                     ? guest->still
                                                                            : guest->picture;
            // The choice above ends with the last picture of a guest who is not live and has no
            // still, and that may be empty too.
            if (picture) job.guests[guest->id] = GuestPicture {picture, {0, 0, 1, 1}};
        }
    }

    bool meetingFrame = false;
    if (showsKind(air, StageFill::Kind::conference)) {
        if (call(hooks.meetingJoined, false) && hooks.trackMeeting) hooks.trackMeeting();
        if (auto frame = call(hooks.meetingFrame, std::optional<ShowCompositor::CroppedPicture>()); frame && frame->picture) {
            job.conferenceFrame = frame->picture;
            job.conferenceCrop = frame->crop;
            meetingFrame = true;
        }
    }
    // The still is also fetched when no conference piece is on air, since no frame was taken then.
    if (!meetingFrame)
        if (QImage still = call(hooks.meetingStill, QImage()); !still.isNull()) job.conferenceStill = cached(still, meetingCache_);

    const Size canvas {static_cast<double>(shared_.outputWidth), static_cast<double>(shared_.outputHeight)};
    const auto graphics = hooks.graphics ? hooks.graphics(shared_.activeSetID, containers(), canvas, content, 0) : std::nullopt;
    const auto transition = call(hooks.transitionDraw, std::optional<ShowTransitionDraw>(), true);
    if (graphics) graphics->apply(job);
    // Set after the graphics are applied, so the hook's answer stands, even an empty one.
    job.transition = transition;
    // The stage board gets an empty frame once, then is left alone while graphics stay empty.
    if ((!graphics || graphics->isEmpty()) && !transition) {
        // For graphics, empty, empty with no transition, the stage is called on the first two
        // frames and skipped on the third.
        if (!graphicsIdleOn_ && hooks.showGraphicsOnStage) hooks.showGraphicsOnStage(graphics.value_or(ProgramGraphics {}));
        graphicsIdleOn_ = true;
    } else {
        if (hooks.showGraphicsOnStage) hooks.showGraphicsOnStage(graphics.value_or(ProgramGraphics {}));
        // Clears the flag so that the next idle stretch sends its one empty frame again.
        graphicsIdleOn_ = false;
    }

    std::vector<LayoutPiece> screens = job.pieces;
    if (dual_->drawing()) {
        // Built from the finished job, so it has to follow every step that fills it.
        verticalJob_ = makeVerticalJob(job);
        screens.insert(screens.end(), verticalJob_.pieces.begin(), verticalJob_.pieces.end());
    }
    // One snapshot serves both programs; without the vertical pieces, a screen shown only there
    // would have no buffer.
    snapshotScreens(screens);
    if (call(hooks.isolatedOpen, false) && hooks.noteIsolated) hooks.noteIsolated();

    ShowTrace::addMs("gather", (HostClock::nowSeconds() - started) * 1000);
    ShowTrace::count("gather");
    return job;
}

} // namespace korvessa
