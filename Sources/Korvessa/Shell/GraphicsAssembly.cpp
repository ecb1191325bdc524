// The studio's on-air graphics: playout, nameplates, the chat card and the editor's desk.

#include "Korvessa/Shell/GraphicsAssembly.hpp"

#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/CommentsWindow/CommentsDesk.hpp"
#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/PeopleWindow/PeopleDesk.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/LiveComments/LiveCommentCard.hpp"
#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"
#include "KorvessaCore/People/Nameplate.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/PlatePaint.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/LifetimeGuard.hpp"

namespace korvessa {

namespace {

// The featured chat comment's card over the whole program canvas.
class FeaturedCommentCard final : public ShowGraphicsStore::CanvasLayers {
public:
    std::vector<ShowGraphic> layers(Size content) const override {
        auto& hub = LiveCommentHub::shared();
        auto featured = hub.featured();
        if (!featured || !(content.width > 1) || !(content.height > 1)) return {};
        return {LiveCommentCard::graphic(*featured, content, hub.position())};
    }
};

} // namespace

GraphicsAssembly::GraphicsAssembly() = default;

GraphicsAssembly::~GraphicsAssembly() = default;

void GraphicsAssembly::installLayers(const Parts& parts, const LifetimeGuard& lifetime, std::vector<NotificationObserver>& observers) {
    ProgramWiring& program = parts.program;
    playoutLinks_ =
        GraphicsPlayoutWiring::install({&ShowGraphicsStore::shared(), &parts.state, program.sharedProviders(), parts.audio.desk(), &parts.status});
    // The program's layer pictures are drawn on a worker: a layer entering never holds up the
    // main thread.
    changeWake_ = ShowGraphicsStore::shared().onChange.connect(program.waker());
    ShowGraphicsStore::shared().drawLayersAhead(true);
    // The people directory's nameplates join every program frame; placement asks each source's
    // picture shape, and the people window previews through the same layers.
    nameplates_ = std::make_unique<SceneNameplates>(ShowGraphicsStore::shared(), PeopleStore::shared());
    nameplates_->install();
    // A person's name or picture changes the nameplates of a resting program.
    observers.push_back(NotificationCenter::defaultCenter().addObserver(
        PeopleStore::didChangeNotification, nullptr, &DispatchQueue::main(),
        [wake = program.waker()](const Notification&) { wake(); }));
    // The program stays while the root lives.
    Nameplate::setPictureAspect([program = &program, alive = lifetime.token()](const StageFill& fill) -> std::optional<double> {
        if (!alive) return std::nullopt;
        return program->sourceAspect(fill);
    });
    PlatePaint::setNameplates(nameplates_.get());
    // The featured chat comment's card over every program frame; the window is made now and
    // starts reading chat when it is first shown.
    ShowGraphicsStore::shared().canvasLayers = std::make_shared<FeaturedCommentCard>();
    comments_ = std::make_unique<CommentsDesk>(LiveCommentHub::shared());
    featuredWake_ = comments_->onFeaturedChange.connect(program.waker());
}

namespace {

// The desk's person questions go to the studio's people window.
class StudioPeopleWindow final : public graphicseditor::GraphicsDesk::PeopleWindow {
public:
    void editPerson(const std::string& caption, const std::optional<std::string>& personID, NameplateGroup group, bool tall,
                    std::function<void(std::optional<std::string>)> onAssign) override {
        PeopleDesk::shared().present(PeopleTarget {caption, personID, group, tall},
                                     [onAssign = std::move(onAssign)](const std::optional<std::string>& chosen) { onAssign(chosen); });
    }
};

} // namespace

void GraphicsAssembly::makeDesk(SceneControlWiring& scenes, ContainerBoard* board) {
    desk_ = std::make_unique<graphicseditor::GraphicsDesk>(ShowGraphicsStore::shared());
    scenes.useGraphicsDesk(*desk_);
    desk_->useSoundboard(Soundboard::shared());
    if (nameplates_) desk_->usePeople(*nameplates_, PeopleStore::shared());
    desk_->peopleWindow = std::make_shared<StudioPeopleWindow>();
    if (board) board->graphics = desk_.get();
}

void GraphicsAssembly::shutdown() {
    LiveCommentHub::shared().hide();
    LiveCommentHub::shared().stop();
    if (comments_) comments_->hide();
    ShowGraphicsStore::shared().canvasLayers.reset();
    GraphicsPlayoutWiring::shutdown(ShowGraphicsStore::shared());
    Nameplate::setPictureAspect({});
    PlatePaint::setNameplates(nullptr);
    if (desk_) desk_->forgetPeople();
    nameplates_.reset();
}

void GraphicsAssembly::release() {
    desk_.reset();
    comments_.reset();
    nameplates_.reset();
}

void GraphicsAssembly::languageChanged() {
    if (desk_) desk_->applyLanguage();
}

} // namespace korvessa
