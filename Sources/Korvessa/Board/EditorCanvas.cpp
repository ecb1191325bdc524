#include "Korvessa/Board/EditorCanvas.hpp"

#include <algorithm>

#include <cmath>

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Korvessa/Board/MarginGuideOverlay.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/SceneEditor/BoxEditor.hpp"
#include "Korvessa/SceneEditor/BoxInspector.hpp"
#include "Korvessa/SceneEditor/EditorClipboard.hpp"
#include "Korvessa/SceneEditor/EditorGraphics.hpp"
#include "Korvessa/SceneEditor/GraphicsDesk.hpp"
#include "Korvessa/SceneEditor/StudioLayersView.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Korvessa/SceneEditor/EditorHistory.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

// The history's questions, answered from the column and the editor's chrome.
class EditorCanvas::HistoryHost final : public EditorHistory::Host {
public:
    explicit HistoryHost(EditorCanvas& editor) : editor_(editor) {}
    std::vector<ShowContainer> boxes() const override { return editor_.column_->boxes; }
    void apply(const std::vector<ShowContainer>& boxes) override { editor_.applyBoxes(boxes); }
    void refreshChrome() override { editor_.refreshChrome(); }
    void refreshFocus() override {}

private:
    EditorCanvas& editor_;
};

EditorCanvas::EditorCanvas(SetColumn* column, QWidget* parent) : QWidget(parent), column_(column) {
    historyHost_ = std::make_unique<HistoryHost>(*this);
    history_ = std::make_unique<EditorHistory>(*historyHost_, nullptr, &HostClock::nowSeconds);
    historyLinks_ += history_->onSave.connect([this] { onSave(); });
    historyLinks_ += history_->onRevert.connect([this](const std::vector<ShowContainer>& boxes) { onRevert(boxes); });
    makeClipboard(nullptr);
    makeBoxEditor();
    makeGraphics();
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto button = [&](QWidget* parent, const char* symbol, void (EditorCanvas::*action)()) {
        auto* b = new QPushButton(parent);
        b->setIcon(SymbolImages::icon(symbol));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        return b;
    };
    // Tool bar: add a box, arrange, analyze; undo, redo, revert and save.
    auto* tools = new QWidget(this);
    auto* toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(10, 6, 10, 6);
    toolRow->setSpacing(6);
    addBox_ = new QPushButton(tools);
    addBox_->setIcon(SymbolImages::icon("rectangle.dashed.badge.record"));
    addBox_->setFocusPolicy(Qt::NoFocus);
    connect(addBox_, &QPushButton::clicked, this, [this] { boxEditor_->addContainer(); });
    autoMenu_ = new QComboBox(tools);
    // As wide as its longest title and its arrow, in the language shown.
    autoMenu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    autoMenu_->setFocusPolicy(Qt::NoFocus);
    connect(autoMenu_, &QComboBox::activated, this, [this](int k) {
        autoMenu_->setCurrentIndex(0);
        if (k >= 1 && std::size_t(k - 1) < autoChoices_.size()) boxEditor_->arrange(autoChoices_[std::size_t(k - 1)]);
    });
    analyze_ = new QPushButton(tools);
    analyze_->setIcon(SymbolImages::icon("wand.and.stars"));
    analyze_->setFocusPolicy(Qt::NoFocus);
    connect(analyze_, &QPushButton::clicked, this, [this] { boxEditor_->analyze(); });
    undo_ = button(tools, "arrow.uturn.backward", &EditorCanvas::undo);
    redo_ = button(tools, "arrow.uturn.forward", &EditorCanvas::redo);
    revert_ = new QPushButton(tools);
    revert_->setIcon(SymbolImages::icon("arrow.counterclockwise"));
    revert_->setFocusPolicy(Qt::NoFocus);
    connect(revert_, &QPushButton::clicked, this, [this] { history_->revertSaved(); });
    save_ = new QPushButton(tools);
    save_->setFocusPolicy(Qt::NoFocus);
    connect(save_, &QPushButton::clicked, this, [this] { history_->saveNow(); });
    save_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    auto divider = [tools] {
        auto* line = new QFrame(tools);
        line->setFixedSize(1, 18);
        line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,36);"));
        return line;
    };
    EditorGraphics& g = *graphics_;
    const std::vector<QWidget*> leading {addBox_, g.addTextButton(), g.addImageButton(), g.widgetMenu(), divider(),
                                         g.backgroundMenu(), autoMenu_, analyze_};
    for (QWidget* w : leading) toolRow->addWidget(w);
    toolRow->addStretch(1);
    const std::vector<QWidget*> trailing {g.hideButton(), divider(), undo_, redo_, revert_, save_};
    for (QWidget* w : trailing) toolRow->addWidget(w);
    layout->addWidget(tools);

    // Navigation over the scenes, the orientation switch at its end.
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 12, 4);
    first_ = button(bar, "backward.end", &EditorCanvas::navigateFirst);
    previous_ = button(bar, "chevron.backward", &EditorCanvas::navigatePrevious);
    position_ = new QLabel(bar);
    next_ = button(bar, "chevron.forward", &EditorCanvas::navigateNext);
    last_ = button(bar, "forward.end", &EditorCanvas::navigateLast);
    first_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceLeft));
    previous_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    next_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
    last_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceRight));
    sceneTitle_ = new QLabel(bar);
    QFont titleFont = sceneTitle_->font();
    titleFont.setWeight(QFont::DemiBold);
    sceneTitle_->setFont(titleFont);
    rename_ = new QPushButton(bar);
    rename_->setIcon(SymbolImages::icon("pencil"));
    rename_->setFocusPolicy(Qt::NoFocus);
    connect(rename_, &QPushButton::clicked, this, [this] { onRenameScene(); });
    orientation_ = new QTabBar(bar);
    orientation_->addTab(QString());
    orientation_->addTab(QString());
    orientation_->setDrawBase(false);
    orientation_->hide();
    connect(orientation_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) onOrientation(index == 1);
    });
    row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*> {first_, previous_, position_, sceneTitle_, rename_, next_, last_})
        row->addWidget(w);
    row->addStretch(1);
    row->addWidget(orientation_);
    layout->addWidget(bar);

    // The board in its zoomable view, the box inspector at its right.
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(false);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(column_);
    // The hand tool watches the view's events before the column's cards see them.
    scroll_->viewport()->installEventFilter(this);
    layers_ = new StudioLayersView(this);
    layers_->setFixedWidth(232);
    body->addWidget(layers_);
    body->addWidget(scroll_, 1);
    // The inspector panel holds the box inspector and, with a desk, the desk's inspector.
    inspectorHost_ = new QWidget(this);
    inspectorHost_->setFixedWidth(304);
    auto* inspectors = new QVBoxLayout(inspectorHost_);
    inspectors->setContentsMargins(0, 0, 0, 0);
    inspector_ = new BoxInspector(*boxEditor_, inspectorHost_);
    inspectors->addWidget(inspector_);
    body->addWidget(inspectorHost_);
    // The mini bar follows the scene while it scrolls.
    for (QScrollBar* bar : {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this] { graphics_->placeMiniBar(); });
    setAcceptDrops(true);
    layout->addLayout(body, 1);
    hint_ = new QLabel(this);
    hint_->setContentsMargins(10, 3, 10, 3);
    QFont hintFont = hint_->font();
    hintFont.setPointSize(11);
    hint_->setFont(hintFont);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint_);
    wireLayers();
    applyLanguage();
    refreshChrome();
}

