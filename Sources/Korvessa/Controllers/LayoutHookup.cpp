#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/Board/BoardPictures.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"

#include <algorithm>
#include <set>

#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QShortcut>
#include <QTabBar>
#include <QWidget>

#include "Korvessa/Capture/CameraController.hpp"
#include "Korvessa/Capture/FrameDisplayLayer.hpp"
#include "Korvessa/Capture/ScreenFeed.hpp"
#include "Korvessa/LayoutLibrary/LayoutCanvas.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/SourceNeed.hpp"
#include "Korvessa/Controllers/TabPlacement.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
} // namespace

// Live pictures: camera previews and screen views bound to the running captures while a card
// is attached; the other sources' newest frames from the program's registry.
class LayoutHookup::LivePictures final : public LayoutLivePictures, public LayoutCanvas::Questions {
public:
    explicit LivePictures(LayoutHookup& hookup) : hookup_(hookup) {}

    std::optional<std::pair<QImage, Rect>> picture(const StageFill& fill) const override {
        auto frame = hookup_.state_.pictures->picture(fill.token());
        if (!frame || !frame->buffer) return std::nullopt;
        const int w = frame->buffer.width(), h = frame->buffer.height();
        const double scale = std::min(1.0, 480.0 / std::max(w, 1));
        QImage image = PreviewScaler::scaled(frame->buffer, QSize(std::max(1, int(w * scale)), std::max(1, int(h * scale))),
                                             PreviewScaler::Quality::smooth, previewInsets(*frame));
        if (image.isNull()) return std::nullopt;
        return std::make_pair(std::move(image), frame->crop);
    }
    void bindCamera(const StageFill& fill, FrameDisplayLayer* layer) override {
        if (CameraController* c = hookup_.camera(fill)) c->attachPreview(layer);
    }
    void unbindCamera(const StageFill& fill, FrameDisplayLayer* layer) override {
        if (CameraController* c = hookup_.camera(fill)) c->detachPreview(layer);
    }
    void bindScreen(const StageFill& fill, ScreenPicture* picture) override {
        if (ScreenFeed* feed = hookup_.screen(fill)) feed->addMirror(picture);
    }
    void unbindScreen(const StageFill& fill, ScreenPicture* picture) override {
        if (ScreenFeed* feed = hookup_.screen(fill)) feed->removeMirror(picture);
    }
    double cameraAspect(const StageFill& fill) const override {
        return hookup_.camera(fill) ? hookup_.program_.sourceAspect(fill) : 16.0 / 9.0;
    }
    Rect seedLook(const StageFill& fill) const override {
        LayoutPiece piece;
        piece.fill = fill;
        piece.keepsCrop = false;
        return hookup_.program_.resolvedLook(piece);
    }

private:
    LayoutHookup& hookup_;
};

LayoutHookup::LayoutHookup(ProgramState& state, ProgramWiring& program) : state_(state), program_(program) {}

CameraController* LayoutHookup::camera(const StageFill& fill) const {
    if (PictureKind::of(fill)->liveView() != PictureKind::LiveView::device) return nullptr;
    return program_.providers().captureSlots->camera(fill.id());
}

ScreenFeed* LayoutHookup::screen(const StageFill& fill) const {
    if (PictureKind::of(fill)->liveView() != PictureKind::LiveView::screen) return nullptr;
    return program_.providers().captureSlots->screen(fill.id());
}

LayoutHookup::~LayoutHookup() {
    // The window owns the views; it may be gone already.
    if (library_) library_->setVisible(false);
    if (strip_) strip_->setVisible(false);
}

double LayoutHookup::outputAspect() const {
    return double(state_.outputWidth) / (state_.outputHeight < 2 ? 1 : state_.outputHeight);
}

bool LayoutHookup::recordingOrStreaming() const {
    return program_.providers().outputs->recording() || program_.providers().outputs->streaming();
}

bool LayoutHookup::recordingLocked() const { return program_.providers().outputs->recording(); }

void LayoutHookup::sourceNeedChanged() {
    program_.providers().captureSlots->updateCameraNeed();
    program_.providers().captureSlots->updateScreenNeed();
}

