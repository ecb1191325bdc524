/*
 * Turns what the canvas, the inspector and the package panel report into changes to the graphics
 * store, then brings those views and the open galleries up to date. An edit made here usually ends
 * inline typing, announces itself through willChange, writes inside store_.update for the scene
 * setID names, and finishes with edited, afterChange or structuralFinish. The selection is held in
 * selectedID, which may name a layer or a nameplate; nameplate edits go to the person's design,
 * not to the scene's layers. While the desk is active a timer of about 30 ticks a second moves
 * what moves on its own and decides when the scene is drawn again. The desk, its canvas and its
 * inspector can end in different orders, so the destructor cuts the links between them before it
 * deletes what has no parent.
 */
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"

#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/GalleryTiles.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"
#include "Korvessa/GraphicsEditor/PackagePanel.hpp"
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/Graphics/ShowTitleTemplate.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "Platform/DispatchQueue.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/TextTrim.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"

#include <QImageReader>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cctype>

namespace korvessa::graphicseditor {

// The canvas's nameplate questions, answered from the people the desk was handed. Here, beside
// the destructor, which must see the whole class to let it go.
class GraphicsDesk::PlateAnswers final : public GraphicsCanvasView::PlateQuestions {
public:
    explicit PlateAnswers(GraphicsDesk& desk) : desk_(desk) {}
    // Reads nameplates_ without a check, which holds because usePeople sets it before it hands
    // this object to the canvas.
    GraphicsCanvasView::Plates plates(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID) override {
        auto result = desk_.nameplates_->layers(boxes, content, setID);
        return GraphicsCanvasView::Plates {std::move(result.signature), std::move(result.layers)};
    }
    // An unknown person and a person with no content both give an empty name, which the canvas
    // takes as nothing to show.
    std::string personName(const std::string& personID) override {
        const auto person = desk_.people_->person(personID);
        return person && person->hasContent() ? person->displayName() : std::string();
    }

private:
    GraphicsDesk& desk_;
};

// Keeps the addresses of both arguments, so they must outlive the desk's use of them. The answers
// object reads through the desk, so a second call with other people reuses it. Emptying the
// canvas's plate stamp keeps plates built from the earlier people from passing as current.
void GraphicsDesk::usePeople(SceneNameplates& nameplates, PeopleStore& people) {
    nameplates_ = &nameplates;
    people_ = &people;
    GraphicsCanvasView& c = view();
    if (!plateAnswers_) plateAnswers_ = std::make_unique<PlateAnswers>(*this);
    c.plateQuestions = plateAnswers_.get();
    c.forgetPlates();
}

// Picks how often the scene is drawn again, counted in ticks of the 30-a-second pulse. A countdown
// is tested first and wins over an animated background: every 3rd tick, about 10 times a second.
// An animated background alone gives every 2nd tick, about 15 a second. Anything else that wants a
// refresh, such as a clock, gets tick 30, 60, 90, so about once a second.
bool pulseRefreshes(int tick, bool refreshWanted, bool countdownVisible, bool animatedBackground) {
    if (!refreshWanted) return false;
    if (countdownVisible) return tick % 3 == 0;
    if (!animatedBackground) return tick % 30 == 0;
    return tick % 2 == 0;
}

GraphicsDesk::GraphicsDesk(ShowGraphicsStore& store) : store_(store) {
    // New titles hug their text as the layers draw it; without this layout they shrank to a
    // sliver that cut the text.
    if (!ShowTextFitting::measure())
        ShowTextFitting::setMeasure([](const ShowGraphic& layer, double width) {
            // Captures nothing of the desk, because ShowTextFitting keeps this function beyond the
            // desk's life. The test above leaves a measure that is already set in place.
            const QSizeF size = ShowGraphicRaster::measure(layer, width);
            return Size {size.width(), size.height()};
        });
    // Edits from anywhere (the board, the history, another window) reach the open editor, except
    // in the middle of a drag, which writes the store itself at every step.
    store_.listeners.push_back([this, alive = lifetime_.token()] {
        // This listener stays in the store's list after the desk has ended, so the token must be
        // tested first; the other tests read members. An inactive desk can skip the news because
        // setActive reloads when it becomes active again.
        if (!alive || !active_ || (canvas_ && canvas_->isDragging)) return;
        reload();
    });
    // An added or removed user shader is shown (or gone) in the inspector and open galleries.
    const auto reloadOnChange = [this, alive = lifetime_.token()](const Notification&) {
        if (alive) reload();
    };
    // The handler is asked for on the main queue because reload works on widgets, which Qt allows
    // on the GUI thread only.
    shadersChanged_ = NotificationCenter::defaultCenter().addObserver(ShowCustomShaders::shared().changeNotification(), nullptr,
                                                                      &DispatchQueue::main(), reloadOnChange);
    transitionsChanged_ = NotificationCenter::defaultCenter().addObserver(ShowCustomTransitions::shared().changeNotification(), nullptr,
                                                                          &DispatchQueue::main(), reloadOnChange);
}

GraphicsDesk::~GraphicsDesk() {
    // Comes first, so that the store listener and the two shader observers find their token ended
    // whatever the steps below set off.
    lifetime_.end();
    // An inspector the editor keeps outlives the desk.
    if (package_) package_->questions = nullptr;
    galleryLinks_.clear();
    transitionGalleryLinks_.clear();
    // The pulse holds the desk: it goes with it.
    delete pulse_;
    pulse_ = nullptr;
    canvasLinks_.clear();
    // Told after the desk's own canvas links are gone but before any widget is deleted, so a
    // hearer can still reach the canvas to drop its own connections.
    onEnded();
    if (canvas_) canvas_->dropCallbacks();
    // A widget with a parent belongs to that parent under Qt's rules and is left to it; only those
    // no host took in are deleted here. The scroll area goes before the inspector because it is
    // the inspector's parent once inspectorView has run, and deleting it deletes the inspector
    // too. The last test then matters for an inspector that was built but not put in a scroll
    // area.
    if (canvas_ && !canvas_->parent()) delete canvas_.data();
    if (inspectorScroll_ && !inspectorScroll_->parent()) delete inspectorScroll_.data();
    if (inspector_ && !inspector_->parent()) delete inspector_.data();
}

// The inspector scrolls inside the editor's column: its sections are taller than a window.
QWidget* GraphicsDesk::inspectorView() {
    if (inspectorScroll_) return inspectorScroll_;
    inspectorScroll_ = new QScrollArea;
    inspectorScroll_->setFrameShape(QFrame::NoFrame);
    inspectorScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inspectorScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    inspectorScroll_->setWidgetResizable(true);
    // setWidget makes the scroll area the inspector's parent and owner. With the resizable flag
    // above, the inspector takes the column's width, which it needs as there is no horizontal
    // scroll bar.
    inspectorScroll_->setWidget(&inspector());
    return inspectorScroll_;
}

// The package panel's questions, answered from the desk's own.
class GraphicsDesk::PackageAnswers final : public PackagePanel::Questions {
public:
    explicit PackageAnswers(const GraphicsDesk& desk) : desk_(desk) {}
    std::vector<std::pair<std::string, std::string>> sceneTitles() const override { return desk_.sceneTitles(); }
    std::optional<std::filesystem::path> pickFile(bool movie) const override { return desk_.pickFile(movie ? FileKind::movie : FileKind::sound); }

private:
    const GraphicsDesk& desk_;
};

GraphicsInspector& GraphicsDesk::inspector() {
    if (inspector_) return *inspector_;
    inspector_ = new GraphicsInspector(*this, store_);
    PackagePanel& panel = *inspector_->package;
    package_ = &panel;
    // May still be null here. useSoundboard sets both places again when a board arrives, so the
    // inspector can be built before or after it.
    panel.soundboard = soundboard_;
    inspector_->transition->soundboard = soundboard_;
    packageAnswers_ = std::make_unique<PackageAnswers>(*this);
    panel.questions = packageAnswers_.get();
    packageLinks_ += panel.onWillChange.connect([this] { willChange(false); });
    // The panel has already changed its own data, so the inspector is not loaded again here. The
    // pulse is checked because the edit may arrive on an active desk that has no timer yet.
    packageLinks_ += panel.onEdited.connect([this] {
        edited();
        if (!active_) return;
        refreshCanvas();
        syncPulse();
    });
    return *inspector_;
}

PackagePanel& GraphicsDesk::packagePanel() { return *inspector().package; }

void GraphicsDesk::useSoundboard(Soundboard& board) {
    soundboard_ = &board;
    inspector().transition->soundboard = &board;
    packagePanel().soundboard = &board;
}

// Builds the canvas on first use, without a parent, and wires it in the same step, so callers get
// one that already reports to the desk. Methods that should not create a canvas test canvas_
// instead.
GraphicsCanvasView& GraphicsDesk::view() {
    if (!canvas_) {
        canvas_ = new GraphicsCanvasView(store_);
        wireCanvas();
    }
    return *canvas_;
}

// The desk's own copy and paste of the selected layer; it cuts nothing.
class GraphicsDesk::OwnClipboard final : public korvessa::GraphicsCanvasView::Clipboard {
public:
    explicit OwnClipboard(GraphicsDesk& desk) : desk_(desk) {}
    void copy() override { desk_.copySelection(); }
    void cut() override {}
    void paste() override { desk_.paste(); }

private:
    GraphicsDesk& desk_;
};

void GraphicsDesk::wireCanvas() {
    GraphicsCanvasView& c = *canvas_;
    canvasLinks_ += c.onSelect.connect([this](const std::string& id) {
        selectedID = id;
        // While text is typed only the id is taken over; the canvas, the inspector and the
        // galleries catch up at the first reload after editing ends. Hearers of the selection are
        // told either way.
        if (!canvas_->isEditing()) reload();
        onSelectionChange();
    });
    // A gesture (drag or nudge) is one undo step, announced once at its start.
    canvasLinks_ += c.onWillEdit.connect([this] { willChange(false); });
    // Passing no box keeps the layer's parent. onPlace passes a box id, and there an empty one is
    // a real value: it moves the layer to the whole picture.
    canvasLinks_ += c.onNorm.connect([this](const std::string& id, const Rect& norm) { place(id, std::nullopt, norm); });
    canvasLinks_ += c.onPlace.connect([this](const std::string& id, const std::string& boxID, const Rect& norm) { place(id, boxID, norm); });
    // A drag writes the store at every step; it is saved once, when it ends.
    canvasLinks_ += c.onDragEnd.connect([this] {
        // A nameplate drag changes people, not layers, so the people store is flushed only when
        // one took place, and the flag is cleared for the next gesture. The store listener ignores
        // changes during a drag, so the reload below is what brings the inspector and galleries up
        // to date.
        if (plateDragging_ && people_) people_->flush();
        plateDragging_ = false;
        store_.persistSoon();
        edited();
        if (!canvas_->isEditing()) reload();
    });
    canvasLinks_ += c.onText.connect([this](const std::string& id, const std::string& text, const std::vector<ShowTextSpan>& spans) {
        store_.update(setID, false, false, [&](ShowSetGraphics& set) {
            for (ShowGraphic& g : set.overlays)
                if (g.id == id) {
                    // The layer's size follows its largest run in the proportion it had to it, so
                    // a step up on a title whose size is above its runs' never shows a smaller size.
                    const auto largest = [](const std::vector<ShowTextSpan>& runs) {
                        double most = 0;
                        for (const ShowTextSpan& run : runs) most = std::max(most, run.fontSize);
                        return most;
                    };
                    // Both sizes must be taken before g.spans is replaced, or the old proportion
                    // is lost. A layer of size 64 whose largest run goes from 48 to 60 becomes 64
                    // * 60 / 48 = 80. With no sized run before, the layer takes the new largest
                    // size; with none now, it keeps its own. The box is hugged last because it
                    // depends on the text and the sizes just written.
                    const double was = largest(g.spans), now = largest(spans);
                    g.title = text;
                    g.spans = spans;
                    if (now > 0) g.fontSize = std::clamp(was > 0 ? g.fontSize * now / was : now, 8.0, 400.0);
                    ShowTextFitting::hugText(g, parentSize(*this, g));
                    break;
                }
        });
        canvas_->update();
        // Only the fields that show the typed text follow it; a control being used keeps its text.
        if (inspector_) {
            LayerTextInspector& fields = *inspector_->layerText;
            if (!fields.titleField->hasFocus()) fields.titleField->setText(QString::fromStdString(text));
            // Reads the layer back from the store, so the field shows the size after the clamp to
            // 8 to 400, rounded to a whole number.
            if (!spans.empty() && !fields.sizeField->hasFocus())
                for (const ShowGraphic& g : current().overlays)
                    if (g.id == id) fields.sizeField->setText(QString::number(std::lround(g.fontSize)));
        }
        edited();
    });
    canvasLinks_ += c.onDelete.connect([this] {
        // A nameplate is not a layer of the scene, so deleting it takes the person off that
        // container's stream instead of removing anything from the overlays.
        if (const auto owner = SceneNameplates::plateOwner(selectedID)) return assignPlate(std::nullopt, owner->container, owner->stream);
        if (!selectedID.empty()) remove(selectedID);
    });
    canvasLinks_ += c.onDuplicate.connect([this] {
        if (!selectedID.empty()) duplicate(selectedID);
    });
    // The scene editor puts its own clipboard in place of this.
    if (!ownClipboard_) ownClipboard_ = std::make_unique<OwnClipboard>(*this);
    c.clipboard = ownClipboard_.get();
    canvasLinks_ += c.onArrange.connect([this](int step) {
        if (!selectedID.empty()) arrange(selectedID, step);
    });
    // Each size step is its own undo step (the mini bar's buttons are steps); clocks and
    // countdowns fill their box, so the box grows with the text.
    canvasLinks_ += c.onFontScale.connect([this](const std::string& id, double factor) {
        willChange(false);
        store_.update(setID, false, false, [&](ShowSetGraphics& set) {
            for (ShowGraphic& g : set.overlays)
                if (g.id == id) {
                    // The fonts are scaled before the box is touched, because fitting a text layer
                    // measures it at its new size. Layers that are neither text nor one of the
                    // four time widgets keep their box.
                    ShowTextFitting::scaleFonts(g, factor);
                    const bool timeWidget = g.kind == ShowGraphicKind::widget &&
                                            (g.widget == ShowWidgetKind::clock || g.widget == ShowWidgetKind::date ||
                                             g.widget == ShowWidgetKind::dateTime || g.widget == ShowWidgetKind::countdown);
                    if (timeWidget) ShowTextFitting::scaleBox(g, factor);
                    if (g.kind == ShowGraphicKind::text) ShowTextFitting::fitText(g, parentSize(*this, g));
                    break;
                }
        });
        afterChange();
    });
    wirePlates();
}

void GraphicsDesk::commitEditing() {
    if (canvas_) canvas_->endEditing();
}

void GraphicsDesk::applyLanguage() {
    if (inspector_) inspector_->applyLanguage();
    if (package_) package_->applyLanguage();
    reload();
}

// One step of a canvas gesture. It announces no undo step, since onWillEdit did so when the
// gesture began, and it leaves onEdited to onDragEnd. An id that is no longer in the scene is
// ignored. Only a repaint is asked for, not a new capture of the scene.
void GraphicsDesk::place(const std::string& id, const std::optional<std::string>& boxID, const Rect& norm) {
    if (!hasLayer(id)) return;
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            if (g.id == id) {
                if (boxID) g.boxID = *boxID;
                g.norm = norm;
            }
    });
    onChanged();
    if (canvas_) canvas_->update();
}