// The box editor's questions, answered from the column, the editor's chrome and the board.
class EditorCanvas::BoxHost final : public BoxEditor::Host {
public:
    explicit BoxHost(EditorCanvas& editor) : editor_(editor) {}
    std::vector<ShowContainer> boxes() const override { return editor_.column_->boxes; }
    std::string selectedID() const override { return editor_.column_->selectedID; }
    void apply(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& selecting) override {
        editor_.apply(boxes, selecting);
    }
    ShowContainer clampToBoard(const ShowContainer& box) const override { return editor_.column_->clampToBoard(box); }
    Size canvasSize() const override { return editor_.canvasSize; }
    void refreshChrome() override { editor_.refreshChrome(); }
    void refreshFocus() override { editor_.refreshChrome(); }
    void focusBox() override { editor_.focusBox(); }
    void fitScene() override { editor_.fitScene(); }
    std::optional<double> sourceAspect(const StageFill& fill) const override {
        const Size size = editor_.canvasSize;
        return editor_.questions ? editor_.questions->sourceAspect(fill) : size.width / std::max(size.height, 1.0);
    }
    std::vector<StageFill> listedSources() const override {
        return editor_.questions ? editor_.questions->listedSources() : BoxEditor::standardSources();
    }

private:
    EditorCanvas& editor_;
};

void EditorCanvas::makeBoxEditor() {
    boxHost_ = std::make_unique<BoxHost>(*this);
    boxEditor_ = std::make_unique<BoxEditor>(*boxHost_, *history_);
    boxLinks_ += boxEditor_->onAnalyze.connect([this] { onAnalyze(); });
}

