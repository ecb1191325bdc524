/*
 * Builds the editor's graphics buttons and menus and turns their clicks into calls on the desk.
 * The host is asked for the desk when a handler runs, so no handler keeps a desk pointer of its
 * own. The constructor makes the controls and fills them through applyLanguage; wireDesk then has
 * to run for each desk the editor takes, because the mini bar's and the canvas's signals are tied
 * there. The selection is an id on the desk, resolved to a layer by selectedLayer, which
 * placeMiniBar and bumpFont build on. Canvas geometry is y up and editor geometry y down, so bar
 * placement and drops convert between them.
 */
#include "Korvessa/SceneEditor/EditorGraphics.hpp"

#include "Platform/SymbolImages.hpp"
#include "Korvessa/SceneEditor/GraphicsDesk.hpp"
#include "Korvessa/SceneEditor/StudioMiniBar.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/Graphics/ShowTitleTemplate.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"

#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace korvessa {

namespace {
QString graphicsText(const char* key) { return QString::fromStdString(L10n::t(key)); }
// A title on a button or a menu item: an "&" in it is shown, not taken as a shortcut mark.
QString label(const QString& text) {
    // Copied because replace edits its string in place. "Q&A" becomes "Q&&A", which Qt draws as
    // "Q&A"; tooltips take the plain text instead.
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
QString label(const char* key) { return label(graphicsText(key)); }
// The length is passed along, so the view needs no terminating zero.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
QIcon symbol(const char* name) { return SymbolImages::icon(QString::fromLatin1(name)); }

// Decides whether bumpFont may scale a layer when the desk has no canvas. Text passes; of the
// widgets only clock, date, date with time and countdown do, so a ticker or a name tag keeps its
// size on that path.
bool scalesText(const ShowGraphic& layer) {
    if (layer.kind == ShowGraphicKind::text) return true;
    return layer.kind == ShowGraphicKind::widget &&
           (layer.widget == ShowWidgetKind::clock || layer.widget == ShowWidgetKind::date ||
            layer.widget == ShowWidgetKind::dateTime || layer.widget == ShowWidgetKind::countdown);
}
} // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added later; the return after it serves values outside the list.
const char* EditorGraphics::widgetSymbol(ShowWidgetKind kind) {
    switch (kind) {
    case ShowWidgetKind::lowerThird: return "rectangle.bottomthird.inset.filled";
    case ShowWidgetKind::nameTag: return "person.text.rectangle";
    case ShowWidgetKind::logoBug: return "seal";
    case ShowWidgetKind::clock: return "clock";
    case ShowWidgetKind::date: return "calendar";
    case ShowWidgetKind::dateTime: return "calendar.badge.clock";
    case ShowWidgetKind::countdown: return "timer";
    case ShowWidgetKind::ticker: return "text.line.first.and.arrowtriangle.forward";
    case ShowWidgetKind::titleCard: return "rectangle.center.inset.filled";
    case ShowWidgetKind::social: return "at";
    case ShowWidgetKind::qr: return "qrcode";
    }
    return "square.grid.2x2";
}

// A widget leaves the switch and gets the symbol of its kind; layer.widget is not consulted for
// text or images.
const char* EditorGraphics::layerSymbol(const ShowGraphic& layer) {
    switch (layer.kind) {
    case ShowGraphicKind::text: return "textformat";
    case ShowGraphicKind::image: return "photo";
    case ShowGraphicKind::widget: break;
    }
    return widgetSymbol(layer.widget);
}

// Takes ownership of the host, while the editor becomes the Qt parent of this object and its
// controls and deletes them with itself. The host must already answer desk() and store() at this
// point, since applyLanguage reaches refreshHideButton, which calls both.
EditorGraphics::EditorGraphics(std::unique_ptr<Host> host, QWidget* editor) : QObject(editor), host_(std::move(host)), editor_(editor) {
    auto toolButton = [editor](const char* icon) {
        auto* b = new QPushButton(editor);
        b->setIcon(symbol(icon));
        // A click must not pull the keyboard focus away from the canvas or from a title being
        // typed into.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    addText_ = toolButton("textformat");
    connect(addText_, &QPushButton::clicked, this, [this] { addLayer([](GraphicsDesk& desk) { desk.addText(); }); });
    addImage_ = toolButton("photo.badge.plus");
    connect(addImage_, &QPushButton::clicked, this, [this] {
        // Goes to the desk directly and not through addLayer, so the focus is not moved to the
        // canvas here.
        if (GraphicsDesk* desk = host_->desk()) desk->addImageOverlay();
    });
    auto pullDown = [editor] {
        auto* b = new QToolButton(editor);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFocusPolicy(Qt::NoFocus);
        // The menu belongs to the button and stays with it; the rebuild methods clear and refill
        // this same menu.
        b->setMenu(new QMenu(b));
        return b;
    };
    widgetMenu_ = pullDown();
    // 32 designs and 11 widgets are taller than a screen: the list scrolls in one column rather
    // than wrapping into a second one that holds only the last entry.
    widgetMenu_->menu()->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    backgroundMenu_ = pullDown();
    hide_ = new QPushButton(editor);
    hide_->setFocusPolicy(Qt::NoFocus);
    connect(hide_, &QPushButton::clicked, this, [this] {
        if (GraphicsDesk* desk = host_->desk()) desk->toggleHideAll();
        refreshHideButton();
    });
    miniBar_ = new StudioMiniBar(editor);
    // Comes last because it writes to the controls made above, the mini bar included.
    applyLanguage();
}

EditorGraphics::~EditorGraphics() = default;

// Run it again whenever the editor takes another desk. Old links are dropped before new ones are
// added, otherwise one click would be answered twice. With no desk it returns first and leaves the
// existing links as they were.
void EditorGraphics::wireDesk() {
    GraphicsDesk* desk = host_->desk();
    if (!desk) return;
    canvasLinks_.clear();
    deskEnded_.disconnect();
    if (GraphicsCanvasView* canvas = desk->canvas()) {
        canvasLinks_ += canvas->onGeometry.connect([this] { placeMiniBar(); });
        canvasLinks_ += canvas->onContextMenu.connect([this](const std::string& id, QMouseEvent* event) {
            if (!event) return;
            // exec waits until the menu closes, and the unique_ptr deletes the menu after that.
            if (auto menu = applyMenu(id, false)) menu->exec(event->globalPosition().toPoint());
        });
        // The canvas may outlive its desk: from then on it reaches the editor no more.
        deskEnded_ = desk->onEnded.connect([this] { canvasLinks_.clear(); });
    }
    StudioMiniBar& bar = *miniBar_;
    barLinks_.clear();
    // The steps are factors, so smaller followed by bigger gives 0.9 * 1.1 = 0.99 and the pair
    // does not quite cancel out.
    barLinks_ += bar.onSmaller.connect([this] { bumpFont(0.9); });
    barLinks_ += bar.onBigger.connect([this] { bumpFont(1.1); });
    barLinks_ += bar.onColor.connect([this](const std::string& hex) { setColor(hex); });
    barLinks_ += bar.onPreset.connect([this](ShowTextPreset preset) {
        if (GraphicsDesk* d = host_->desk()) d->applyPreset(std::string(ShowTextPresets::key(preset)));
    });
    barLinks_ += bar.onAlign.connect([this](ShowTextAlign align) {
        if (GraphicsDesk* d = host_->desk()) d->setAlign(align);
    });
    barLinks_ += bar.onDuplicate.connect([this] {
        // Only tests for a desk and leaves the work to the host, which picks the target by its
        // focus.
        if (host_->desk()) host_->duplicateSelected();
    });
    barLinks_ += bar.onDelete.connect([this] {
        if (host_->desk()) host_->deleteSelected();
    });
    barLinks_ += bar.onForward.connect([this] {
        if (GraphicsDesk* d = host_->desk()) d->arrange(d->selectedID, 1);
    });
    barLinks_ += bar.onBackward.connect([this] {
        if (GraphicsDesk* d = host_->desk()) d->arrange(d->selectedID, -1);
    });
}

// Call it after a language change. Both menus are rebuilt from scratch, because their entries hold
// translated text.
void EditorGraphics::applyLanguage() {
    addText_->setText(label("studio.addText"));
    addText_->setToolTip(graphicsText("studio.addText.tip"));
    addImage_->setText(label("studio.addImage"));
    addImage_->setToolTip(graphicsText("studio.addImage.tip"));
    rebuildWidgetMenu();
    rebuildBackgroundMenu();
    refreshHideButton();
    miniBar_->applyLanguage();
}

void EditorGraphics::addLayer(const std::function<void(GraphicsDesk&)>& add) {
    GraphicsDesk* desk = host_->desk();
    if (!desk) return;
    // Runs before the canvas is asked, so isEditing below already tells whether the new layer
    // opened for typing.
    add(*desk);
    // Typing goes to the new layer: a title opens typed into, its editor holding the keys;
    // any other layer takes them on the canvas.
    GraphicsCanvasView* canvas = desk->canvas();
    if (canvas && canvas->view() && !canvas->isEditing()) canvas->view()->setFocus();
}

void EditorGraphics::rebuildWidgetMenu() {
    widgetMenu_->setText(label("studio.templates"));
    widgetMenu_->setIcon(symbol("rectangle.stack"));
    widgetMenu_->setToolTip(graphicsText("studio.widgets.tip"));
    QMenu* menu = widgetMenu_->menu();
    // Deletes the old actions together with their connections, so a rebuild leaves no second
    // handler behind.
    menu->clear();
    for (ShowTitleTemplate design : allCases<ShowTitleTemplate>()) {
        QAction* item = menu->addAction(QIcon(SymbolImages::icon(qs(ShowTitleTemplates::symbol(design)))),
                                        label(QString::fromStdString(ShowTitleTemplates::title(design))));
        // The raw value identifies the entry whatever language its title is in.
        item->setData(qs(rawValue(design)));
        // The design is captured by value, because the loop variable is gone by the time the entry
        // is clicked.
        connect(item, &QAction::triggered, this, [this, design] {
            addLayer([design](GraphicsDesk& desk) { desk.addTemplate(std::string(rawValue(design))); });
        });
    }
    menu->addSeparator();
    QAction* heading = menu->addAction(symbol("square.grid.2x2"), label("studio.widgets"));
    // Disabled, so it works as a caption over the widget entries and cannot be picked.
    heading->setEnabled(false);
    for (ShowWidgetKind kind : allCases<ShowWidgetKind>()) {
        // The title's key is "widget." followed by the kind's raw value, so a new kind also needs
        // a text under that key.
        QAction* item = menu->addAction(symbol(widgetSymbol(kind)), label(QString::fromStdString(L10n::t("widget." + std::string(rawValue(kind))))));
        item->setData(qs(rawValue(kind)));
        connect(item, &QAction::triggered, this, [this, kind] { addLayer([kind](GraphicsDesk& desk) { desk.addWidget(kind); }); });
    }
}

void EditorGraphics::rebuildBackgroundMenu() {
    backgroundMenu_->setText(label("studio.background"));
    backgroundMenu_->setIcon(symbol("photo.on.rectangle"));
    backgroundMenu_->setToolTip(graphicsText("studio.background.tip"));
    QMenu* menu = backgroundMenu_->menu();
    menu->clear();
    // The action's type is deduced, so each entry can hand in its own lambda, which connect
    // copies. The item is returned so that the helper below can attach data to it.
    auto add = [&](const QString& title, const char* icon, auto action) {
        QAction* item = menu->addAction(symbol(icon), label(title));
        connect(item, &QAction::triggered, this, action);
        return item;
    };
    auto kind = [&](const char* key, const char* icon, ShowBackgroundKind k) {
        // The kind is copied into the handler, since it is a parameter of this helper and gone
        // when the click comes.
        add(graphicsText(key), icon, [this, k] { pickBackground(k); })->setData(qs(rawValue(k)));
    };
    kind("graphics.none", "circle.slash", ShowBackgroundKind::none);
    kind("graphics.solid", "square.fill", ShowBackgroundKind::solid);
    kind("graphics.gradient", "square.lefthalf.filled", ShowBackgroundKind::gradient);
    // The focus goes to the background before the gallery opens, and also when there is no desk to
    // open one.
    add(graphicsText("graphics.motionGallery"), "sparkles", [this] {
        host_->focusBackground();
        if (GraphicsDesk* desk = host_->desk()) desk->openGallery(backgroundMenu_);
    });
    add(graphicsText("graphics.transitionGallery") + QStringLiteral("\u2026"), "rectangle.2.swap", [this] {
        host_->focusBackground();
        if (GraphicsDesk* desk = host_->desk()) desk->openTransitionGallery(backgroundMenu_);
    });
    const QString video = graphicsText("graphics.stingerVideo");
    // The title is two translated strings joined with nothing between them, so any space has to
    // come from the translations. This entry passes true and its "out" counterpart false.
    add(graphicsText("graphics.stingerIn") + video, "film.stack", [this] {
        if (GraphicsDesk* desk = host_->desk()) desk->pickSting(true);
    });
    add(graphicsText("graphics.stingerOut") + video, "film.stack", [this] {
        if (GraphicsDesk* desk = host_->desk()) desk->pickSting(false);
    });
    menu->addSeparator();
    kind("studio.bg.image", "photo", ShowBackgroundKind::image);
    kind("studio.bg.loop", "film", ShowBackgroundKind::loopVideo);
    menu->addSeparator();
    add(graphicsText("graphics.applyAll"), "square.on.square", [this] {
        if (GraphicsDesk* desk = host_->desk()) desk->copyBackgroundToAll();
    });
}

// The focus moves after the desk has been told, and also when there is no desk.
void EditorGraphics::pickBackground(ShowBackgroundKind kind) {
    if (GraphicsDesk* desk = host_->desk()) desk->setBackground(kind);
    host_->focusBackground();
}

// The title names what the next click does, not the present state: hidden overlays give the "show"
// text with an orange eye, visible ones the "hide" text with a struck-out eye. If the desk or the
// store is missing, the overlays count as visible.
void EditorGraphics::refreshHideButton() {
    ShowGraphicsStore* store = host_->store();
    const bool hidden = host_->desk() && store && store->overlaysHidden();
    const QString title = graphicsText(hidden ? "studio.showGraphics" : "studio.hideGraphics");
    hide_->setText(label(title));
    // Gets the plain title, since the doubled "&" is meant for button text only.
    hide_->setAccessibleDescription(title);
    const QColor tint = hidden ? QColor(255, 159, 10) : QColor(255, 255, 255, 235);
    QIcon icon = SymbolImages::tinted(QString::fromLatin1(hidden ? "eye" : "eye.slash"), tint, 14);
    hide_->setIcon(icon);
    hide_->setStyleSheet(hidden ? QStringLiteral("color: rgb(255,159,10);") : QString());
}

// Searches the store's overlays for the desk's set first, then asks the canvas for a nameplate.
// The result is a copy, so changing it does not change the store. isPlate may be null; it is
// cleared up front and set only for a nameplate, so it is valid on every return. An id found in
// neither place gives none.
std::optional<ShowGraphic> EditorGraphics::selectedLayer(bool* isPlate) const {
    if (isPlate) *isPlate = false;
    GraphicsDesk* desk = host_->desk();
    ShowGraphicsStore* store = host_->store();
    if (!desk || desk->selectedID.empty()) return std::nullopt;
    if (store)
        for (const ShowGraphic& g : store->graphics(desk->setID).overlays)
            if (g.id == desk->selectedID) return g;
    // A nameplate is a layer only the desk's canvas knows.
    if (GraphicsCanvasView* canvas = desk->canvas())
        if (auto plate = canvas->plateLayer(desk->selectedID)) {
            if (isPlate) *isPlate = true;
            return plate;
        }
    return std::nullopt;
}

// Works from scratch on each call, which the canvas's geometry signal triggers again and again.
// Every way out but the last hides the bar: no desk, focus elsewhere, a drag in progress, no
// selected layer, no rectangle for it, or no place for the bar.
void EditorGraphics::placeMiniBar() {
    GraphicsDesk* desk = host_->desk();
    GraphicsCanvasView* canvas = desk ? desk->canvas() : nullptr;
    const auto hideBar = [this] { miniBar_->hide(); };
    if (!desk || host_->focus() != Focus::graphics || (canvas && canvas->isDragging)) return hideBar();
    bool plate = false;
    const auto layer = selectedLayer(&plate);
    if (!layer) return hideBar();
    std::optional<QRectF> item;
    // The canvas places layers while it lies in this editor (its rectangles are y up).
    if (QWidget* view = canvas ? canvas->view() : nullptr; view && editor_->isAncestorOf(view)) {
        // While a text is open the bar follows the layer being edited, otherwise the canvas's own
        // selection.
        const std::string id = canvas->isEditing() ? canvas->editingID : canvas->selectedID;
        const auto world = canvas->worldBox(id);
        if (!canvas->graphic(id) || !world) return hideBar();
        const Rect r = canvas->mapped(*world, canvas->stageRect());
        const QPoint origin = view->mapTo(editor_, QPoint(0, 0));
        // Converts to y down: the rectangle's top lies r.y + r.height above the view's bottom. A
        // view 400 high that starts at y 50, with r.y 100 and r.height 80, gives 50 + 400 - 100 -
        // 80 = 270.
        item = QRectF(r.x + origin.x(), origin.y() + view->height() - r.y - r.height, r.width, r.height);
    } else {
        item = host_->layerRect(*layer);
    }
    if (!item) return hideBar();
    // Loaded before sizeHint is read, so the placement uses the size the bar reports with this
    // layer in it.
    miniBar_->load(*layer, plate);
    // Shrunk by 8 on each side, which keeps a margin between the bar and the edge of the visible
    // area.
    const QRectF area = host_->visibleArea().adjusted(8, 8, -8, -8);
    const auto frame = StudioMiniBar::place(*item, area, QSizeF(miniBar_->sizeHint()));
    if (!frame) return hideBar();
    miniBar_->setGeometry(frame->toRect());
    miniBar_->show();
    // The bar shares its parent with the editor's other children and could otherwise lie under one
    // of them.
    miniBar_->raise();
}

// With a canvas the step is left to it entirely. Without one the selected layer is changed through
// the desk: its fonts are scaled, a text layer is refitted to the canvas size afterwards, and the
// bar is placed again because the layer's rectangle may have changed.
void EditorGraphics::bumpFont(double factor) {
    GraphicsDesk* desk = host_->desk();
    if (!desk) return;
    if (GraphicsCanvasView* canvas = desk->canvas()) {
        canvas->bumpFont(factor);
        return;
    }
    // Without the desk's canvas the whole layer takes the step.
    const auto layer = selectedLayer();
    if (!layer || !scalesText(*layer)) return;
    // Taken out first so that the lambda holds the size by value and needs no desk pointer.
    const Size canvasSize = desk->canvasSize;
    desk->change(layer->id, [factor, canvasSize](ShowGraphic& g) {
        ShowTextFitting::scaleFonts(g, factor);
        if (g.kind == ShowGraphicKind::text) ShowTextFitting::fitText(g, canvasSize);
    });
    placeMiniBar();
}

void EditorGraphics::setColor(const std::string& hex) {
    // The desk routes a nameplate's colour to its person and commits an open editor first.
    if (GraphicsDesk* desk = host_->desk()) desk->setMainColor(hex);
}

// Null data gives an empty list. Web links and files the desk does not count as pictures are
// skipped, so a mixed drag still delivers its pictures.
std::vector<std::filesystem::path> EditorGraphics::droppedPictures(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data) return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path file = url.toLocalFile().toStdString();
        if (GraphicsDesk::isPicture(file)) files.push_back(file);
    }
    return files;
}

