#include "Korvessa/Controllers/ProgramKinds.hpp"

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Scene/WebElementScene.hpp"

#include <algorithm>

namespace korvessa::ProgramKinds {

namespace {

constexpr double wide = 16.0 / 9.0;

// The crop the first screen slot's pane keeps; screens without a pane share it.
constexpr const char* sharedScreenCropKey = "korvessa.screen.crop";

using Drawn = PictureKind::DrawnBy;

Drawn drawnOf(const StageFill& fill) { return PictureKind::of(fill)->drawnBy(); }

bool showsDrawn(const std::vector<LayoutPiece>& pieces, Drawn drawn) {
    return std::any_of(pieces.begin(), pieces.end(), [drawn](const LayoutPiece& p) { return drawnOf(p.fill) == drawn; });
}

// A kind whose answers come from the studio's shares. The registry outlives the program, so a
// kind holds the shares weakly and answers as a plain picture once they are gone.
class SharedKind : public PictureKind {
public:
    explicit SharedKind(const std::shared_ptr<ProgramProviders>& providers) : providers_(providers) {}

protected:
    std::shared_ptr<ProgramProviders> providers() const { return providers_.lock(); }

private:
    std::weak_ptr<ProgramProviders> providers_;
};

class CameraKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    Rect look(const StageFill& fill) const override {
        const auto found = cameraLook(fill.id());
        return found ? found->crop : Rect {0, 0, 1, 1};
    }
    double aspect(const StageFill& fill) const override {
        const auto found = cameraLook(fill.id());
        return found ? ProgramRules::croppedAspect(found->videoAspect, found->crop) : wide;
    }

private:
    std::optional<ProgramSlots::CameraLook> cameraLook(const std::string& slotID) const {
        const auto shares = providers();
        if (!shares) return std::nullopt;
        ProgramSlots& cameras = *shares->captureSlots;
        if (auto found = cameras.cameraLook(slotID)) return found;
        CameraController* camera = cameras.camera(slotID);
        if (!camera) return std::nullopt;
        return ProgramSlots::CameraLook {camera->crop(), camera->monitor().videoAspect()};
    }
};

class ScreenKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    Rect look(const StageFill& fill) const override {
        if (const auto shares = providers())
            if (auto zoom = shares->captureSlots->screenZoom(fill.id())) return *zoom;
        return CameraFraming::load(sharedScreenCropKey);
    }
    double aspect(const StageFill& fill) const override {
        const auto shares = providers();
        if (!shares) return wide;
        ProgramSlots& screens = *shares->captureSlots;
        if (auto found = screens.screenAspect(fill.id())) return *found;
        ScreenFeed* feed = screens.screen(fill.id());
        return feed ? feed->monitor().contentAspect() : wide;
    }
};

// Pages: the web tab's page, its picked elements and the meeting page share one browser.
class PageKind final : public SharedKind {
public:
    enum class Part { page, element, meeting };
    PageKind(const std::shared_ptr<ProgramProviders>& providers, Part part) : SharedKind(providers), part_(part) {}

    Rect look(const StageFill&) const override {
        return part_ == Part::page ? CameraFraming::load(CameraFraming::webCropKey) : Rect {0, 0, 1, 1};
    }
    double aspect(const StageFill& fill) const override {
        const auto shares = providers();
        if (!shares) return wide;
        ProgramWeb& web = *shares->web;
        switch (part_) {
        case Part::page:
            if (auto element = web.cachedElement(web.host())) return elementAspect(web, *element);
            return web.frameAspect().value_or(wide);
        case Part::element: return elementAspect(web, fill.id());
        case Part::meeting: return wide;
        }
        return wide;
    }
    // A presenter aid on the page shows on its elements too, and the other way round.
    bool sameSource(const StageFill& fill, const StageFill& other) const override {
        if (part_ == Part::meeting) return fill == other;
        const Drawn drawn = drawnOf(other);
        return drawn == Drawn::page || drawn == Drawn::pageElement;
    }
    bool diagnosed() const override { return part_ == Part::page; }
    // The page is followed while it or one of its elements is on air, and let go otherwise; a
    // meeting on air keeps its meeting followed. The page part does this for all three.
    void gather(Frame& frame) override {
        const auto shares = providers();
        if (part_ != Part::page || !shares) return;
        ProgramWeb& web = *shares->web;
        const bool pageWanted = std::find(frame.wanted.begin(), frame.wanted.end(), StageFill::web()) != frame.wanted.end();
        if (pageWanted && showsDrawn(frame.air, Drawn::page)) web.track();
        std::vector<std::string> elements;
        for (const LayoutPiece& piece : frame.air)
            if (drawnOf(piece.fill) == Drawn::pageElement &&
                std::find(elements.begin(), elements.end(), piece.fill.id()) == elements.end())
                elements.push_back(piece.fill.id());
        if (!elements.empty()) {
            web.track();
            // An element's parts are cut from the page, unless the page hands a part its own picture.
            for (const std::string& id : elements) {
                std::vector<PictureRegion>& parts = frame.job.regions[StageFill::elem(id).token()];
                const std::vector<WebElementScene> scenes = web.elementScenes(id);
                for (std::size_t n = 0; n < scenes.size(); ++n)
                    parts.push_back({StageFill::web().token(), scenes[n].crop, scenes[n].rect, elementKey(id, n)});
            }
        } else if (!pageWanted) {
            web.dropBuffer();
        }
        web.refreshPreviews();
        web.refreshPaint();
        if (showsDrawn(frame.air, Drawn::meeting) && web.meetingJoined()) web.trackMeeting();
    }

private:
    static double elementAspect(ProgramWeb& web, const std::string& id) {
        const auto size = web.elementSize(id);
        return size ? ProgramRules::sizeAspect(size->width, size->height) : wide;
    }
    Part part_;
};

class SlideKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    Rect look(const StageFill&) const override { return CameraFraming::load(CameraFraming::slideCropKey); }
    // The pointer is drawn on a slide only while the slide is the document viewer's page.
    void gather(Frame& frame) override {
        const auto shares = providers();
        const std::optional<ProgramDecks::DeckState> deck = shares ? shares->decks->deck() : std::nullopt;
        if (!(deck && deck->pageMode)) frame.job.pointerless.push_back(StageFill::slide().token());
    }
    double aspect(const StageFill&) const override {
        const auto shares = providers();
        ProgramDecks::DeckState deck;
        if (shares) deck = shares->decks->deck().value_or(ProgramDecks::DeckState {});
        return ProgramRules::slideAspect(deck.usingKit, deck.slideSize.width, deck.slideSize.height);
    }
};

class MediaKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    Rect look(const StageFill&) const override {
        if (const auto shares = providers())
            if (auto zoom = shares->media->zoom()) return *zoom;
        return CameraFraming::load(CameraFraming::mediaCropKey);
    }
    double aspect(const StageFill&) const override {
        const auto shares = providers();
        const double found = shares ? shares->media->aspect().value_or(0) : 0;
        return found > 0.05 ? found : wide;
    }
    // What the series lays over its picture (a DICOM overlay) must lie in what the boxes show.
    void gather(Frame& frame) override {
        const auto shares = providers();
        if (!shares) return;
        std::vector<Rect> parts;
        for (const LayoutPiece& piece : frame.air)
            if (piece.fill.kind() == StageFill::Kind::media)
                parts.push_back(ProgramRules::shownPart(piece, piece.keepsCrop ? piece.crop : look(piece.fill), aspect(piece.fill),
                                                        frame.job.aspect));
        shares->media->setShownPart(ProgramRules::common(parts));
    }
};

class GuestKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    double aspect(const StageFill& fill) const override {
        const auto shares = providers();
        if (!shares) return wide;
        for (const ProgramGuest& guest : shares->guests->guests())
            if (guest.id == fill.id()) return ProgramRules::sizeAspect(guest.size.width, guest.size.height);
        return wide;
    }
    // The slots' placeholders are ready before the frame asks for their pictures.
    void gather(Frame& frame) override {
        const auto shares = providers();
        if (!shares) return;
        std::vector<std::string> shown;
        for (const LayoutPiece& piece : frame.air)
            if (piece.fill.kind() == StageFill::Kind::guest) shown.push_back(piece.fill.id());
        for (const StageFill& fill : frame.wanted)
            if (fill.kind() == StageFill::Kind::guest) shown.push_back(fill.id());
        if (!shown.empty()) shares->guests->showing(shown);
    }
};

} // namespace

void describe(PictureSources& sources, std::shared_ptr<ProgramProviders> providers) {
    using Kind = StageFill::Kind;
    sources.describe(Kind::camera, std::make_shared<CameraKind>(providers));
    sources.describe(Kind::screen, std::make_shared<ScreenKind>(providers));
    sources.describe(Kind::web, std::make_shared<PageKind>(providers, PageKind::Part::page));
    sources.describe(Kind::elem, std::make_shared<PageKind>(providers, PageKind::Part::element));
    sources.describe(Kind::conference, std::make_shared<PageKind>(providers, PageKind::Part::meeting));
    sources.describe(Kind::slide, std::make_shared<SlideKind>(providers));
    sources.describe(Kind::media, std::make_shared<MediaKind>(providers));
    sources.describe(Kind::guest, std::make_shared<GuestKind>(providers));
}

} // namespace korvessa::ProgramKinds