std::string EditorCanvas::backgroundTitle(const ShowBackground& background) {
    switch (background.kind) {
    case ShowBackgroundKind::none: return L10n::t("graphics.none");
    case ShowBackgroundKind::solid: return L10n::t("graphics.solid");
    case ShowBackgroundKind::gradient: return L10n::t("graphics.gradient");
    case ShowBackgroundKind::image: return L10n::t("graphics.image");
    case ShowBackgroundKind::loopVideo: return L10n::t("graphics.loop");
    case ShowBackgroundKind::motion: break;
    }
    std::string name;
    if (!background.customShader.empty()) {
        // User shaders are GLSL files: the name without the extension and the "__" suffix.
        name = background.customShader;
        if (name.ends_with(".glsl")) name.resize(name.size() - 5);
        if (const auto cut = name.rfind("__"); cut != std::string::npos) name.resize(cut);
    } else {
        name = title(background.motion);
    }
    return L10n::t("graphics.motion") + " · " + name;
}

void EditorCanvas::refreshLayers() {
    GraphicsDesk* desk = history_->desk();
    if (!desk || !store_) return;
    const ShowSetGraphics graphics = store_->graphics(desk->setID);
    std::vector<StudioLayerRow> rows {StudioLayerRow::header(L10n::t("studio.layers.graphics"))};
    std::vector<ShowGraphic> layers = graphics.overlays;
    std::stable_sort(layers.begin(), layers.end(), [](const ShowGraphic& a, const ShowGraphic& b) { return a.z < b.z; });
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        rows.push_back(StudioLayerRow::graphic(it->id, ShowTextFitting::layerTitle(*it), EditorGraphics::layerSymbol(*it), it->visible, it->locked));
    if (graphics.overlays.empty()) rows.push_back(StudioLayerRow::hint(L10n::t("studio.layers.empty")));
    GraphicsCanvasView* canvas = desk->canvas();
    if (const auto plates = canvas ? canvas->plateRows() : std::vector<GraphicsCanvasView::PlateRow> {}; !plates.empty()) {
        rows.push_back(StudioLayerRow::header(L10n::t("plate.layers")));
        for (const auto& plate : plates) rows.push_back(StudioLayerRow::plate(plate.layerID, plate.title, plate.container));
    }
    rows.push_back(StudioLayerRow::header(L10n::t("studio.layers.boxes")));
    const std::vector<ShowContainer> stacked = ShowContainers::stacking(column_->boxes);
    for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
        int index = 0;
        for (std::size_t i = 0; i < column_->boxes.size(); ++i)
            if (column_->boxes[i].id == it->id) index = int(i);
        rows.push_back(StudioLayerRow::box(it->id, ShowContainers::title(*it, index)));
    }
    rows.push_back(StudioLayerRow::header(L10n::t("graphics.background")));
    rows.push_back(StudioLayerRow::background(backgroundTitle(graphics.background)));
    bool plate = false;
    if (focus_ == Focus::graphics) graphics_->selectedLayer(&plate);
    const std::string key = focus_ == Focus::box        ? "b:" + column_->selectedID
                            : focus_ == Focus::graphics ? (plate ? "p:" : "g:") + desk->selectedID
                                                        : "bg";
    layers_->update(rows, key);
}

// The canvas's copy, cut and paste keys, taken by the editor's clipboard of the moment.
class EditorCanvas::CanvasClipboard final : public GraphicsCanvasView::Clipboard {
public:
    explicit CanvasClipboard(EditorCanvas& editor) : editor_(editor) {}
    void copy() override { editor_.clipboard_->doCopy(); }
    void cut() override { editor_.clipboard_->doCut(); }
    void paste() override { editor_.clipboard_->doPaste(); }

private:
    EditorCanvas& editor_;
};

// The layers list's stacking question, answered from the stacks the editor keeps.
class EditorCanvas::LayerAnswers final : public StudioLayersView::Questions {
public:
    explicit LayerAnswers(EditorCanvas& editor) : editor_(editor) {}
    bool canStack(const std::string& key, StackMove move) const override {
        const auto order = editor_.stackOf(key);
        return order && korvessa::apply(move, *order, key.substr(2)) != *order;
    }

private:
    EditorCanvas& editor_;
};