void GraphicsDesk::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (active_) {
        reload();
        return;
    }
    // Typing is ended while the canvas still holds its preview. The timer is then deleted by hand,
    // as it has no parent, and the count returns to 0 so the next activation starts its rhythm
    // afresh.
    commitEditing();
    if (pulse_) {
        delete pulse_;
        pulse_ = nullptr;
    }
    pulseTick_ = 0;
    if (canvas_) canvas_->dropPreview();
}

void GraphicsDesk::refreshCanvas() {
    if (!canvas_) return;
    canvas_->capturePreview();
    canvas_->update();
}

void GraphicsDesk::reload() {
    // Does nothing while text is typed, so the open editor is not overwritten; callers that need
    // the reload end the editing first. The flag stops a second reload from starting inside this
    // one, for example from a hearer of onEdited.
    if (reloading_ || (canvas_ && canvas_->isEditing())) return;
    reloading_ = true;
    GraphicsCanvasView& c = view();
    c.setID = setID;
    c.boxes = boxes;
    c.canvasSize = canvasSize;
    c.contentAspect = contentAspect;
    // A selection that names neither a layer nor a nameplate is dropped before it is copied to the
    // canvas and before the inspector loads, so neither keeps pointing at a removed layer.
    if (!selectedID.empty() && !hasLayer(selectedID) && !SceneNameplates::plateOwner(selectedID)) selectedID.clear();
    c.selectedID = selectedID;
    if (inspector_) inspector_->load();
    // Open galleries follow every edit.
    const ShowSetGraphics set = current();
    // For a gallery that is closed the pointer is null and the cast gives null, so nothing is
    // updated. A scene with no transition of its own shows the inspector's defaults in the
    // gallery.
    if (auto* open = dynamic_cast<BackgroundGalleryView*>(gallery_.data())) open->update(set.background);
    if (auto* open = dynamic_cast<TransitionGalleryView*>(transitionGallery_.data()))
        open->update(set.transition.value_or(TransitionInspector::defaults()));
    onEdited();
    if (active_) {
        refreshCanvas();
        syncPulse();
    } else if (pulse_) {
        delete pulse_;
        pulse_ = nullptr;
    }
    reloading_ = false;
}