// Tests the same two conditions as drop, so an accepted drag is also taken on release if the desk
// and the data are unchanged.
bool EditorGraphics::acceptsDrop(const QMimeData* data) const { return host_->desk() && !droppedPictures(data).empty(); }

bool EditorGraphics::drop(const QMimeData* data, QPoint at) {
    GraphicsDesk* desk = host_->desk();
    const auto files = droppedPictures(data);
    if (!desk || files.empty()) return false;
    Point point;
    GraphicsCanvasView* canvas = desk->canvas();
    if (QWidget* view = canvas ? canvas->view() : nullptr; view && editor_->isAncestorOf(view)) {
        // The canvas's content fills it; pictures are placed in fractions, y up.
        const QPoint local = view->mapFrom(editor_, at);
        // In a view 800 wide and 400 high, a drop at local (200, 100) gives (0.25, 0.75). max
        // prevents a division by zero in an empty view. Nothing is clamped, so a drop beside the
        // view gives fractions below 0 or above 1.
        point = {local.x() / std::max(1.0, double(view->width())), 1 - local.y() / std::max(1.0, double(view->height()))};
    } else {
        point = host_->canvasPoint(at);
    }
    desk->dropPictures(files, point);
    if (canvas && canvas->view()) canvas->view()->setFocus();
    return true;
}