std::optional<std::vector<std::string>> EditorCanvas::stackOf(const std::string& key) const {
    GraphicsDesk* desk = history_->desk();
    if (key.starts_with("g:") && desk) return desk->stackOrder();
    if (key.starts_with("b:")) return column_->stackOrder();
    return std::nullopt;
}

void EditorCanvas::wireLayers() {
    layerAnswers_ = std::make_unique<LayerAnswers>(*this);
    layers_->questions = layerAnswers_.get();
    layerLinks_ += layers_->onPick.connect([this](const std::string& key) {
        GraphicsDesk* desk = history_->desk();
        if (key == "bg") {
            focusBackground();
        } else if ((key.starts_with("g:") || key.starts_with("p:")) && desk) {
            desk->select(key.substr(2));
        } else if (key.starts_with("b:")) {
            if (desk && !desk->selectedID.empty()) desk->select("");
            focus_ = Focus::box;
            if (column_->selectionHidden) column_->selectionHidden = false;
            column_->choose(key.substr(2));
            column_->syncCards();
            column_->relayout();
            refreshChrome();
            setFocus();
        }
    });
    auto flip = [this](const std::string& id, bool lock) {
        GraphicsDesk* desk = history_->desk();
        if (!desk) return;
        desk->change(id, [lock](ShowGraphic& g) {
            if (lock) g.locked = !g.locked;
            else g.visible = !g.visible;
        });
        if (!lock && store_) {
            const ShowSetGraphics set = store_->graphics(desk->setID);
            for (const ShowGraphic& g : set.overlays)
                if (g.id == id && g.visible) store_->resetCycle(id);
        }
        desk->reload();
        refreshChrome();
    };
    layerLinks_ += layers_->onToggleVisible.connect([flip](const std::string& id) { flip(id, false); });
    layerLinks_ += layers_->onToggleLock.connect([flip](const std::string& id) { flip(id, true); });
    layerLinks_ += layers_->onRename.connect([this](const std::string& id, const std::string& name) {
        if (GraphicsDesk* desk = history_->desk()) desk->rename(id, name);
        refreshChrome();
    });
    layerLinks_ += layers_->onReorder.connect([this](std::vector<std::string> ids) {
        std::reverse(ids.begin(), ids.end());
        if (GraphicsDesk* desk = history_->desk()) desk->reorder(ids);
        refreshChrome();
    });
    layerLinks_ += layers_->onReorderBoxes.connect([this](std::vector<std::string> ids) {
        std::reverse(ids.begin(), ids.end());
        column_->restack(ids);
    });
    layerLinks_ += layers_->onDuplicate.connect([this] { duplicateByFocus(); });
    layerLinks_ += layers_->onDelete.connect([this] { deleteByFocus(); });
    layerLinks_ += layers_->onStack.connect([this](const std::string& key, StackMove move) {
        const auto order = stackOf(key);
        if (!order) return;
        const std::vector<std::string> moved = korvessa::apply(move, *order, key.substr(2));
        if (key.starts_with("g:")) {
            if (GraphicsDesk* desk = history_->desk()) desk->reorder(moved);
            refreshChrome();
        } else {
            column_->restack(moved);
        }
    });
    layerLinks_ += layers_->onArrange.connect([this](int step) {
        GraphicsDesk* desk = history_->desk();
        if (focus_ == Focus::box) {
            const auto order = column_->stackOrder();
            column_->restack(korvessa::apply(step <= 0 ? StackMove::backward : StackMove::forward, order, column_->selectedID));
        } else if (focus_ == Focus::graphics && desk) {
            desk->arrange(desk->selectedID, step);
            refreshChrome();
        }
    });
    layerLinks_ += layers_->onApplyAll.connect([this](const std::string& key) {
        if (key.size() > 2) onApplyAll(key.substr(2), key.starts_with("b:"));
    });
}

void EditorCanvas::duplicateByFocus() {
    GraphicsDesk* desk = history_->desk();
    if (focus_ == Focus::box) boxEditor_->duplicate();
    else if (focus_ == Focus::graphics && desk) desk->duplicate(desk->selectedID);
}

void EditorCanvas::deleteByFocus() {
    GraphicsDesk* desk = history_->desk();
    if (focus_ == Focus::box) boxEditor_->removeSelected();
    else if (focus_ == Focus::graphics && desk) desk->remove(desk->selectedID);
    refreshChrome();
}