// Makes the timer match active_ and can be called after any edit: a running timer is kept with its
// count, so frequent edits do not upset the refresh rhythm. The interval is a whole-number
// division, 33 ms. The timeout calls into the desk without a context object, so the timer must be
// deleted before the desk goes.
void GraphicsDesk::syncPulse() {
    if (!active_) {
        delete pulse_;
        pulse_ = nullptr;
        pulseTick_ = 0;
        return;
    }
    if (pulse_) return;
    pulseTick_ = 0;
    pulse_ = new QTimer;
    pulse_->setInterval(1000 / 30);
    QObject::connect(pulse_, &QTimer::timeout, [this] { tick(); });
    pulse_->start();
}

namespace {
// Tells whether a layer's picture changes with time and so needs the scene drawn again. A hold of
// 0.04 seconds or less counts as none. Tickers are left out because advanceMarquee moves them
// without a new capture.
bool timed(const ShowGraphic& g) {
    if (g.holdSeconds > 0.04) return true;
    if (g.kind != ShowGraphicKind::widget) return false;
    return g.widget == ShowWidgetKind::clock || g.widget == ShowWidgetKind::date || g.widget == ShowWidgetKind::dateTime ||
           g.widget == ShowWidgetKind::countdown;
}
} // namespace

// Looks at visible layers only. A ticker widget counts even when its flow is none; other layers
// count through their flow.
bool GraphicsDesk::needsLivePreview() const {
    for (const ShowGraphic& g : current().overlays)
        if (g.visible && (g.flow != ShowTextFlow::none || (g.kind == ShowGraphicKind::widget && g.widget == ShowWidgetKind::ticker)))
            return true;
    return false;
}