// The menu has no parent: the caller owns it and must keep it alive while it is shown. Boxes take
// their order from the host and layers from the desk; for a layer without a desk the order stays
// empty and the four moves are greyed.
std::unique_ptr<QMenu> EditorGraphics::applyMenu(const std::string& id, bool isBox) {
    auto menu = std::make_unique<QMenu>();
    GraphicsDesk* desk = host_->desk();
    std::optional<std::vector<std::string>> order;
    if (isBox) order = host_->boxOrder();
    else if (!isBox && desk) order = desk->stackOrder();
    const std::pair<StackMove, const char*> moves[] = {{StackMove::toFront, "studio.order.front"},
                                                       {StackMove::forward, "studio.order.forward"},
                                                       {StackMove::backward, "studio.order.backward"},
                                                       {StackMove::toBack, "studio.order.back"}};
    for (const auto& [move, key] : moves) {
        QAction* item = menu->addAction(label(key));
        // A trial run: the entry is enabled only if the move yields a different list. With boxes
        // a, b, c from the bottom up, bringing c to the front changes nothing, so that entry is
        // greyed.
        item->setEnabled(order && korvessa::apply(move, *order, id) != *order);
        connect(item, &QAction::triggered, this, [this, move, id, isBox] {
            // Desk and order are read afresh on the click, so a change made since the menu was
            // built is not overwritten.
            GraphicsDesk* d = host_->desk();
            if (isBox) host_->restackBoxes(korvessa::apply(move, host_->boxOrder(), id));
            else if (!isBox && d) d->reorder(korvessa::apply(move, d->stackOrder(), id));
        });
    }
    menu->addSeparator();
    connect(menu->addAction(symbol("rectangle.on.rectangle"), label("studio.applyAll")), &QAction::triggered, this, [this, id, isBox] {
        host_->applyAll(id, isBox);
    });
    menu->addSeparator();
    // Takes no id: the host goes by its own focus and selection, as it does for delete below.
    connect(menu->addAction(symbol("plus.square.on.square"), label("studio.duplicate")), &QAction::triggered, this, [this] {
        host_->duplicateSelected();
    });
    connect(menu->addAction(symbol("trash"), label("studio.delete")), &QAction::triggered, this, [this] {
        host_->deleteSelected();
    });
    return menu;
}

} // namespace korvessa