// What the graphics tools borrow of this editor; it goes with them.
class EditorCanvas::GraphicsHost final : public EditorGraphics::Host {
public:
    explicit GraphicsHost(EditorCanvas& editor) : editor_(editor) {}
    GraphicsDesk* desk() const override { return editor_.history_->desk(); }
    ShowGraphicsStore* store() const override { return editor_.store_; }
    EditorGraphics::Focus focus() const override {
        return editor_.focus_ == Focus::box ? EditorGraphics::Focus::box
               : editor_.focus_ == Focus::graphics ? EditorGraphics::Focus::graphics
                                                   : EditorGraphics::Focus::background;
    }
    void focusBackground() override { editor_.focusBackground(); }
    void duplicateSelected() override { editor_.duplicateByFocus(); }
    void deleteSelected() override { editor_.deleteByFocus(); }
    std::optional<QRectF> layerRect(const ShowGraphic& layer) const override { return editor_.layerRect(layer); }
    QRectF visibleArea() const override {
        QScrollArea* scroll = editor_.scroll_;
        return QRectF(scroll->viewport()->mapTo(&editor_, QPoint(0, 0)), QSizeF(scroll->viewport()->size()));
    }
    Point canvasPoint(QPoint at) const override { return editor_.canvasPoint(at); }
    std::vector<std::string> boxOrder() const override { return editor_.column_->stackOrder(); }
    void restackBoxes(const std::vector<std::string>& order) override { editor_.column_->restack(order); }
    void applyAll(const std::string& id, bool isBox) override {
        editor_.onApplyAll(id, isBox);
    }

private:
    EditorCanvas& editor_;
};

void EditorCanvas::makeGraphics() { graphics_ = new EditorGraphics(std::make_unique<GraphicsHost>(*this), this); }

std::optional<QRectF> EditorCanvas::layerRect(const ShowGraphic& layer) const {
    // Canvas fractions (y up) of the scene, or of the layer's box, into the column's pixels.
    const Rect scene = column_->sceneInBoard();
    Rect frame = scene;
    if (!layer.boxID.empty())
        for (const ShowContainer& box : column_->boxes)
            if (box.id == layer.boxID)
                frame = {scene.x + box.x * scene.width, scene.y + box.y * scene.height, box.w * scene.width, box.h * scene.height};
    const double m = column_->zoom();
    const double H = column_->boardSize().height;
    const double x = frame.x + layer.norm.x * frame.width;
    const double top = frame.y + (layer.norm.y + layer.norm.height) * frame.height;
    const QRectF inColumn(x * m, (H - top) * m, layer.norm.width * frame.width * m, layer.norm.height * frame.height * m);
    if (!(inColumn.width() > 0) || !(inColumn.height() > 0)) return std::nullopt;
    return inColumn.translated(QPointF(column_->mapTo(this, QPoint(0, 0))));
}

Point EditorCanvas::canvasPoint(QPoint at) const {
    const QPoint local = column_->mapFrom(this, at);
    const Rect scene = column_->sceneInBoard();
    const double m = std::max(column_->zoom(), 1e-6);
    const double x = local.x() / m, y = column_->boardSize().height - local.y() / m;
    if (scene.width <= 0 || scene.height <= 0) return {0.5, 0.5};
    return {(x - scene.x) / scene.width, (y - scene.y) / scene.height};
}

void EditorCanvas::refreshFocus() {
    GraphicsDesk* desk = history_->desk();
    const bool inspecting = focus_ == Focus::box && std::any_of(column_->boxes.begin(), column_->boxes.end(), [&](const ShowContainer& b) {
                                return b.id == column_->selectedID;
                            });
    QWidget* deskInspector = desk ? desk->inspectorView() : nullptr;
    // A selected layer or the background is never shown with the container's settings.
    inspector_->setVisible(inspecting);
    if (deskInspector) {
        if (deskInspector->parentWidget() != inspectorHost_) inspectorHost_->layout()->addWidget(deskInspector);
        deskInspector->setVisible(!inspecting);
    }
    if (focus_ == Focus::box) inspector_->load();
    refreshLayers();
    graphics_->placeMiniBar();
}

void EditorCanvas::rebuildAutoMenu() {
    autoCount_ = static_cast<int>(column_->boxes.size());
    autoChoices_ = ContainerAutoLayout::choices(autoCount_);
    autoMenu_->clear();
    autoMenu_->addItem(qs(L10n::t("scenes.auto")));
    for (const ContainerAutoLayout& choice : autoChoices_) autoMenu_->addItem(qs(choice.title()));
    autoMenu_->setCurrentIndex(0);
    autoMenu_->setEnabled(!autoChoices_.empty());
}