void GraphicsDesk::tick() {
    if (!active_) return;
    ++pulseTick_;
    GraphicsCanvasView* canvas = canvas_;
    // What moves on its own moves on the canvas between recaptures: text every tick, pictures
    // while the editor's window shows (animated pictures 15 times a second).
    if (canvas && needsLivePreview()) canvas->advanceMarquee();
    const bool shown = canvas && canvas->windowShown();
    if (shown) {
        canvas->advanceVideos();
        if (pulseTick_ % 2 == 0) canvas->advanceAnimatedImages();
    }
    if (store_.rehearsing()) refreshCanvas();
    const ShowSetGraphics set = current();
    const bool animated = store_.backgroundAnimation(set.background) != nullptr;
    // An animated background takes precedence over a loop video, so at most one of the two
    // background advances below runs in a tick.
    const bool loopVideo = !animated && set.background.kind == ShowBackgroundKind::loopVideo;
    bool refreshWanted = animated || loopVideo;
    bool countdown = false;
    for (const ShowGraphic& g : set.overlays) {
        if (!g.visible) continue;
        // Hidden layers ask for nothing. A scene with only a visible clock is captured about once
        // a second, and a visible countdown raises that to every 3rd tick. A scene with only a
        // ticker on a still background wants no recapture, as its strip has already been moved
        // above.
        refreshWanted = refreshWanted || timed(g);
        countdown = countdown || (g.kind == ShowGraphicKind::widget && g.widget == ShowWidgetKind::countdown);
    }
    if (shown && loopVideo) canvas->advanceLoopBack();
    if (shown && animated) canvas->advanceAnimatedBack(set.background);
    if (pulseRefreshes(pulseTick_, refreshWanted, countdown, animated)) refreshCanvas();
}

// Gives back a copy: changing it does not reach the store, which is written through store_.update.
// Code that keeps an iterator must first store the overlays in a local, as duplicate does, or the
// iterator would point into a temporary that is gone.
ShowSetGraphics GraphicsDesk::current() const { return store_.graphics(setID); }

bool GraphicsDesk::hasLayer(const std::string& id) const {
    const auto layers = current().overlays;
    return std::any_of(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == id; });
}

// Has to run before the store is written, so that a hearer can still read the state an undo goes
// back to. Separate steps pass false; mutate, setAlign and setMainColor pass true, so repeated
// changes can be joined.
void GraphicsDesk::willChange(bool coalesce) {
    onWillChange(coalesce);
}

// The lightest way to finish an edit: hearers are told, but the inspector and canvas are left as
// they are. afterChange also loads the inspector and redraws, and structuralFinish runs a whole
// reload.
void GraphicsDesk::edited() {
    onChanged();
    onEdited();
}

void GraphicsDesk::selectionChanged() {
    if (canvas_) canvas_->selectedID = selectedID;
    if (inspector_) inspector_->load();
    onSelectionChange();
}

void GraphicsDesk::select(const std::string& id) {
    // Editing must end before the selection moves, so the typed text goes to the layer it belongs
    // to and the reload below is not skipped. An id that is neither a layer nor a nameplate clears
    // the selection.
    commitEditing();
    selectedID = hasLayer(id) || SceneNameplates::plateOwner(id) ? id : std::string();
    if (canvas_) canvas_->selectedID = selectedID;
    reload();
    selectionChanged();
}

namespace {
// A copy sits 0.02 of its parent right of and below the original, held inside the parent.
ShowGraphic offsetCopy(ShowGraphic layer) {
    // The copy needs its own id, since layers are looked up by id, and it is unlocked so it can be
    // moved at once. As y points up, subtracting moves it down. A layer at x 0.15 and 0.84 wide
    // would go to 0.17 but is held at 1 - 0.84 = 0.16; one wider than its parent starts at 0.
    layer.id = makeUUIDString();
    layer.locked = false;
    layer.norm.x = std::min(layer.norm.x + 0.02, std::max(1 - layer.norm.width, 0.0));
    layer.norm.y = std::max(layer.norm.y - 0.02, 0.0);
    return layer;
}
} // namespace

void GraphicsDesk::duplicate(const std::string& id) {
    const auto layers = current().overlays;
    const auto found = std::find_if(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == id; });
    if (found == layers.end()) return;
    append(offsetCopy(*found));
}

void GraphicsDesk::append(const ShowGraphic& layer) {
    commitEditing();
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        // Starting from -1 gives the first layer of an empty scene z 0; otherwise the new layer
        // lands one above the highest. The z the layer came with is ignored, but its id is kept,
        // so the caller must pass a fresh one.
        std::int64_t z = -1;
        for (const ShowGraphic& g : set.overlays) z = std::max(z, g.z);
        ShowGraphic added = layer;
        added.z = z + 1;
        set.overlays.push_back(std::move(added));
    });
    selectedID = layer.id;
    structuralFinish();
}

// Finishes edits that add or remove layers. selectedID must be settled before the call, as reload
// copies it to the canvas, and typing must have ended or that reload would be skipped; append,
// insert and remove see to both.
void GraphicsDesk::structuralFinish() {
    onChanged();
    onEdited();
    reload();
    selectionChanged();
}