void LayoutHookup::embed(QWidget* mainColumn, QWidget* tabBar, QWidget* above) {
    if (library_ || !mainColumn || !mainColumn->parentWidget()) return;
    mainColumn_ = mainColumn;
    above_ = above;
    QWidget* content = mainColumn->parentWidget();

    // The library, the strip and the editor show the same live pictures.
    if (!live_) live_ = std::make_unique<LivePictures>(*this);
    library_ = new LayoutLibrary(content);
    library_->live = live_.get();
    libraryLinks_.clear();
    libraryLinks_ += library_->onClose.connect([this] { closeLibrary(); });
    libraryLinks_ += library_->onUse.connect([this](const std::string& id) { useLayout(id); });
    libraryLinks_ += library_->onEdit.connect([this](const std::string& id) { editLayout(id); });
    libraryLinks_ += library_->onNew.connect([this] { newLayout(); });
    libraryLinks_ += library_->onDuplicate.connect([this](const std::string& id) { duplicateLayout(id); });
    libraryLinks_ += library_->onDelete.connect([this](const std::string& id) { deleteLayout(id); });
    libraryLinks_ += library_->onReset.connect([this](const std::string& id) { resetLayout(id); });
    libraryLinks_ += library_->onRename.connect([this](const std::string& id) { renameLayout(id); });
    libraryLinks_ += library_->onReordered.connect([this] { shell.rebuildLayoutMenu(); });
    libraryLinks_ += library_->onVisibility.connect([this](bool) { sourceNeedChanged(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), library_);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, library_, [this] { closeLibrary(); });
    library_->setVisible(false);
    content->installEventFilter(this);

    editor_ = new LayoutCanvas(content);
    editor_->live = live_.get();
    editor_->questions = live_.get();
    libraryLinks_ += editor_->onSave.connect([this] { saveEditor(); });
    libraryLinks_ += editor_->onCancel.connect([this] { cancelEditor(); });
    libraryLinks_ += editor_->onFrame.connect([this] { editorLookChanged(); });
    auto* editorEscape = new QShortcut(QKeySequence(Qt::Key_Escape), editor_);
    editorEscape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(editorEscape, &QShortcut::activated, editor_, [this] { cancelEditor(); });
    editor_->setVisible(false);

    strip_ = new SourceAirStrip;
    strip_->live = live_.get();
    libraryLinks_ += strip_->onPick.connect([this](const std::string& id) { pickSourceLayout(id); });
    libraryLinks_ += strip_->onOpenLibrary.connect([this] { showLibrary(); });
    strip_->setFixedHeight(176);
    if (auto* column = qobject_cast<QBoxLayout*>(mainColumn->layout())) {
        const int at = tabBar ? column->indexOf(tabBar) : -1;
        column->insertWidget(at + 1, strip_);
    } else {
        strip_->setParent(mainColumn);
    }
    strip_->setVisible(false);
}

bool LayoutHookup::eventFilter(QObject* watched, QEvent* event) {
    if (library_ && watched == library_->parentWidget() && event->type() == QEvent::Resize) placeLibrary();
    return QObject::eventFilter(watched, event);
}

// Over the whole window below the title strip, above the status bar.
void LayoutHookup::placeLibrary() {
    if (!library_ || !mainColumn_) return;
    QWidget* content = library_->parentWidget();
    const int top = above_ && above_->isVisible() ? above_->geometry().bottom() + 1 : 0;
    const int bottom = mainColumn_->geometry().bottom();
    library_->setGeometry(0, top, content->width(), std::max(bottom - top + 1, 100));
    if (editor_) editor_->setGeometry(library_->geometry());
}

LayoutCanvas* LayoutHookup::editor() const { return editor_.data(); }

void LayoutHookup::editLayout(const std::string& id) {
    if (!editor_) return;
    if (recordingLocked()) {
        if (shell.status) shell.status->showStatusText(StatusText::of("layoutEditor.locked"));
        return;
    }
    const auto layout = ShowLayouts::resolved(id);
    if (!layout) return;
    editingID_ = id;
    newName_.reset();
    openEditor(layout->aspect, layout->pieces);
}

void LayoutHookup::newLayout() {
    if (!editor_) return;
    if (recordingLocked()) {
        if (shell.status) shell.status->showStatusText(StatusText::of("layoutEditor.locked"));
        return;
    }
    if (!shell.questions) return;
    const auto name = shell.questions->askText(qs(L10n::t("layoutEditor.newTitle")), qs(L10n::t("layoutEditor.newBody")),
                                    qs(L10n::t("layoutEditor.newName")), qs(L10n::t("layoutEditor.create")));
    if (!name) return;
    editingID_.reset();
    newName_ = name->empty() ? L10n::t("layoutEditor.newName") : *name;
    LayoutPiece web;
    web.fill = StageFill::web();
    web.rect = {0, 0, 1, 1};
    openEditor(ShowLayouts::nearest(outputAspect()).ratio, {web});
}