EditorCanvas::~EditorCanvas() {
    // The graphics tools go before the scroll area: its last scroll reports must not reach them.
    for (QScrollBar* bar : {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()}) bar->disconnect(this);
    // The desk outlives editors: it must not call back into this one (the history's connection
    // goes with the history).
    deskLinks_.clear();
    if (GraphicsDesk* desk = history_->desk()) {
        if (GraphicsCanvasView* canvas = desk->canvas()) canvas->clipboard = nullptr;
    }
}

void EditorCanvas::applyLanguage() {
    // Each tip names its keys as printed on the key caps: Shift with "[" rather than "{".
    const auto navTip = [](const char* key, QKeyCombination keys) {
        return qs(L10n::t(key)) + QStringLiteral("  ") + QKeySequence(keys).toString(QKeySequence::NativeText);
    };
    first_->setToolTip(navTip("studio.nav.first", Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft));
    previous_->setToolTip(navTip("studio.nav.previous", Qt::CTRL | Qt::Key_BracketLeft));
    next_->setToolTip(navTip("studio.nav.next", Qt::CTRL | Qt::Key_BracketRight));
    last_->setToolTip(navTip("studio.nav.last", Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight));
    undo_->setToolTip(qs(L10n::t("scenes.undo")));
    redo_->setToolTip(qs(L10n::t("scenes.redo")));
    if (undo_->icon().isNull()) undo_->setText(qs(L10n::t("scenes.undo")));
    if (redo_->icon().isNull()) redo_->setText(qs(L10n::t("scenes.redo")));
    revert_->setToolTip(qs(L10n::t("scenes.revert")));
    if (revert_->icon().isNull()) revert_->setText(qs(L10n::t("scenes.revert")));
    rename_->setToolTip(qs(L10n::t("scenes.rename.tip")));
    addBox_->setText(qs(L10n::t("studio.addBox")));
    addBox_->setToolTip(qs(L10n::t("scenes.addContainer")));
    analyze_->setToolTip(qs(L10n::t("scenes.analyze.tip")));
    if (analyze_->icon().isNull()) analyze_->setText(qs(L10n::t("scenes.analyze")));
    hint_->setText(qs(L10n::t("studio.hint")));
    inspector_->applyLanguage();
    layers_->applyLanguage();
    graphics_->applyLanguage();
    autoCount_ = -1;
    rebuildAutoMenu();
    save_->setText(qs(L10n::t("common.save")));
    orientation_->setTabText(0, qs(L10n::t("dual.edit.horizontal")));
    orientation_->setTabText(1, qs(L10n::t("dual.edit.vertical")));
}

void EditorCanvas::captureSaved(const std::vector<ShowContainer>& boxes) {
    // The desk edits the graphics of the scene shown (captured when the editor opens or moves).
    if (GraphicsDesk* desk = history_->desk(); desk && desk->setID != column_->setID()) {
        desk->setID = column_->setID();
        desk->select("");
    }
    history_->captureSaved(boxes);
}
void EditorCanvas::markSaved(const std::vector<ShowContainer>& boxes) { history_->markSaved(boxes); }
void EditorCanvas::noteUndo(const std::vector<ShowContainer>& boxes) { history_->noteUndo(boxes); }
bool EditorCanvas::hasUnsavedChanges() const { return history_->isDirty(); }
bool EditorCanvas::canUndo() const { return history_->canUndo(); }
bool EditorCanvas::canRedo() const { return history_->canRedo(); }
void EditorCanvas::attachGraphics(GraphicsDesk* desk, ShowGraphicsStore* store) {
    store_ = store;
    if (desk) {
        desk->setID = column_->setID();
        deskLinks_.clear();
        deskLinks_ += desk->onEdited.connect([this] { refreshChrome(); });
        deskLinks_ += desk->onSelectionChange.connect([this] {
            GraphicsDesk* d = history_->desk();
            if (d && !d->selectedID.empty()) focusGraphics();
            else if (focus_ == Focus::graphics) focusBackground();
            else refreshChrome();
        });
    }
    history_->setStore(store);
    history_->attach(desk);
    makeClipboard(store);
    if (GraphicsCanvasView* canvas = desk ? desk->canvas() : nullptr) {
        if (!canvasClipboard_) canvasClipboard_ = std::make_unique<CanvasClipboard>(*this);
        canvas->clipboard = canvasClipboard_.get();
    }
    graphics_->wireDesk();
    refreshChrome();
}
// The clipboard's questions, answered from the editor's focus and its column.
class EditorCanvas::ClipboardSurface final : public EditorClipboard::Surface {
public:
    explicit ClipboardSurface(EditorCanvas& editor) : editor_(editor) {}
    EditorClipboard::Focus focus() const override {
        return editor_.focus_ == Focus::box        ? EditorClipboard::Focus::box
               : editor_.focus_ == Focus::graphics ? EditorClipboard::Focus::graphics
                                                   : EditorClipboard::Focus::background;
    }
    std::vector<ShowContainer> boxes() const override { return editor_.column_->boxes; }
    std::string selectedBoxID() const override { return editor_.column_->selectedID; }
    void apply(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& selecting) override {
        if (selecting) editor_.column_->selectedID = *selecting;
        editor_.applyBoxes(boxes);
    }
    void refreshChrome() override { editor_.refreshChrome(); }
    void focusBox() override { editor_.focusBox(); }

private:
    EditorCanvas& editor_;
};