void GraphicsDesk::afterChange() {
    onChanged();
    onEdited();
    // The store's listeners are not woken for the desk's own edits, so the inspector reads the
    // layer again here (its own edits go round the desk and keep the field being typed in).
    if (inspector_) inspector_->load();
    // A layer changed while it is typed into shows the change in the editor too, so the next
    // keystroke does not write the old text back.
    if (canvas_ && canvas_->isEditing()) canvas_->reloadEditorKeepingSelection();
    if (!active_) return;
    refreshCanvas();
    syncPulse();
}

void GraphicsDesk::copySelection() {
    // Emptied first, so copying while nothing or a nameplate is selected leaves an empty clipboard
    // instead of the layer copied before.
    clipboard_.reset();
    for (const ShowGraphic& g : current().overlays)
        if (g.id == selectedID) {
            clipboard_ = g;
            break;
        }
}

void GraphicsDesk::paste() {
    if (!clipboard_) return;
    ShowGraphic copy = *clipboard_;
    copy.id = makeUUIDString();
    copy.locked = false;
    const auto layers = current().overlays;
    // The copy keeps its place unless a layer already sits on exactly that frame. Because the
    // clipboard then becomes the pasted copy, repeated pastes walk on: an original at x 0.10 gives
    // 0.12, then 0.14.
    if (std::any_of(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.norm == clipboard_->norm; })) {
        copy = offsetCopy(copy);
    }
    // A box that is not in this scene is dropped, and the same frame is then read as fractions of
    // the whole picture.
    if (!copy.boxID.empty() && std::none_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == copy.boxID; }))
        copy.boxID.clear();
    clipboard_ = copy;
    append(copy);
}

void GraphicsDesk::remove(const std::vector<std::string>& ids) {
    commitEditing();
    const auto named = [&](const ShowGraphic& g) { return std::find(ids.begin(), ids.end(), g.id) != ids.end(); };
    const auto layers = current().overlays;
    // Checked before the announcement, so ids that match no layer leave no empty undo step.
    if (std::none_of(layers.begin(), layers.end(), named)) return;
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) { std::erase_if(set.overlays, named); });
    if (std::find(ids.begin(), ids.end(), selectedID) != ids.end()) selectedID.clear();
    structuralFinish();
}

void GraphicsDesk::toggleVisible(const std::string& id) {
    change(id, [](ShowGraphic& g) { g.visible = !g.visible; });
}

void GraphicsDesk::toggleLock(const std::string& id) {
    change(id, [](ShowGraphic& g) { g.locked = !g.locked; });
}

void GraphicsDesk::mutate(const std::function<void(ShowGraphic&)>& edit) {
    willChange(true);
    store_.update(setID, false, false, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            if (g.id == selectedID) {
                edit(g);
                break;
            }
    });
    afterChange();
}

// Puts a whole earlier state back without calling willChange, so it starts no undo step of its
// own. Playback is matched to the new layers before the canvas and inspector read them.
void GraphicsDesk::restore(const ShowSetGraphics& graphics) {
    commitEditing();
    store_.update(setID, false, true, [&](ShowSetGraphics& set) { set = graphics; });
    store_.syncPlayback(setID, onAir);
    if (!selectedID.empty() && !hasLayer(selectedID)) selectedID.clear();
    onChanged();
    reload();
    selectionChanged();
}

std::vector<ShowGraphic> GraphicsDesk::graphics(const std::string& boxID) {
    std::vector<ShowGraphic> out;
    // Layers on the whole picture have an empty box id, so without this test an empty argument
    // would return them as if they shared a box.
    if (boxID.empty()) return out;
    for (const ShowGraphic& g : current().overlays)
        if (g.boxID == boxID) out.push_back(g);
    return out;
}

void GraphicsDesk::remove(const std::string& id) { remove(std::vector<std::string> {id}); }

void GraphicsDesk::insert(const std::vector<ShowGraphic>& layers, bool select) {
    if (layers.empty()) return;
    commitEditing();
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        // The layers go on top in the order given, as one undo step: above a highest z of 4, three
        // layers get 5, 6 and 7. The last, which is the topmost, is the one selected; with select
        // false the selection is cleared.
        std::int64_t z = -1;
        for (const ShowGraphic& g : set.overlays) z = std::max(z, g.z);
        for (ShowGraphic layer : layers) {
            layer.z = ++z;
            set.overlays.push_back(std::move(layer));
        }
    });
    selectedID = select ? layers.back().id : std::string();
    structuralFinish();
}

void GraphicsDesk::dropPictures(const std::vector<std::filesystem::path>& files, Point at) {
    int placed = 0;
    for (const auto& file : files) {
        // Files that are not pictures do not count towards the limit of 8. Each picture goes
        // through append, so each is its own undo step and the last one added ends up selected.
        if (placed >= 8) break;
        if (!isPicture(file)) continue;
        // Each next file a little right of and below the one before.
        addPicture(file, {at.x + 0.03 * placed, at.y - 0.03 * placed}, 0.3);
        ++placed;
    }
}

// Returns width divided by height, or 1 when the file is missing or its size can't be read. A
// video uses its poster picture; without one it falls through to the image reader.
double GraphicsDesk::pictureAspect(const ShowGraphic& layer) {
    const auto file = store_.fileURL(layer.assetID);
    if (!file) return 1;
    if (layer.isVideo() && store_.posterSource) {
        const QImage poster = store_.posterSource(*file);
        if (!poster.isNull()) return double(poster.width()) / std::max(poster.height(), 1);
    }
    QImageReader reader(QString::fromStdString(file->string()));
    reader.setAutoTransform(true);
    // size() reports the picture as stored even with auto transform on, so a quarter turn has to
    // be applied by hand. The flag tested is also part of the 270 degree turn. A photo stored as
    // 4000 by 3000 with such a turn gives 3000 / 4000 = 0.75.
    QSize size = reader.size();
    // Rotated photos are shown turned, so their box is too.
    if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) size.transpose();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return 1;
    return double(size.width()) / size.height();
}

