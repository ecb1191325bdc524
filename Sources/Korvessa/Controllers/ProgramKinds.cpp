#include "Korvessa/Controllers/ProgramKinds.hpp"

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Compositor/PictureKind.hpp"
#include "KorvessaCore/Compositor/PictureSource.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <algorithm>

namespace korvessa::ProgramKinds {

namespace {

constexpr double wide = 16.0 / 9.0;

// The crop the first screen slot's pane keeps; screens without a pane share it.
constexpr const char* sharedScreenCropKey = "korvessa.screen.crop";

bool showsKind(const std::vector<LayoutPiece>& pieces, StageFill::Kind kind) {
    return std::any_of(pieces.begin(), pieces.end(), [kind](const LayoutPiece& p) { return p.fill.kind() == kind; });
}

// A kind whose answers come from the studio's shares.
class SharedKind : public PictureKind {
public:
    explicit SharedKind(std::shared_ptr<ProgramProviders> providers) : providers_(std::move(providers)) {}

protected:
    ProgramProviders& providers() const { return *providers_; }

private:
    std::shared_ptr<ProgramProviders> providers_;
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
        ProgramSlots& slots = *providers().captureSlots;
        if (auto found = slots.cameraLook(slotID)) return found;
        CameraController* camera = slots.camera(slotID);
        if (!camera) return std::nullopt;
        return ProgramSlots::CameraLook {camera->crop(), camera->monitor().videoAspect()};
    }
};

class ScreenKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    Rect look(const StageFill& fill) const override {
        if (auto zoom = providers().captureSlots->screenZoom(fill.id())) return *zoom;
        return CameraFraming::load(sharedScreenCropKey);
    }
    double aspect(const StageFill& fill) const override {
        ProgramSlots& slots = *providers().captureSlots;
        if (auto found = slots.screenAspect(fill.id())) return *found;
        ScreenFeed* feed = slots.screen(fill.id());
        return feed ? feed->monitor().contentAspect() : wide;
    }
};

// Pages: the web tab's page, its picked elements and the meeting page share one browser.
class PageKind final : public SharedKind {
public:
    enum class Part { page, element, meeting };
    PageKind(std::shared_ptr<ProgramProviders> providers, Part part) : SharedKind(std::move(providers)), part_(part) {}

    Rect look(const StageFill&) const override {
        return part_ == Part::page ? CameraFraming::load(CameraFraming::webCropKey) : Rect {0, 0, 1, 1};
    }
    double aspect(const StageFill& fill) const override {
        ProgramWeb& web = *providers().web;
        switch (part_) {
        case Part::page:
            if (auto element = web.cachedElement(web.host())) return elementAspect(*element);
            return web.frameAspect().value_or(wide);
        case Part::element: return elementAspect(fill.id());
        case Part::meeting: return wide;
        }
        return wide;
    }
    // The page is followed while it or one of its elements is on air, and let go otherwise; a
    // meeting on air keeps its meeting followed. The page part does this for all three.
    void gather(Frame& frame) override {
        if (part_ != Part::page) return;
        ProgramWeb& web = *providers().web;
        const bool pageWanted = std::find(frame.wanted.begin(), frame.wanted.end(), StageFill::web()) != frame.wanted.end();
        if (pageWanted && showsKind(frame.air, StageFill::Kind::web)) web.track();
        std::vector<std::string> elements;
        for (const LayoutPiece& piece : frame.air)
            if (piece.fill.kind() == StageFill::Kind::elem &&
                std::find(elements.begin(), elements.end(), piece.fill.id()) == elements.end())
                elements.push_back(piece.fill.id());
        if (!elements.empty()) {
            web.track();
            for (const std::string& id : elements)
                if (auto scenes = web.elementScenes(id); !scenes.empty()) frame.job.elementScenes[id] = std::move(scenes);
        } else if (!pageWanted) {
            web.dropBuffer();
        }
        web.refreshPreviews();
        web.refreshPaint();
        if (showsKind(frame.air, StageFill::Kind::conference) && web.meetingJoined()) web.trackMeeting();
    }

private:
    double elementAspect(const std::string& id) const {
        const auto size = providers().web->elementSize(id);
        return size ? ProgramRules::sizeAspect(size->width, size->height) : wide;
    }
    Part part_;
};

class SlideKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    Rect look(const StageFill&) const override { return CameraFraming::load(CameraFraming::slideCropKey); }
    double aspect(const StageFill&) const override {
        const ProgramDecks::DeckState deck = providers().decks->deck().value_or(ProgramDecks::DeckState {});
        return ProgramRules::slideAspect(deck.usingKit, deck.slideSize.width, deck.slideSize.height);
    }
};

class MediaKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    Rect look(const StageFill&) const override {
        if (auto zoom = providers().media->zoom()) return *zoom;
        return CameraFraming::load(CameraFraming::mediaCropKey);
    }
    double aspect(const StageFill&) const override {
        const double found = providers().media->aspect().value_or(0);
        return found > 0.05 ? found : wide;
    }
};

class GuestKind final : public SharedKind {
public:
    using SharedKind::SharedKind;
    double aspect(const StageFill& fill) const override {
        for (const ProgramGuest& guest : providers().guests->guests())
            if (guest.id == fill.id()) return ProgramRules::sizeAspect(guest.size.width, guest.size.height);
        return wide;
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