void EditorCanvas::makeClipboard(ShowGraphicsStore* store) {
    if (!clipboardSurface_) clipboardSurface_ = std::make_unique<ClipboardSurface>(*this);
    clipboard_ = std::make_unique<EditorClipboard>(*clipboardSurface_, *history_, store);
}
void EditorCanvas::refreshChrome() {
    const bool dirty = hasUnsavedChanges();
    save_->setText(qs(L10n::t(dirty ? "common.save" : "graphics.saved")));
    save_->setEnabled(dirty);
    revert_->setEnabled(dirty);
    undo_->setEnabled(canUndo());
    redo_->setEnabled(canRedo());
    inspector_->loadMargins();
    if (autoCount_ != static_cast<int>(column_->boxes.size())) rebuildAutoMenu();
    graphics_->refreshHideButton();
    refreshFocus();
    column_->guides()->update();
}

void EditorCanvas::showPosition(int index, int count, const std::string& title) {
    const auto digits = [](double n) { return QString::fromStdString(L10n::ungrouped(AppLanguage::current(), n)); };
    position_->setText(digits(index + 1.0) + QStringLiteral(" / ") + digits(static_cast<double>(count)));
    sceneTitle_->setText(qs(title));
    first_->setEnabled(index > 0);
    previous_->setEnabled(index > 0);
    next_->setEnabled(index < count - 1);
    last_->setEnabled(index < count - 1);
}

void EditorCanvas::applyBoxes(const std::vector<ShowContainer>& boxes) { apply(boxes, std::nullopt); }

void EditorCanvas::apply(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& selecting) {
    auto holds = [&](const std::string& id) {
        return std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == id; });
    };
    std::string selection = boxes.empty() ? std::string() : boxes.front().id;
    if (selecting && holds(*selecting))
        selection = *selecting;
    else if (holds(column_->selectedID))
        selection = column_->selectedID;
    column_->boxes = boxes;
    column_->selectedID = selection;
    column_->syncCards();
    column_->relayout();
    // Edits reach the program at once but are stored only by Save.
    column_->onBoxes(column_->boxes, column_->selectedID, false);
    refreshChrome();
}

void EditorCanvas::undo() { history_->undoMove(); }
void EditorCanvas::redo() { history_->redoMove(); }
void EditorCanvas::setMagnification(double magnification) {
    magnification_ = std::clamp(magnification, 0.05, 8.0);
    column_->chromeScale = std::clamp(1 / magnification_, 1.0, 10.0);
    if (GraphicsDesk* desk = history_->desk(); desk && desk->canvas()) desk->canvas()->chromeScale = column_->chromeScale;
    const Size board = column_->boardSize();
    column_->resize(std::max(1, int(board.width * magnification_)), std::max(1, int(board.height * magnification_)));
    column_->setZoom(magnification_);
    column_->syncCards();
    graphics_->placeMiniBar();
}

void EditorCanvas::fitScene() {
    const Size board = column_->boardSize();
    const QSize view = scroll_->viewport()->size();
    if (board.width <= 2 || board.height <= 2 || view.width() <= 2) return;
    setMagnification(std::min(view.width() / board.width, view.height() / board.height));
}

void EditorCanvas::revealScene() {
    const Rect scene = column_->sceneInBoard();
    if (scene.width < 2 || scene.height < 2) return;
    const double m = magnification_;
    const double H = column_->boardSize().height;
    scroll_->ensureVisible(int(scene.midX() * m), int((H - scene.midY()) * m), scroll_->viewport()->width() / 2,
                           scroll_->viewport()->height() / 2);
}