void LayoutHookup::openEditor(double aspect, std::vector<LayoutPiece> pieces) {
    editor_->aspect = aspect;
    editor_->setPieces(std::move(pieces));
    editor_->setSelected(std::nullopt);
    editor_->update();
    if (library_) library_->setVisible(false);
    if (mainColumn_) mainColumn_->setVisible(false);
    placeLibrary();
    editor_->setVisible(true);
    editor_->raise();
    editor_->setFocus();
    sourceNeedChanged();
}

void LayoutHookup::closeEditor() {
    editingID_.reset();
    newName_.reset();
    editor_->setVisible(false);
    // The pieces go, and with them the live bindings of their wells.
    editor_->setPieces({});
    showLibrary();
    sourceNeedChanged();
}

void LayoutHookup::saveEditor() {
    if (!editor_ || !editor_->isVisible() || recordingLocked()) return;
    std::vector<LayoutPiece> pieces = editor_->pieces();
    if (pieces.empty()) {
        // An empty stage is stored as the page over the whole picture.
        LayoutPiece web;
        web.fill = StageFill::web();
        web.rect = {0, 0, 1, 1};
        pieces.push_back(web);
    }
    if (newName_) {
        const ShowLayout made = ShowLayouts::addCustom(*newName_, editor_->aspect, pieces);
        closeEditor();
        useLayout(made.id);
    } else if (editingID_) {
        const std::string id = *editingID_;
        auto edits = ShowLayouts::edits();
        edits[id] = pieces;
        ShowLayouts::writeEdits(edits);
        closeEditor();
        if (id == program_.showLayout().id) useLayout(id);
    } else {
        closeEditor();
    }
    shell.rebuildLayoutMenu();
    refreshLibrary();
}

void LayoutHookup::cancelEditor() {
    if (!editor_ || !editor_->isVisible()) return;
    closeEditor();
}

// A look changed on the layout on air shows in the program at once.
void LayoutHookup::editorLookChanged() {
    if (!editor_ || !editingID_ || *editingID_ != program_.showLayout().id) return;
    ShowLayout layout = program_.showLayout();
    layout.pieces = editor_->pieces();
    adopt(layout.pieces);
    program_.setLayout(layout);
    program_.applyLiveLayout();
}

void LayoutHookup::refreshLibrary(const std::optional<std::string>& select) {
    if (library_ && library_->isVisible()) library_->reload(program_.showLayout().id, select, outputAspect());
}

void LayoutHookup::showLibrary() {
    if (!library_) return;
    const bool busy = recordingOrStreaming();
    library_->recording = busy;
    library_->shapes()->setEnabled(!busy);
    library_->updateTools();
    library_->reload(program_.showLayout().id, std::nullopt, outputAspect());
    placeLibrary();
    if (mainColumn_) mainColumn_->setVisible(false);
    library_->setVisible(true);
    library_->raise();
    library_->setFocus();
}

void LayoutHookup::closeLibrary() {
    if (!library_) return;
    library_->setVisible(false);
    if (mainColumn_) mainColumn_->setVisible(true);
    if (strip_ && strip_->isVisible()) offerLayouts(stripFilter_, false);
}

void LayoutHookup::adopt(const std::vector<LayoutPiece>& pieces) {
    program_.providers().stage->ensureSets();
    std::vector<ShowContainer> boxes = ShowContainers::boxes(pieces);
    if (boxes.empty()) boxes = ShowContainers::corner();
    program_.containers() = boxes;
    program_.selectedContainerID = boxes.empty() ? std::string() : boxes.front().id;
    ShowContainers::save(boxes);
    program_.storeActiveSet();
}

void LayoutHookup::useLayout(const std::string& id) {
    auto resolved = ShowLayouts::resolved(id);
    if (!resolved) return;
    ShowLayout layout = *resolved;
    layout.aspect = outputAspect();
    adopt(layout.pieces);
    UserDefaults::standard().set(ShowLayouts::currentKey, id);
    // Keeps the layout's id and title; the on-air pieces follow the adopted boxes.
    program_.setLayout(layout);
    shell.rebuildLayoutMenu();
    refreshLibrary();
    if (recordingOrStreaming()) program_.applyLiveLayout();
    else program_.placeOutput();
}

void LayoutHookup::duplicateLayout(const std::string& id) {
    if (recordingLocked()) return;
    auto resolved = ShowLayouts::resolved(id);
    if (!resolved) return;
    const ShowLayout copy = ShowLayouts::addCustom(L10n::t("library.copyTitle", resolved->title), resolved->aspect, resolved->pieces);
    if (library_) library_->reload(program_.showLayout().id, copy.id, outputAspect());
    shell.rebuildLayoutMenu();
}

