// The compositors' callbacks, the camera feed's reports and the program's lifetime.

#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/ProgramPreviewView.hpp"
#include "Korvessa/Recordings/RecordStateDot.hpp"

#include "Korvessa/CameraFeed/CameraClientWatch.hpp"
#include "Korvessa/CameraFeed/CameraExtensionInstaller.hpp"
#include "Korvessa/CameraFeed/CameraPublisher.hpp"
#include "Korvessa/CameraFeed/CameraSink.hpp"
#include "Korvessa/CameraFeed/OutgoingPreview.hpp"
#include "Korvessa/Controllers/CameraFeedHookup.hpp"
#include "Korvessa/Controllers/ProgramKinds.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/StoredSwitch.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QTimer>
#include <QWidget>


namespace korvessa {

namespace {

// The vertical program's view of its compositor; its job is the one the wiring derives from
// every landscape job.
class VerticalAdapter : public VerticalCompositor {
public:
    explicit VerticalAdapter(std::shared_ptr<ShowCompositor> compositor) : compositor_(std::move(compositor)) {}
    void start(int width, int height, int fps) override {
        if (compositor_) compositor_->start(width, height, fps);
    }
    void stop() override {
        if (compositor_) compositor_->stop();
    }
    void setDemand(Demand demand) override {
        if (!compositor_) return;
        compositor_->setDemand(demand == Demand::full      ? ShowCompositor::Demand::full
                               : demand == Demand::preview ? ShowCompositor::Demand::preview
                                                           : ShowCompositor::Demand::idle);
    }
    void setRecording(bool on, int width, int height) override {
        if (compositor_) compositor_->gpu().setRecording(on, width, height);
    }
    void setPreviewOutput(bool on) override {
        if (compositor_) compositor_->gpu().setPreviewOn(on);
    }
    void setRecordFrame(std::function<void(const PixelBuffer&)> recordFrame) override {
        if (compositor_) compositor_->recordFrame = std::move(recordFrame);
    }

private:
    std::shared_ptr<ShowCompositor> compositor_;
};

} // namespace

// ---- Graphics frame ------------------------------------------------------------------------------

void applyGraphics(const ProgramGraphics& graphics, ShowJob& job) {
    // Moving pictures (the background's video or animation, the stinger) are picture sources
    // the compositor takes at each frame, not part of the job.
    job.backgroundImage = graphics.backgroundMotion ? QImage() : graphics.backgroundImage;
    job.backgroundMotion = graphics.backgroundMotion;
    job.backgroundCrop = graphics.backgroundCrop;
    job.backgroundSize = graphics.backgroundSize;
    job.backgroundFit = graphics.backgroundFit;
    job.backgroundOpacity = graphics.backgroundOpacity;
    job.overlays = graphics.overlays;
    job.jingle = graphics.jingle;
    job.brand = graphics.brand;
    job.brandOpacity = graphics.brandOpacity;
    job.changesUntold = job.changesUntold || graphics.changesUntold;
}

// ---- Life ------------------------------------------------------------------------------------------

ProgramWiring::Compositors ProgramWiring::cameraCompositors() {
    Compositors made;
    auto mainSink = std::make_unique<CameraSink>(FrameBus::Channel::main);
    auto verticalSink = std::make_unique<CameraSink>(FrameBus::Channel::vertical);
    made.mainSink = mainSink.get();
    made.verticalSink = verticalSink.get();
    made.main = ShowCompositor::create(true, FrameBus::Channel::main, std::move(mainSink));
    made.vertical = ShowCompositor::create(true, FrameBus::Channel::vertical, std::move(verticalSink));
    return made;
}

ProgramWiring::ProgramWiring(ProgramState& state) : ProgramWiring(state, Compositors {}) {}

ProgramWiring::ProgramWiring(ProgramState& state, Compositors compositors, ProgramProviders providers, std::function<double()> clock)
    : state_(state), providers_(std::make_shared<ProgramProviders>(std::move(providers))), compositor_(std::move(compositors.main)), verticalCompositor_(std::move(compositors.vertical)),
      mainSink_(compositors.mainSink), verticalSink_(compositors.verticalSink),
      publisher_(std::make_unique<CameraPublisher>()), now_(clock ? std::move(clock) : std::function<double()>(&HostClock::nowSeconds)) {
    // Both programs draw from the program's picture sources.
    for (ShowCompositor* c : {compositor_.get(), verticalCompositor_.get()})
        if (c) c->setSources(state_.pictures);
    // The job asks each kind of picture for its look, shape and per-frame work.
    ProgramKinds::describe(*state_.pictures, providers_);
    dual_ = DualProgram::make(std::make_unique<VerticalAdapter>(verticalCompositor_));
    showLayout_ = ShowLayouts::current();
    // The docked preview shows what the publisher's preview shows.
    cameraLinks_ += publisher_->preview().onShown.connect([this](const PixelBuffer& surface) {
        if (dockedPreview_) dockedPreview_->show(surface);
        if (previewLarge_) previewLarge_->show(surface);
    });
}

ProgramWiring::~ProgramWiring() {
    lifetime_.end();
    stateLink_.disconnect();
    previewClose_.disconnect();
    verticalClose_.disconnect();
    dualPane_.reset();
    shutdown();
    for (QPointer<OutgoingPreview>* view : {&dockedPreview_, &verticalPreview_})
        if (*view && !(*view)->parent()) delete view->data();
    for (QPointer<QWidget>* window : {&previewWindow_, &verticalWindow_}) delete window->data();
}

void ProgramWiring::status(const QString& text) const {
    shell().showStatus(text);
}

bool ProgramWiring::busy() const { return outputs().recording() || outputs().streaming(); }

bool ProgramWiring::outputsBusy() const { return busy(); }

void ProgramWiring::lockOutputMenus(bool) { formatChanged(); }

OutgoingPreview* ProgramWiring::dockedPreview() {
    if (!dockedPreview_) {
        dockedPreview_ = new OutgoingPreview;
        dockedPreview_->setToolTip(QString::fromUtf8(FrameBus::deviceName(FrameBus::Channel::main).data()));
        watchShownSize(*dockedPreview_);
        if (publisher_->preview().surface()) dockedPreview_->show(publisher_->preview().surface());
    }
    return dockedPreview_;
}

OutgoingPreview* ProgramWiring::verticalPreview() {
    if (!verticalPreview_) {
        verticalPreview_ = new OutgoingPreview;
        verticalPreview_->setToolTip(QStringLiteral("Korvessa Vertical Camera"));
        watchShownSize(*verticalPreview_);
    }
    return verticalPreview_;
}

// ---- Wiring at launch ------------------------------------------------------------------------------

void ProgramWiring::installLive(ShowCompositor& c) {
    c.liveTransition = providers_->graphics->liveTransition();
}

void ProgramWiring::wire() {
    if (wired_) return;
    wired_ = true;
    const LifetimeGuard::Token alive = lifetime_.token();
    auto onMain = [this, alive](std::function<void()> work) {
        DispatchQueue::main().async([this, alive, work = std::move(work)] {
            if (alive) work();
        });
    };

    if (compositor_) {
        ShowCompositor& c = *compositor_;
        c.gather = [this, alive] { return alive ? compositeJob() : ShowJob(); };
        installLive(c);
        c.onPreview = [this, alive](const PixelBuffer& surface) {
            if (alive) publisher_->preview().show(surface);
        };
        // Only guests need the finished pictures handed over.
        if (providers_->guests->available())
            c.programTap = [guests = providers_->guests](const PixelBuffer& surface) { guests->sendProgram(surface, false); };
        if (providers_->outputs->available())
            c.recordFrame = [outputs = providers_->outputs](const PixelBuffer& frame) { outputs->recordFrame(frame); };
        c.onLive = [this, alive](bool isLive) {
            if (!alive) return;
            shell().refreshDeviceLights();
            providers_->graphics->syncPlayback(state_.activeSetID, isLive);
        };
    }
    if (compositor_ && mainSink_) {
        cameraLinks_ += mainSink_->onClientSize.connect([this, onMain](int width, int height) {
            onMain([this, width, height] { cameraClientSize(width, height); });
        });
        cameraLinks_ += mainSink_->onLive.connect([this, onMain](bool) { onMain([this] { shell().refreshDeviceLights(); }); });
    }
    cameraLinks_ += publisher_->onLive.connect([this, alive](bool) {
        if (alive) shell().refreshDeviceLights();
    });

    if (mainSink_) {
        // The one the launch made first, when it started the service ahead.
        installer_ = CameraExtensionInstaller::takeAhead();
        if (!installer_) installer_ = std::make_unique<CameraExtensionInstaller>();
        cameraLinks_ += installer_->onStatus.connect([this, alive](const std::string& text) {
            if (!alive) return;
            status(QString::fromStdString(text));
            shell().refreshDeviceLights();
        });
        cameraLinks_ += installer_->onChange.connect([this, alive] {
            if (alive) shell().refreshDeviceLights();
        });
        // Its first look at the service is the launch's step (finishLaunch), with the
        // automatic-install choice made.
    }

    // The program's picture follows these. The tabs only choose where the presenter's spots
    // show, and spots show only over a source's picture: a resting program shows none. The web
    // pages' painting follows the pane and tabs shown at once, not at the next job.
    stateLink_ = state_.onChange.connect([this](ProgramState::Change change) {
        using Change = ProgramState::Change;
        if (change == Change::sourceTabs || change == Change::webTabs) providers_->web->refreshPaint();
        else wakeCompositors();
    });

    // The virtual cameras are on unless switched off.
    const bool feeds = storedSwitch("korvessa.virtual.camera").value_or(true);
    for (ShowCompositor* c : {compositor_.get(), verticalCompositor_.get()})
        if (c) c->setFeedsCamera(feeds);

    providers_->guests->setOutputFPS(state_.outputFPS);
    formatChanged();
    wireDual();

    // The replay buffer follows its setting once the window exists.
    onMain([this] {
        outputs().syncReplay();
    });
}

void ProgramWiring::wakeCompositors() const { waker()(); }

std::function<void()> ProgramWiring::waker() const {
    return [main = std::weak_ptr<ShowCompositor>(compositor_), vertical = std::weak_ptr<ShowCompositor>(verticalCompositor_)] {
        for (const auto& weak : {main, vertical})
            if (auto compositor = weak.lock()) compositor->wake();
    };
}

void ProgramWiring::cameraClientSize(int width, int height) {
    if (!ProgramRules::clientSizeApplies(width, height, state_.outputWidth, state_.outputHeight, showLayout_.aspect, busy()))
        return;
    applyOutput(width, height, state_.outputFPS, true);
}

void ProgramWiring::shutdown() {
    // Stopping waits for the render queues, where a slow machine may still be warming up.
    for (const auto& compositor : {compositor_, verticalCompositor_})
        if (compositor) compositor->gpu().abandonWarmUp();
    if (publisher_) publisher_->setLive(false);
    mainWatch_.reset();
    verticalWatch_.reset();
    if (dual_) dual_->shutdown();
    if (compositor_) compositor_->stop();
    if (verticalCompositor_) verticalCompositor_->stop();
}

void ProgramWiring::attachView(std::shared_ptr<ProgramPreviewView> view) { view_ = view; }

} // namespace korvessa