void EditorCanvas::focusBox() {
    focus_ = Focus::box;
    if (column_->selectionHidden) {
        column_->selectionHidden = false;
        column_->syncCards();
        column_->relayout();
    }
    if (GraphicsDesk* desk = history_->desk(); desk && !desk->selectedID.empty()) desk->select("");
    refreshChrome();
}

void EditorCanvas::focusBackground() {
    focus_ = Focus::background;
    if (!column_->selectionHidden) {
        column_->selectionHidden = true;
        column_->syncCards();
        column_->relayout();
    }
    if (GraphicsDesk* desk = history_->desk(); desk && !desk->selectedID.empty()) desk->select("");
    refreshChrome();
}

void EditorCanvas::focusGraphics() {
    GraphicsDesk* desk = history_->desk();
    if (!desk || desk->selectedID.empty()) {
        focusBackground();
        return;
    }
    focus_ = Focus::graphics;
    if (!column_->selectionHidden) {
        column_->selectionHidden = true;
        column_->syncCards();
        column_->relayout();
    }
    refreshChrome();
}

void EditorCanvas::step(SceneStep step) {
    onNavigate(step);
}
void EditorCanvas::navigateFirst() { step(SceneStep::first); }
void EditorCanvas::navigatePrevious() { step(SceneStep::previous); }
void EditorCanvas::navigateNext() { step(SceneStep::next); }
void EditorCanvas::navigateLast() { step(SceneStep::last); }

void EditorCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitScene();
}

void EditorCanvas::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event);
        return;
    }
    setMagnification(magnification_ * std::pow(1.0015, event->angleDelta().y()));
    event->accept();
}

bool EditorCanvas::event(QEvent* event) {
    // Pinch on a touchpad zooms the board.
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            setMagnification(magnification_ * (1 + gesture->value()));
            return true;
        }
    }
    return QWidget::event(event);
}

bool EditorCanvas::handleKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Z: undo(); return true;
        case Qt::Key_C: return clipboard_->doCopy();
        case Qt::Key_X: return clipboard_->doCut();
        case Qt::Key_V: return clipboard_->doPaste();
        default: break;
        }
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Z) {
        redo();
        return true;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_D) {
        if (focus_ == Focus::box) boxEditor_->duplicate();
        else if (focus_ == Focus::graphics && history_->desk()) history_->desk()->duplicate(history_->desk()->selectedID);
        return true;
    }
    if (event->key() == Qt::Key_Escape) {
        focusBackground();
        return true;
    }
    if ((mods & ~Qt::ShiftModifier) != 0) return false;
    // While a title is typed into, its letters, arrows and deletions are the text's, never the
    // editor's keys.
    if (GraphicsDesk* desk = history_->desk(); desk && desk->canvas() && desk->canvas()->isEditing()) return false;
    switch (event->key()) {
    case Qt::Key_T:
        // A text layer through the desk (nothing without one).
        if (GraphicsDesk* desk = history_->desk()) desk->addText();
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (focus_ == Focus::box) boxEditor_->removeSelected();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (focus_ != Focus::box) return true;
        const double step = (mods & Qt::ShiftModifier) ? 10 : 1;
        const int key = event->key();
        boxEditor_->nudge(key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0,
                          key == Qt::Key_Up ? step : key == Qt::Key_Down ? -step : 0);
        return true;
    }
    default: return false;
    }
}

void EditorCanvas::keyPressEvent(QKeyEvent* event) {
    if (handleKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Picture files dropped onto the editor become layers through the desk.
void EditorCanvas::dragEnterEvent(QDragEnterEvent* event) {
    if (graphics_->acceptsDrop(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void EditorCanvas::dragMoveEvent(QDragMoveEvent* event) {
    if (graphics_->acceptsDrop(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void EditorCanvas::dropEvent(QDropEvent* event) {
    if (graphics_->drop(event->mimeData(), event->position().toPoint())) event->acceptProposedAction();
    else event->ignore();
}

bool EditorCanvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched != scroll_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
            spaceHeld_ = event->type() == QEvent::KeyPress;
            scroll_->viewport()->setCursor(spaceHeld_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton || (spaceHeld_ && mouse->button() == Qt::LeftButton)) {
            handDragging_ = true;
            handFrom_ = mouse->globalPosition().toPoint();
            scroll_->viewport()->setCursor(Qt::ClosedHandCursor);
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (handDragging_) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            const QPoint delta = at - handFrom_;
            handFrom_ = at;
            scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->value() - delta.x());
            scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->value() - delta.y());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (handDragging_) {
            handDragging_ = false;
            scroll_->viewport()->setCursor(spaceHeld_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
            return true;
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace korvessa