void GraphicsDesk::addPicture(const std::filesystem::path& file, Point center, double width) {
    const auto asset = store_.importFile(file);
    if (!asset) return;
    ShowGraphic layer = ShowGraphic::make(makeUUIDString(), ShowGraphicKind::image, ShowWidgetKind::logoBug);
    layer.animation = ShowGraphicMotion::fade;
    layer.overlayFit = ShowFitMode::fit;
    layer.assetID = *asset;
    // The box takes the picture's own shape, so its frame and handles sit on the picture.
    const Rect content = view().programContent();
    const double canvasAspect = content.width / std::max(content.height, 1.0);
    const double aspect = std::max(pictureAspect(layer), 0.05);
    // Width and height are fractions of different lengths, so the canvas's shape enters the
    // height. On a 16:9 picture a 4:3 photo 0.24 wide gets 0.24 * 1.778 / 1.333 = 0.32 in height.
    // A tall photo of aspect 0.5 at width 0.3 would be 1.067 high, so both sides shrink together
    // to 0.225 by 0.8.
    double w = width, h = width * canvasAspect / aspect;
    if (h > 0.8) {
        w = w * 0.8 / h;
        h = 0.8;
    }
    const auto inside = [](double origin, double size) { return origin <= 0 ? 0.0 : std::min(origin, 1 - size); };
    layer.norm = {inside(center.x - w / 2, w), inside(center.y - h / 2, h), w, h};
    // Must follow the placing above: it converts a frame in fractions of the picture into
    // fractions of the selected box, and leaves the layer alone when there is none.
    attachToSelectedBox(layer);
    append(layer);
}

// The pointer leads into boxes, so it holds only until that list changes. It is null when no box
// is selected or the selected id is not in the scene.
const ShowContainer* GraphicsDesk::referenceBox() const {
    if (selectedBoxID.empty()) return nullptr;
    for (const ShowContainer& box : boxes)
        if (box.id == selectedBoxID) return &box;
    return nullptr;
}

Size GraphicsDesk::referenceSize() const {
    const ShowContainer* box = referenceBox();
    return box ? Size {box->w * canvasSize.width, box->h * canvasSize.height} : canvasSize;
}

bool GraphicsDesk::attachToSelectedBox(ShowGraphic& layer) const {
    const ShowContainer* box = referenceBox();
    if (!box) return false;
    const double w = std::max(box->w, 0.0001), h = std::max(box->h, 0.0001);
    layer.boxID = box->id;
    // Moves the origin to the box's corner and divides by the box's size: in a box at x 0.5 and
    // 0.5 wide, a layer at x 0.6 and 0.2 wide becomes x 0.2 and width 0.4. Size is limited first,
    // to at least 0.04 by 0.03 and at most the whole box, because the position's limit depends on
    // it. The floor on w and h above avoids a division by zero.
    Rect n {(layer.norm.x - box->x) / w, (layer.norm.y - box->y) / h, std::clamp(layer.norm.width / w, 0.04, 1.0),
            std::clamp(layer.norm.height / h, 0.03, 1.0)};
    n.x = std::min(std::max(n.x, 0.0), 1 - n.width);
    n.y = std::min(std::max(n.y, 0.0), 1 - n.height);
    layer.norm = n;
    return true;
}

void GraphicsDesk::addText() {
    const std::string title = L10n::t("graphics.title.placeholder");
    ShowGraphic layer = ShowGraphic::make(makeUUIDString(), ShowGraphicKind::text, ShowWidgetKind::titleCard, title);
    layer.spans = ShowGraphic::spansFrom(title, "", 48, "FFFFFF");
    layer.animation = ShowGraphicMotion::none;
    layer.norm = {0.08, 0.38, 0.84, 0.22};
    layer.fontSize = 64;
    layer.align = ShowTextAlign::center;
    layer.syncSpans(layer.spans);
    layer.textLook = ShowTextLook {};
    layer.textLook.shadow = 0.55;
    layer.colorHex = "FFFFFF";
    for (ShowTextSpan& span : layer.spans) span.colorHex = "FFFFFF";
    // A size that reads on the picture or box it goes in: 7 % of its height, never below the floor.
    const bool inBox = referenceBox() != nullptr;
    // On a picture 1080 high the target is 75.6, so f is 1.18, the layer's size 75.6 and its runs
    // go from 48 to 56.7. In a box 300 high the target of 21 is under the floor of 24, so the size
    // is 24, f is 0.375 and the runs become 18.
    const double target = 0.07 * referenceSize().height, floor = inBox ? 24 : 64;
    double f = floor / 64;
    if (target <= floor) {
        layer.fontSize = floor;
    } else {
        f = target / 64;
        layer.fontSize = std::clamp(target, 8.0, 400.0);
    }
    const double runs = std::clamp(f, 0.05, 8.0);
    for (ShowTextSpan& span : layer.spans) span.fontSize = std::clamp(span.fontSize * runs, 8.0, 400.0);
    if (std::abs(f - 1) > 0.001) layer.textLook = layer.textLook.scaled(f);
    // The argument is worked out before the call, so the frame is already in box fractions when
    // the text is hugged, and the size passed belongs to the same parent.
    ShowTextFitting::hugText(layer, attachToSelectedBox(layer) ? referenceSize() : canvasSize);
    // The layer must be in the store, and the canvas reloaded with it, before the editor opens on
    // it, since reload does nothing once typing has begun.
    append(layer);
    // The new title is typed into at once, its placeholder selected.
    if (active_) view().startEditing(layer.id, true, false);
}