void LayoutHookup::deleteLayout(const std::string& id) {
    if (recordingLocked()) return;
    auto resolved = ShowLayouts::resolved(id);
    if (!resolved || ShowLayouts::isBuiltin(id)) return;
    if (!shell.questions ||
        !shell.questions->confirm(qs(L10n::t("library.delete.title", resolved->title)), qs(L10n::t("library.delete.body")),
                       qs(L10n::t("common.delete"))))
        return;
    ShowLayouts::removeCustom(id);
    if (id == program_.showLayout().id) useLayout("web.16x9");
    if (library_) library_->reload(program_.showLayout().id, std::nullopt, outputAspect());
    shell.rebuildLayoutMenu();
}

void LayoutHookup::resetLayout(const std::string& id) {
    if (recordingLocked()) return;
    if (ShowLayouts::isBuiltin(id)) {
        auto edits = ShowLayouts::edits();
        edits.erase(id);
        ShowLayouts::writeEdits(edits);
    }
    if (id == program_.showLayout().id) {
        if (auto resolved = ShowLayouts::resolved(id)) {
            adopt(resolved->pieces);
            program_.setLayout(*resolved);
            program_.placeOutput();
        }
    }
    shell.rebuildLayoutMenu();
    refreshLibrary();
    if (strip_ && strip_->isVisible()) offerLayouts(stripFilter_, false);
}

void LayoutHookup::renameLayout(const std::string& id) {
    if (recordingLocked()) return;
    auto resolved = ShowLayouts::resolved(id);
    if (!resolved || ShowLayouts::isBuiltin(id) || !shell.questions) return;
    const auto title = shell.questions->askText(qs(L10n::t("library.rename.title")), QString(), qs(resolved->title), qs(L10n::t("common.save")));
    if (!title) return;
    ShowLayouts::rename(id, *title);
    if (id == program_.showLayout().id)
        if (auto renamed = ShowLayouts::resolved(id)) {
            ShowLayout layout = program_.showLayout();
            layout.title = renamed->title;
            program_.setLayout(layout);
        }
    shell.rebuildLayoutMenu();
    refreshLibrary();
}

LayoutHookup::Offer LayoutHookup::offerFor(const std::vector<StageFill>& wanted, double aspect) {
    return TabPlacement::stripOffer(wanted, ShowLayouts::forCamera(aspect));
}

void LayoutHookup::offerLayouts(const std::vector<StageFill>& wanted, bool applyWhenSingle) {
    if (!strip_) return;
    stripFilter_ = wanted;
    Offer offer = offerFor(wanted, outputAspect());
    if (applyWhenSingle && offer.layouts.size() == 1) {
        useLayout(offer.layouts.front().id);
        strip_->setVisible(false);
        sourceNeedChanged();
        return;
    }
    stripAcceptsPartial_ = false;
    std::set<std::string> lit;
    for (const StageFill& fill : program_.wanted()) lit.insert(fill.token());
    strip_->show(std::move(offer.layouts), program_.showLayout().id, lit, offer.note);
    strip_->setVisible(true);
    sourceNeedChanged();
}

void LayoutHookup::offerOnAir() {
    if (strip_ && strip_->isVisible()) {
        strip_->setVisible(false);
        sourceNeedChanged();
        return;
    }
    offerLayouts(program_.wanted(), false);
}

void LayoutHookup::pickSourceLayout(const std::string& id) {
    auto resolved = ShowLayouts::resolved(id);
    if (!resolved) return;
    const auto shows = TabPlacement::sourceSet(*resolved);
    std::unordered_set<StageFill> left;
    for (const StageFill& fill : program_.wanted())
        if (!shows.contains(fill)) left.insert(fill);
    if (!left.empty() && !stripAcceptsPartial_) {
        if (shell.status) shell.status->showStatus(qs(L10n::t("strip.leavesOut", SourcePlacement::sourceList(left))));
        return;
    }
    useLayout(id);
    if (strip_) strip_->setVisible(false);
    sourceNeedChanged();
    if (program_.wanted().size() == 1) shell.showSourceTab(program_.wanted().front());
}

void LayoutHookup::addViews(SourceViews& views) const {
    const auto add = [&](const std::vector<ShowLayout>& layouts) {
        for (const ShowLayout& layout : layouts)
            for (const LayoutPiece& piece : layout.pieces) views.shownLayouts.push_back(piece.fill);
    };
    if (library_ && library_->isVisible()) add(library_->layouts());
    if (strip_ && strip_->isVisible()) add(strip_->layouts());
    if (editor_ && editor_->isVisible())
        for (const LayoutPiece& piece : editor_->pieces()) views.shownLayouts.push_back(piece.fill);
}

} // namespace korvessa