void GraphicsDesk::addWidget(ShowWidgetKind kind) {
    ShowGraphic layer = ShowGraphic::make(makeUUIDString(), ShowGraphicKind::widget, kind, korvessa::title(kind));
    // Each widget starts where and as it reads well; clocks and countdowns without an entrance.
    const auto timed = [&](Rect norm, double size) {
        // Inside this method the name timed means this lambda, not the function of that name
        // above.
        layer.norm = norm;
        layer.animation = ShowGraphicMotion::none;
        layer.fontSize = size;
        layer.colorHex = "FFFFFF";
        layer.barHex = "111827";
    };
    switch (kind) {
    case ShowWidgetKind::lowerThird:
        layer.norm = {0.04, 0.06, 0.46, 0.14};
        layer.title = "Speaker";
        layer.subtitle = "Korvessa";
        break;
    case ShowWidgetKind::nameTag:
        layer.norm = {0.04, 0.06, 0.55, 0.16};
        // The frame is given as fractions of the parent, so in a selected box these same numbers
        // are read against the box; with no box selected the id is empty and the tag lies on the
        // whole picture.
        layer.boxID = selectedBoxID;
        break;
    case ShowWidgetKind::logoBug:
        layer.norm = {0.86, 0.84, 0.10, 0.10};
        // A cancelled pick still adds the widget, only without a picture.
        if (const auto asset = importPicked(FileKind::logo)) layer.assetID = *asset;
        break;
    case ShowWidgetKind::clock: timed({0.78, 0.86, 0.18, 0.10}, 56); break;
    case ShowWidgetKind::date: timed({0.04, 0.86, 0.32, 0.10}, 36); break;
    case ShowWidgetKind::dateTime: timed({0.04, 0.84, 0.40, 0.12}, 32); break;
    case ShowWidgetKind::countdown:
        timed({0.30, 0.38, 0.40, 0.24}, 84);
        layer.align = ShowTextAlign::center;
        layer.title.clear();
        // No countdown stored yet: it runs as the defaults the inspector shows (60 s, a rest of
        // 3 s) until its first setting, which starts its clock.
        layer.textLook.box = ShowTextBox::solid;
        layer.textLook.boxHex = "111827";
        layer.textLook.boxOpacity = 0.9;
        layer.textLook.corner = 22;
        layer.textLook.padding = 18;
        break;
    case ShowWidgetKind::ticker:
        timed({0.00, 0.02, 1.00, 0.09}, 36);
        layer.title = L10n::t("graphics.ticker.sample");
        layer.flowSpeed = 40;
        layer.align = ShowTextAlign::left;
        layer.flow = ShowTextFlow::ltr;
        // The runs made from the first title are cleared so that syncSpans builds them again from
        // the sample text.
        layer.spans.clear();
        layer.syncSpans(std::nullopt);
        break;
    case ShowWidgetKind::titleCard: layer.norm = {0.18, 0.38, 0.64, 0.24}; break;
    case ShowWidgetKind::social: layer.norm = {0.04, 0.18, 0.28, 0.10}; break;
    case ShowWidgetKind::qr: layer.norm = {0.86, 0.06, 0.10, 0.16}; break;
    }
    insert({layer}, true);
}

void GraphicsDesk::toggleHideAll() {
    // Hiding is a setting of the store with no scene id, and it is announced as no undo step.
    store_.setOverlaysHidden(!store_.overlaysHidden());
    onChanged();
    refreshCanvas();
    onEdited();
}

std::vector<std::string> GraphicsDesk::stackOrder() {
    std::vector<ShowGraphic> layers = current().overlays;
    // The sort is stable, so layers with the same z keep their order in the list. The result runs
    // from the bottom layer to the top one.
    std::stable_sort(layers.begin(), layers.end(), [](const ShowGraphic& a, const ShowGraphic& b) { return a.z < b.z; });
    std::vector<std::string> ids;
    for (const ShowGraphic& g : layers) ids.push_back(g.id);
    return ids;
}

namespace {
std::vector<std::string> listOrder(const ShowSetGraphics& set) {
    std::vector<std::string> ids;
    for (const ShowGraphic& g : set.overlays) ids.push_back(g.id);
    return ids;
}
} // namespace

void GraphicsDesk::reorder(const std::vector<std::string>& ids) {
    const std::vector<std::string> order = listOrder(current());
    std::vector<std::string> a = ids, b = order;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // The ids must be exactly the scene's layers, each as often as it occurs there; otherwise
    // rebuilding the list below would lose or double a layer. For layers a and b, the list a, a is
    // refused. An unchanged order makes no undo step.
    if (a != b || ids == order) return;
    willChange(false);
    // The list becomes the stacking order: each layer's z is its place in it.
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        std::vector<ShowGraphic> ordered;
        for (const std::string& id : ids)
            for (const ShowGraphic& g : set.overlays)
                if (g.id == id) {
                    ordered.push_back(g);
                    ordered.back().z = static_cast<std::int64_t>(ordered.size() - 1);
                    break;
                }
        set.overlays = std::move(ordered);
    });
    afterChange();
}

void GraphicsDesk::arrange(const std::string& id, int step) {
    std::vector<std::string> order = listOrder(current());
    const auto found = std::find(order.begin(), order.end(), id);
    if (found == order.end()) return;
    const auto from = found - order.begin();
    // The end of the list is the top, so +1 moves towards it, and a step past either end is held
    // there and does nothing. The target is the index in the finished list, so it stays right
    // after the erase: moving a forward in a, b, c leaves b, c, then gives b, a, c.
    const auto to = std::clamp<std::ptrdiff_t>(from + step, 0, static_cast<std::ptrdiff_t>(order.size()) - 1);
    if (from == to) return;
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, id);
    reorder(order);
}

void GraphicsDesk::rename(const std::string& id, const std::string& name) {
    const auto layers = current().overlays;
    const auto found = std::find_if(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == id; });
    const std::string title = trimmedWhitespace(name);
    // Compared with the title on show, which need not be the stored name, so confirming the field
    // unchanged neither stores that title as a name nor makes an undo step.
    if (found == layers.end() || title == ShowTextFitting::layerTitle(*found)) return;
    change(id, [title](ShowGraphic& g) { g.name = title; });
    reload();
}

void GraphicsDesk::change(const std::string& id, const std::function<void(ShowGraphic&)>& edit) {
    willChange(false);
    bool visibleNow = false;
    store_.update(setID, false, false, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            if (g.id == id) {
                const bool was = g.visible;
                edit(g);
                // True only when the edit turns a hidden layer visible; locking, renaming or
                // hiding does not restart the entrance.
                visibleNow = !was && g.visible;
                break;
            }
    });
    // A layer shown again plays its entrance again.
    if (visibleNow) store_.resetCycle(id);
    afterChange();
}

// A cancelled pick and a failed import both come back as no value, so callers treat them alike.
std::optional<std::string> GraphicsDesk::importPicked(FileKind kind) {
    const auto file = pickFile(kind);
    if (!file) return std::nullopt;
    return store_.importFile(*file);
}

void GraphicsDesk::addImageOverlay() {
    const auto file = pickFile(FileKind::picture);
    if (file) addPicture(*file, {0.82, 0.82}, 0.24);
}

void GraphicsDesk::addTemplate(const std::string& design) {
    const auto chosen = fromRawValue<ShowTitleTemplate>(design);
    if (!chosen) return;
    // The designs are drawn for a picture 1080 pixels high; they go into the selected box when
    // there is one, sized for it.
    const ShowContainer* box = referenceBox();
    const Size size = referenceSize();
    // The factor is the parent's height over 1080: a box 540 high gives 0.5, so a size of 48
    // becomes 24. Heights under 160 count as 160, which keeps the factor from going below about
    // 0.15.
    const double b = std::max(size.height, 160.0) / 1080, f = std::clamp(b, 0.05, 8.0);
    std::vector<ShowGraphic> layers;
    for (ShowTitleTemplates::Layer part : ShowTitleTemplates::layers(*chosen)) {
        ShowGraphic& g = part.graphic;
        g.fontSize = std::clamp(g.fontSize * f, 8.0, 400.0);
        for (ShowTextSpan& span : g.spans) span.fontSize = std::clamp(span.fontSize * f, 8.0, 400.0);
        g.flowSpeed *= b;
        if (std::abs(b - 1) > 0.001) g.textLook = g.textLook.scaled(b);
        if (!part.keepsBox) {
            // Hugging comes before placing, because the anchor is a fraction of the layer's final
            // size. With position 0.5, anchor 0.5 and a hugged width of 0.3 the layer starts at
            // 0.35, centred on its position. Parts that keep their box stay where the design puts
            // them.
            ShowTextFitting::hugText(g, size);
            const double x = part.position.x - part.anchor.x * g.norm.width;
            const double y = part.position.y - part.anchor.y * g.norm.height;
            g.norm.x = std::clamp(x, 0.0, std::max(0.0, 1 - g.norm.width));
            g.norm.y = std::clamp(y, 0.0, std::max(0.0, 1 - g.norm.height));
        }
        if (box) g.boxID = box->id;
        layers.push_back(std::move(g));
    }
    insert(layers, true);
}

void GraphicsDesk::pickSting(bool enter) {
    const auto asset = importPicked(FileKind::movie);
    if (!asset) return;
    // A stinger plays for its video's length, at most 8 seconds; an unreadable length keeps the old one.
    std::optional<double> length = store_.packageDuration(*asset);
    if (length) length = std::min(*length, 8.0);
    willChange(false);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        ShowStinger& sting = enter ? set.stingerIn : set.stingerOut;
        sting.assetID = *asset;
        if (length) sting.duration = *length;
    });
    edited();
}

void GraphicsDesk::applyPreset(const std::string& key) {
    for (int i = 0; i < ShowTextPresets::count; ++i) {
        const auto preset = ShowTextPresets::fromRawValue(i);
        if (!preset || ShowTextPresets::key(*preset) != key) continue;
        // A nameplate takes the look and text colour the style gives a plain new title; the
        // person's design keeps the rest.
        if (const auto owner = SceneNameplates::plateOwner(selectedID)) {
            willChange(false);
            // The style is applied to a throwaway title that does not enter the store; only its
            // look and colour are read off and passed on to the person's design.
            ShowGraphic scratch = ShowGraphic::make("preset", ShowGraphicKind::text, ShowWidgetKind::titleCard);
            ShowTextPresets::apply(*preset, scratch);
            setPlateLook(scratch.textLook, owner->container, owner->stream);
            setPlateText(scratch.colorHex, owner->container, owner->stream);
            return;
        }
        const auto layers = current().overlays;
        const auto found = std::find_if(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == selectedID; });
        if (found == layers.end() || found->kind != ShowGraphicKind::text) return;
        // The runs are made again from the title, so the style's colours reach every word, and
        // the box is fitted to the restyled text so none of it is cut.
        const Size parent = parentSize(*this, *found);
        mutateSelected(*this, store_, [&](ShowGraphic& g) {
            g.syncSpans();
            ShowTextPresets::apply(*preset, g);
            ShowTextFitting::fitText(g, parent);
        });
        reload();
        return;
    }
}

void GraphicsDesk::setBackground(ShowBackgroundKind kind) { inspector().background->setBackground(kind); }

void GraphicsDesk::copyBackgroundToAll() { inspector().background->copyBackgroundToAll(); }

void GraphicsDesk::setAlign(ShowTextAlign align) {
    // A selected nameplate is its person's: the alignment goes to their design.
    if (const auto owner = SceneNameplates::plateOwner(selectedID)) {
        willChange(false);
        // The cast carries the number over unchanged, so the two enums must keep the same values
        // in the same order.
        const auto chosen = static_cast<NameplateAlign>(align);
        changePerson(owner->container, owner->stream, [&](Person& p) { p.align = chosen; });
        flushPeople(true);
        return;
    }
    if (selectedID.empty() || !hasLayer(selectedID)) return;
    // The typed text is written to the store first; otherwise loading the editor again below would
    // bring back the text from before the last keystrokes. The reload at the end has no effect
    // while typing goes on, which is why the editor is refreshed separately.
    if (canvas_ && canvas_->isEditing()) canvas_->commitEditor(true);
    willChange(true);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            if (g.id == selectedID) g.align = align;
    });
    // The text being typed follows at once, not only once editing ends.
    if (canvas_) {
        canvas_->applyAlign(align);
        canvas_->reloadEditorKeepingSelection();
    }
    edited();
    reload();
}

void GraphicsDesk::setMainColor(const std::string& hex) {
    if (const auto owner = SceneNameplates::plateOwner(selectedID)) {
        willChange(true);
        setPlateText(hex, owner->container, owner->stream);
        return;
    }
    if (selectedID.empty() || !hasLayer(selectedID)) return;
    if (canvas_ && canvas_->isEditing()) canvas_->commitEditor(true);
    willChange(true);
    store_.update(setID, false, true, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays) {
            if (g.id != selectedID) continue;
            // Runs carry their own colour, so a text layer's runs are all overwritten along with
            // the layer's colour. A widget takes the colour as its bar colour, and other kinds are
            // left as they are.
            if (g.kind == ShowGraphicKind::text) {
                g.colorHex = hex;
                for (ShowTextSpan& span : g.spans) span.colorHex = hex;
            } else if (g.kind == ShowGraphicKind::widget) {
                g.barHex = hex;
            }
        }
    });
    if (canvas_) canvas_->reloadEditorKeepingSelection();
    edited();
    reload();
}

} // namespace korvessa::graphicseditor
