/*
 * Shows the program's scenes as a row or side list of columns and runs the large editor window for
 * the active one. The owner pushes in sets, active set, style and canvas size; reloadColumns()
 * matches the columns to the sets, bind() wires their signals to the board's callbacks, and
 * layoutBoard() places everything. Edits travel the other way, out through onBoxes, and a finished
 * edit in the editor is also written back through setSets(). A timer pulse, running only while the
 * board or the editor can be seen, fetches source pictures through the questions object.
 */
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/StudioKit/QtText.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"

#include "Korvessa/SceneEditor/GraphicsDesk.hpp"

#include <algorithm>
#include <unordered_map>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "Korvessa/Board/BoardSpace.hpp"
#include "Korvessa/Board/EditorCanvas.hpp"
#include "Korvessa/SceneEditor/EditorHistory.hpp"
#include "Korvessa/Board/SceneStillView.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

namespace {

QPushButton* textButton(QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    QFont font = b->font();
    font.setPointSizeF(12);
    font.setWeight(QFont::Medium);
    b->setFont(font);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// Empties a row without destroying its controls: deleting a layout item leaves its widget alive,
// so arrangeControls() can put the same buttons into another row. Stretches have no widget and
// vanish with their item.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->setParent(layout->parentWidget());
        delete item;
    }
}

// The list a column gets while no questions object is set. The editor does not use it then:
// EditorAnswers returns an empty list instead.
std::vector<StageFill> defaultSources() {
    return {StageFill::camera("cam1"), StageFill::slide(), StageFill::media(), StageFill::web(), StageFill::screen("scr1"),
            StageFill::conference()};
}
} // namespace

ContainerBoard::ContainerBoard(QWidget* parent) : QWidget(parent) {
    header_ = new QWidget(this);
    sideHeader_ = new QWidget(this);
    sideFooter_ = new QWidget(this);
    for (QWidget* row : {header_, sideHeader_, sideFooter_}) {
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
    }
    sideFooter_->layout()->setSpacing(4);
    footerLine_ = new QWidget(this);
    footerLine_->setAutoFillBackground(true);
    QPalette line = footerLine_->palette();
    line.setColor(QPalette::Window, QColor(255, 255, 255, 26));
    footerLine_->setPalette(line);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // The panel's own colour behind the columns: nothing of an earlier paint shows through.
    setAutoFillBackground(true);
    // Made without a parent because setWidget() hands it to the scroll area. The scroll area does
    // not resize it, so layoutBoard() has to give the strip its size after each plan.
    strip_ = new QWidget;
    scroll_->setWidget(strip_);
    // Scrolling changes which columns are in sight. The running pulse notices that by itself; this
    // call only matters when no pulse is running.
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncPreviewPulse(); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncPreviewPulse(); });
    caption_ = new QLabel(this);
    QFont captionFont = caption_->font();
    captionFont.setPointSizeF(12);
    caption_->setFont(captionFont);
    caption_->setForegroundRole(QPalette::PlaceholderText);
    scenesTitle_ = new QLabel(this);
    QFont titleFont = scenesTitle_->font();
    titleFont.setPointSizeF(13);
    titleFont.setWeight(QFont::DemiBold);
    scenesTitle_->setFont(titleFont);
    shapeLabel_ = new QLabel(this);
    shapeLabel_->hide();
    closeButton_ = textButton(this);
    resetButton_ = textButton(this);
    resetButton_->hide();
    graphicsButton_ = textButton(this);
    analyzeButton_ = textButton(this);
    catalogButton_ = textButton(this);
    newSceneButton_ = textButton(this);
    orientationControl_ = new QTabBar(this);
    orientationControl_->addTab(QString());
    orientationControl_->addTab(QString());
    orientationControl_->setDrawBase(false);
    orientationControl_->setExpanding(true);
    orientationControl_->hide();
    connect(closeButton_, &QPushButton::clicked, this, &ContainerBoard::closePanel);
    connect(resetButton_, &QPushButton::clicked, this, &ContainerBoard::resetVerticalSibling);
    connect(graphicsButton_, &QPushButton::clicked, this, &ContainerBoard::openGraphics);
    connect(analyzeButton_, &QPushButton::clicked, this, &ContainerBoard::analyzeSources);
    connect(catalogButton_, &QPushButton::clicked, this, &ContainerBoard::openCatalog);
    connect(newSceneButton_, &QPushButton::clicked, this, &ContainerBoard::newSet);
    // Listens to clicks and not to index changes, so setCurrentIndex() in setVertical() is not
    // reported back as a choice of the user. A click beside the tabs arrives with index -1 and is
    // dropped.
    connect(orientationControl_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) orientationChanged(index);
    });
    // Both calls touch the controls made above, so they come after them: arrangeControls() sorts
    // them into rows and applyLanguage() gives them their titles and tips.
    arrangeControls();
    applyLanguage();
    // A source icon chosen, added or removed in the settings shows on every card at once.
    iconWatch_ = NotificationCenter::defaultCenter().addObserver(SourceIconStore::didChangeNotification, nullptr, nullptr,
                                                                 [this](const Notification&) { sourceIconsChanged(); });
}

ContainerBoard::~ContainerBoard() {
    if (pulse_) pulse_->stop();
    // The editor window has no parent widget, so Qt would not delete it together with the board.
    // When it was never opened this deletes null, which does nothing.
    delete editorWindow_.data();
}

// ---- Observers -------------------------------------------------------------------------------------

void ContainerBoard::setStyle(Style style) {
    if (style == style_) return;
    style_ = style;
    // Strip and rail are compact and the sidebar is not. style_ is already the new one here,
    // because setCompact() lays the board out at once; when the compactness stays the same it
    // returns early, and the steps below still finish the change of style.
    setCompact(style != Style::sidebar);
    arrangeControls();
    update();
    scroll_->setHorizontalScrollBarPolicy(style == Style::strip ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(style == Style::strip ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    refreshVisibility();
    reloadColumns();
}

void ContainerBoard::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    refreshVisibility();
    for (auto& [id, column] : columns_) column->setCompact(compact);
    layoutBoard();
}

void ContainerBoard::setOnRight(bool onRight) {
    if (onRight == onRight_) return;
    // Of the controls only the close button depends on the side, and only in the sidebar: the
    // strip closes with a chevron and the rail hides the button.
    onRight_ = onRight;
    decorateControls();
}

void ContainerBoard::setCanvasSize(Size size) {
    // Only an existing editor follows at once. The board's own columns take the new size from
    // bind(), at the next reloadColumns().
    canvasSize_ = size;
    if (editorCanvas_) {
        editorCanvas_->canvasSize = size;
        editorCanvas_->refreshChrome();
    }
    if (editorColumn_ && !(editorColumn_->canvasSize == size)) {
        editorColumn_->canvasSize = size;
        if (editorCanvas_) editorCanvas_->setMagnification(editorCanvas_->magnification());
        editorColumn_->relayout();
    }
}

void ContainerBoard::setSets(std::vector<ContainerSet> sets) {
    std::map<std::string, int> counts;
    for (const auto& set : sets) counts[set.id] = static_cast<int>(set.containers.size());
    // Asked before knownCounts_ is replaced, since the answer compares the box counts of the
    // previous list with the new ones. The flag is used up by layoutBoard(), which reloadColumns()
    // ends with.
    const bool scrolls = BoardGeometry::scrollsOnNewList(knownCounts_, counts, activeSetID_);
    knownCounts_ = std::move(counts);
    if (scrolls) scrollToEnd_ = true;
    sets_ = std::move(sets);
    reloadColumns();
}

void ContainerBoard::setActiveSetID(const std::string& id) {
    if (id == activeSetID_) return;
    activeSetID_ = id;
    // The side plans take the active column into account and it is scrolled into view, so they are
    // laid out again. The strip's layout is left as it is, and the columns learn which of them is
    // active at the next reloadColumns().
    if (style_ != Style::strip) {
        revealActive_ = true;
        layoutBoard();
    }
}

void ContainerBoard::setNote(const std::string& note) { caption_->setText(qs(note)); }
void ContainerBoard::setShape(const std::string& shape) { shapeLabel_->setText(qs(shape)); }

void ContainerBoard::setShowsOrientation(bool shows) {
    showsOrientation_ = shows;
    orientationControl_->setVisible(shows);
    syncEditorOrientation();
    layoutBoard();
}

void ContainerBoard::setVertical(bool vertical) {
    vertical_ = vertical;
    syncEditorOrientation();
    orientationControl_->setCurrentIndex(vertical ? 1 : 0);
    // Resetting belongs to the vertical layout, the catalogue and the analysis to the horizontal
    // one. arrangeControls() applies the same three rules again, so a change here has to be made
    // there too.
    resetButton_->setVisible(vertical);
    catalogButton_->setVisible(!vertical);
    analyzeButton_->setVisible(!vertical);
    layoutBoard();
}

void ContainerBoard::syncEditorOrientation() {
    if (!editorCanvas_) return;
    editorCanvas_->orientationSwitch()->setVisible(showsOrientation_);
    editorCanvas_->orientationSwitch()->setCurrentIndex(vertical_ ? 1 : 0);
}

// ---- Controls ---------------------------------------------------------------------------------------

void ContainerBoard::arrangeControls() {
    // The rows are emptied before they are filled for the new style; otherwise stretches of the
    // old arrangement would stay behind and push the buttons about.
    for (QWidget* row : {header_, sideHeader_, sideFooter_}) clearLayout(row->layout());
    auto* header = static_cast<QHBoxLayout*>(header_->layout());
    auto* side = static_cast<QHBoxLayout*>(sideHeader_->layout());
    auto* footer = static_cast<QHBoxLayout*>(sideFooter_->layout());
    // Only the strip keeps the switch inside a row. In the side styles layoutBoard() places it in
    // the board's own coordinates, so it must be a direct child of the board again. Changing the
    // parent hides a widget, which the setVisible() further down makes up for.
    orientationControl_->setParent(this);
    switch (style_) {
    case Style::strip:
        for (QWidget* w : std::initializer_list<QWidget*> {closeButton_, scenesTitle_, shapeLabel_, orientationControl_,
                                                           resetButton_, graphicsButton_})
            header->addWidget(w);
        header->addStretch(1);
        for (QWidget* w : std::initializer_list<QWidget*> {analyzeButton_, catalogButton_, newSceneButton_}) header->addWidget(w);
        break;
    case Style::sidebar:
        side->setSpacing(6);
        side->addWidget(scenesTitle_);
        side->addStretch(1);
        side->addWidget(newSceneButton_);
        side->addWidget(closeButton_);
        for (QWidget* w : std::initializer_list<QWidget*> {graphicsButton_, resetButton_, catalogButton_, analyzeButton_})
            footer->addWidget(w);
        footer->addStretch(1);
        break;
    case Style::rail:
        side->setSpacing(2);
        for (QWidget* w : std::initializer_list<QWidget*> {newSceneButton_, graphicsButton_, catalogButton_, analyzeButton_,
                                                           resetButton_})
            side->addWidget(w, 1);
        break;
    }
    header_->setVisible(style_ == Style::strip);
    sideHeader_->setVisible(style_ != Style::strip);
    sideFooter_->setVisible(style_ == Style::sidebar);
    footerLine_->setVisible(style_ == Style::sidebar);
    orientationControl_->setVisible(showsOrientation_);
    resetButton_->setVisible(vertical_);
    catalogButton_->setVisible(!vertical_);
    analyzeButton_->setVisible(!vertical_);
    decorateControls();
}

void ContainerBoard::decorateControls() {
    struct Look {
        QPushButton* button;
        const char* symbol;
        const char* key;
        bool stripImage;
        bool sidebarTitle;
    };
    const Look looks[] = {
        {newSceneButton_, "plus", "scenes.new", false, false},
        {graphicsButton_, "sparkles", "graphics.title", false, true},
        {catalogButton_, "square.grid.2x2", "layouts.button", true, true},
        {analyzeButton_, "wand.and.stars", "scenes.analyze", false, false},
        {resetButton_, "arrow.counterclockwise", "dual.reset", false, true},
    };
    for (const auto& look : looks) {
        const bool image = style_ != Style::strip || look.stripImage;
        // In the strip each of these buttons has its title, and only the catalogue has its symbol
        // too. In the sidebar all have symbols, while new and analyze go without a title. When the
        // footer is tight the other three lose theirs as well. The rail shows symbols alone.
        const bool title = style_ == Style::strip || (style_ == Style::sidebar && look.sidebarTitle && !footerTight_);
        look.button->setIcon(image ? SymbolImages::icon(look.symbol) : QIcon());
        // A symbol the theme lacks keeps its title, so no button is ever blank.
        look.button->setText(title || look.button->icon().isNull() ? qs(L10n::t(look.key)) : QString());
        look.button->setIconSize(QSize(style_ == Style::rail ? 16 : 14, style_ == Style::rail ? 16 : 14));
    }
    const char* closeSymbol = style_ == Style::strip ? "chevron.up" : (onRight_ ? "sidebar.right" : "sidebar.left");
    closeButton_->setIcon(SymbolImages::icon(closeSymbol));
    closeButton_->setText(closeButton_->icon().isNull() ? QStringLiteral("×") : QString());
    if (style_ == Style::rail) closeButton_->hide();
    else closeButton_->show();
    // The narrow rail has no room for words, so its two tabs carry symbols. Each branch also
    // clears what the other one set, or a change of style would leave both on the tabs.
    if (style_ == Style::rail) {
        orientationControl_->setTabIcon(0, SymbolImages::icon("rectangle"));
        orientationControl_->setTabIcon(1, SymbolImages::icon("rectangle.portrait"));
        orientationControl_->setTabText(0, QString());
        orientationControl_->setTabText(1, QString());
    } else {
        orientationControl_->setTabIcon(0, QIcon());
        orientationControl_->setTabIcon(1, QIcon());
        orientationControl_->setTabText(0, qs(L10n::t("dual.edit.horizontal")));
        orientationControl_->setTabText(1, qs(L10n::t("dual.edit.vertical")));
    }
}

void ContainerBoard::refreshVisibility() {
    caption_->setVisible(style_ == Style::strip && !compact_);
    scenesTitle_->setVisible(style_ == Style::sidebar || (style_ == Style::strip && !compact_));
}

void ContainerBoard::applyLanguage() {
    // Titles of another length: the footer measures them again at the next layout.
    footerTight_ = false;
    scenesTitle_->setText(qs(L10n::t("scenes.title")));
    closeButton_->setToolTip(qs(L10n::t("scenes.close.panel")));
    graphicsButton_->setToolTip(qs(L10n::t("graphics.tip")));
    resetButton_->setToolTip(qs(L10n::t("dual.reset.tip")));
    analyzeButton_->setToolTip(qs(L10n::t("scenes.analyze.tip")));
    newSceneButton_->setToolTip(qs(L10n::t("scenes.new.tip")));
    catalogButton_->setToolTip(qs(L10n::t("layouts.button.tip")));
    decorateControls();
    refreshVisibility();
    if (editorWindow_) {
        // The window keeps its title when the active set is not in the list.
        const int k = indexOf(activeSetID_);
        if (k >= 0) editorWindow_->setWindowTitle(qs(studioTitle(sets_[std::size_t(k)], k, canvasSize_)));
    }
    if (editorCanvas_) editorCanvas_->applyLanguage();
    reloadColumns();
}

// Joins the studio's name, the scene's title and the canvas size, such as 1920×1080; fractions of
// the size are cut off. The size is marked left to right so that width and height do not swap
// places within a right-to-left title.
std::string ContainerBoard::studioTitle(const ContainerSet& set, int index, Size canvas) {
    return L10n::t("studio.title") + " · " + ContainerSets::title(set, index) + " · " +
           L10n::leftToRight(std::to_string(static_cast<long>(canvas.width)) + "×" + std::to_string(static_cast<long>(canvas.height)));
}

// ---- Actions ------------------------------------------------------------------------------------------

void ContainerBoard::newSet() {
    // This and the action methods below pass a click on to the owner and change nothing on the
    // board themselves. A callback that is not set makes the button do nothing.
    if (onNewSet) onNewSet();
}
void ContainerBoard::openCatalog() {
    if (onCatalog) onCatalog();
}
void ContainerBoard::editSet() {
    if (onEditSet) onEditSet();
}
void ContainerBoard::duplicateSet() {
    if (onDuplicateSet) onDuplicateSet();
}
void ContainerBoard::deleteSet() {
    if (onDeleteSet) onDeleteSet();
}
void ContainerBoard::openGraphics() {
    if (onGraphics) onGraphics();
}
void ContainerBoard::resetVerticalSibling() {
    if (onResetVertical) onResetVertical();
}
void ContainerBoard::closePanel() {
    if (onClose) onClose();
}
void ContainerBoard::analyzeSources() {
    if (onAnalyze) onAnalyze();
}
void ContainerBoard::orientationChanged(int segment) {
    if (onOrientation) onOrientation(segment == 1);
}

// ---- Columns ---------------------------------------------------------------------------------------------

int ContainerBoard::indexOf(const std::string& setID) const {
    for (std::size_t i = 0; i < sets_.size(); ++i)
        if (sets_[i].id == setID) return static_cast<int>(i);
    // Not found is -1, and callers have to test for it before they index sets_: a column or a
    // signal handler can hold the id of a set that has left the list.
    return -1;
}

std::vector<ShowContainer> ContainerBoard::boxesOf(const std::string& setID) const {
    const int i = indexOf(setID);
    return i < 0 ? std::vector<ShowContainer> {} : sets_[std::size_t(i)].containers;
}

std::vector<StageFill> ContainerBoard::Questions::listedSources() const { return defaultSources(); }

std::pair<ShowGfxFrame, long> ContainerBoard::Questions::stillFrame(const std::string&, const std::vector<ShowContainer>&, Size,
                                                                     const Rect&) const {
    return {ShowGfxFrame {}, 0};
}

const ContainerBoard::Questions& ContainerBoard::asked() const {
    // Stands in while no questions object is set, so callers can ask without a null test. Code
    // that must tell a missing object from a plain answer looks at `questions` itself, as the
    // still frames in pulsePreviews() do.
    static const Questions unanswered;
    return questions ? *questions : unanswered;
}

// Passes a column's questions on to whatever the board is asking at that moment. Because asked()
// is looked up on each call, the owner can set or replace the questions object later without
// binding the columns again. It refers to the board, which owns it.
class ContainerBoard::ColumnAnswers final : public SetColumn::Questions {
public:
    explicit ColumnAnswers(const ContainerBoard& board) : board_(board) {}
    std::vector<StageFill> listedSources() const override { return board_.asked().listedSources(); }
    std::optional<SourcePicture> sourcePreview(const StageFill& source) const override { return board_.asked().sourcePreview(source); }
    bool sameSource(const StageFill& a, const StageFill& b) const override { return board_.asked().sameSource(a, b); }
    std::optional<std::string> personName(const std::string& personID) const override { return board_.asked().personName(personID); }

private:
    const ContainerBoard& board_;
};

// The same bridge for the editor canvas, except that without a questions object it lists no
// sources, where a column would get the default ones.
class ContainerBoard::EditorAnswers final : public EditorCanvas::Questions {
public:
    explicit EditorAnswers(const ContainerBoard& board) : board_(board) {}
    std::vector<StageFill> listedSources() const override {
        return board_.questions ? board_.questions->listedSources() : std::vector<StageFill> {};
    }
    double sourceAspect(const StageFill& source) const override { return board_.asked().sourceAspect(source); }

private:
    const ContainerBoard& board_;
};

// Wires one column to the set it shows. It runs again for each column at every reload, and for the
// editor's column with `editor` true, which adds person, margin, undo and apply-to-all handling
// and leaves out the scene menu. The handlers hold a copy of the id and not the set, since sets_
// is replaced whole by setSets().
void ContainerBoard::bind(SetColumn* column, const ContainerSet& set, bool editor) {
    const std::string id = set.id;
    if (!columnAnswers_) columnAnswers_ = std::make_unique<ColumnAnswers>(*this);
    column->questions = columnAnswers_.get();
    Connections& links = columnLinks_[column];
    // Drops the links of the previous reload. Without this each reload would add another round of
    // handlers, and one click would then be reported several times.
    links.clear();
    links += column->onAdd.connect([this, id] { onAdd(id); });
    links += column->onRemove.connect([this, id] { onRemove(id); });
    links += column->onSelect.connect([this, id] { onSelectSet(id); });
    if (!editor) {
        links += column->onMenu.connect([this, id](QPoint at) {
            // The scene is selected first because the menu's entries carry no id: they act through
            // the board's callbacks and on the active set. The detail handler below does the same
            // before opening the editor.
            onSelectSet(id);
            showSceneMenu(at);
        });
        links += column->onDetail.connect([this, id] {
            onSelectSet(id);
            largeEdit();
        });
    }
    links += column->onChoose.connect([this, id, editor](const std::string& box) {
        onChoose(id, box);
        if (editor && editorCanvas_) editorCanvas_->focusBox();
    });
    if (editor) {
        links += column->onEmptyClick.connect([this] {
            if (editorCanvas_) editorCanvas_->focusBackground();
        });
        links += column->onPerson.connect([this, id](const StageFill& f, const std::string& box) { onPerson(id, box, f); });
    }
    column->setShowsMargins(editor);
    if (!(column->canvasSize == canvasSize_)) {
        column->canvasSize = canvasSize_;
        column->relayout();
    }
    if (editor)
        links += column->onWillEdit.connect([this](const std::vector<ShowContainer>& boxes) {
            if (editorCanvas_) editorCanvas_->noteUndo(boxes);
        });
    // The handler outlives no deleted column by accident: it reads the column through a weak
    // pointer and tests it before each use.
    QPointer<SetColumn> weakColumn(column);
    links += column->onBoxes.connect([this, id, editor, weakColumn](const std::vector<ShowContainer>& boxes, const std::string& selected,
                                                                    bool finished) {
        // On the board a finished change is one to save. In the editor the column's savesNow
        // decides, so a change can be reported as finished without being saved.
        const bool save = editor ? (weakColumn && weakColumn->savesNow) : finished;
        onBoxes(id, boxes, selected, save);
        if (!editor) return;
        // While a drag is still going on the boxes are reported, but the editor's chrome is left
        // alone until it ends.
        if (!finished && weakColumn && weakColumn->isEditingDrag) return;
        if (editorCanvas_) editorCanvas_->refreshChrome();
        if (finished) {
            // Looked up only now, because the onBoxes callback may already have changed the list.
            // The boxes then go into a copy of the list and through setSets(), which brings the
            // small column of the same scene up to date with the editor.
            const int i = indexOf(id);
            if (i < 0) return;
            auto next = sets_;
            next[std::size_t(i)].containers = boxes;
            setSets(std::move(next));
        }
    });
    links += column->onOpen.connect([this, id](const std::string& box) {
        onChoose(id, box);
        largeEdit();
    });
    if (editor) {
        links += column->onMaximized.connect([this] {
            if (editorCanvas_) editorCanvas_->revealScene();
        });
        links += column->onApplyAll.connect([this](const std::string& box) { onApplyAll(box, true); });
    }
}

void ContainerBoard::reloadColumns() {
    for (auto it = columns_.begin(); it != columns_.end();) {
        if (indexOf(it->first) < 0) {
            // The links are keyed by the column's address, so they go before the column does. A
            // column made later could be given the same address and would find the old entry.
            columnLinks_.erase(it->second);
            delete it->second;
            it = columns_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        const ContainerSet& set = sets_[i];
        // A new id puts a null pointer into the map; the reference lets the column made below be
        // stored in that same place. Columns of sets that remain are reused, so reordering the
        // list does not build them anew.
        SetColumn*& column = columns_[set.id];
        if (!column) {
            column = new SetColumn(set.id, strip_);
            column->setCompact(compact_);
            column->show();
        }
        bind(column, set, false);
        if (questions) column->packageRole = questions->packageRole(set.id);
        column->apply(set, static_cast<int>(i), set.id == activeSetID_, selectedID, aspect);
    }
    if (editorColumn_) {
        const int k = indexOf(activeSetID_);
        if (k >= 0) {
            const ContainerSet& set = sets_[std::size_t(k)];
            // A drag in progress keeps its boxes: applying the set now would put the older ones
            // under the user's pointer. Once the drag is over a later reload catches up.
            if (!editorColumn_->isEditingDrag) {
                // Must be read before setSetID() overwrites the old id. Only a change to another
                // scene takes a new saved state; a reload of the same scene keeps the one the
                // editor compares its edits with.
                const bool same = editorColumn_->setID() == set.id;
                editorColumn_->setSetID(set.id);
                bind(editorColumn_, set, true);
                if (questions) editorColumn_->packageRole = questions->packageRole(set.id);
                editorColumn_->apply(set, k, true, selectedID, aspect);
                if (editorCanvas_) {
                    editorCanvas_->canvasSize = canvasSize_;
                    editorCanvas_->refreshChrome();
                    if (!same) editorCanvas_->captureSaved(set.containers);
                    editorCanvas_->refreshChrome();
                }
            }
            if (editorWindow_) editorWindow_->setWindowTitle(qs(studioTitle(set, k, canvasSize_)));
            if (editorCanvas_)
                editorCanvas_->showPosition(k, static_cast<int>(sets_.size()), ContainerSets::title(set, k));
            // The graphics desk is refilled only while the editor is on screen. When the window
            // opens, hostGraphics() fills it.
            if (graphics && editorWindow_ && editorWindow_->isVisible() && !editorColumn_->isEditingDrag) fillGraphics();
        }
    }
    layoutBoard();
}

void ContainerBoard::sourceIconsChanged() {
    for (auto& [id, column] : columns_)
        for (auto* card : column->cards()) card->update();
    if (editorColumn_)
        for (auto* card : editorColumn_->cards()) card->update();
}

// ---- Layout and chrome ------------------------------------------------------------------------------

void ContainerBoard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBoard();
}

void ContainerBoard::layoutBoard() {
    const double W = width(), H = height();
    // Rectangles here are y-up, so a y of H - 34 lies near the top edge. With H = 200 the compact
    // header spans 174 to 196, and toWidget() puts its top at pixel 4.
    auto place = [&](QWidget* w, const Rect& r) { w->setGeometry(BoardSpace::toWidget(r, H).toAlignedRect()); };
    std::vector<BoardGeometry::ColumnSpec> specs;
    std::vector<SetColumn*> order;
    for (const auto& set : sets_) {
        auto found = columns_.find(set.id);
        // Sets without a column are skipped in both lists together. `order` and `specs` must stay
        // in step, because the plan's frames are matched to columns by index.
        if (found == columns_.end()) continue;
        SetColumn* c = found->second;
        specs.push_back({c->aspect, c->compact(), c->showsMargins(), set.id == activeSetID_});
        order.push_back(c);
    }
    if (style_ == Style::strip) {
        if (compact_) {
            place(header_, {8, H - 26, W - 16, 22});
            place(scroll_, {8, 4, W - 16, std::max(H - 34, 40.0)});
        } else {
            place(header_, {12, H - 34, W - 24, 26});
            place(caption_, {12, 8, W - 24, 16});
            place(scroll_, {12, 28, W - 24, std::max(H - 68, 40.0)});
        }
        // This is the size without scroll bars. Using the current viewport size instead would let
        // a bar that comes or goes change the plan that decides whether it is needed.
        const QSize view = scroll_->maximumViewportSize();
        const auto plan = BoardGeometry::stripPlan({double(view.width()), double(view.height())}, specs);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Rect& f = plan.frames[i];
            order[i]->setGeometry(QRectF(f.x, f.y, f.width, f.height).toAlignedRect());
        }
        strip_->resize(int(plan.strip.width), int(plan.strip.height));
        // Done after the strip has its new size, since the scroll bar's range follows from it and
        // an earlier value would be cut to the old range.
        if (scrollToEnd_) {
            scrollToEnd_ = false;
            scroll_->horizontalScrollBar()->setValue(int(BoardGeometry::stripScrollX(plan, view.width())));
        }
        return;
    }
    const bool rail = style_ == Style::rail;
    const double p = rail ? 8 : 12, w = std::max(W - 2 * p, 20.0);
    place(sideHeader_, {p, H - 34, w, 26});
    // Walks down from the top edge. With H = 600 the header ends at 566 and top is 560; an
    // orientation switch takes 538 to 560 and leaves top at 530. Above the sidebar's footer of 43
    // the columns then get 487.
    double top = H - 40;
    // Asks whether the switch would show if the board did. isVisible() would be false while the
    // board itself is hidden, and the layout would leave no room for it.
    if (orientationControl_->isVisibleTo(this)) {
        place(orientationControl_, {p, top - 22, w, 22});
        top -= 30;
    }
    double bottom = 0;
    if (!rail) {
        place(footerLine_, {0, 42, W, 1});
        place(sideFooter_, {p, 8, w, 26});
        bottom = 43;
        // The width is measured only while the titles are shown, and remembered. With titles
        // needing 300, a width of 280 makes the footer tight; the shorter row of symbols is not
        // measured, or the titles would return at once and flip back again. They return at 300.
        if (!footerTight_) footerTitledWidth_ = sideFooter_->layout()->sizeHint().width();
        if (const bool tight = footerTitledWidth_ > w; tight != footerTight_) {
            footerTight_ = tight;
            decorateControls();
        }
    }
    place(scroll_, {0, bottom, W, std::max(top - bottom, 40.0)});
    QSize view = scroll_->maximumViewportSize();
    auto plan = BoardGeometry::sidePlan({double(view.width()), double(view.height())}, rail, specs);
    if (plan.strip.height > view.height()) {
        // The vertical scroller takes its width from the content.
        view.setWidth(view.width() - scroll_->verticalScrollBar()->sizeHint().width());
        // The first plan was too high for the view, so the bar will appear and take some width.
        // The second plan uses the narrower view, which keeps the columns from reaching under the
        // bar.
        plan = BoardGeometry::sidePlan({double(view.width()), double(view.height())}, rail, specs);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Rect& f = plan.frames[i];
        order[i]->setGeometry(QRectF(f.x, f.y, f.width, f.height).toAlignedRect());
    }
    strip_->resize(int(plan.strip.width), int(plan.strip.height));
    if (revealActive_ || scrollToEnd_) {
        revealActive_ = scrollToEnd_ = false;
        if (plan.active) {
            const Rect& a = *plan.active;
            // Centres on the active column with half its height plus the padding as margin, so the
            // whole column comes into view and not just its middle.
            scroll_->ensureVisible(int(a.midX()), int(a.midY()), 0, int(a.height / 2 + p));
        }
    }
}

void ContainerBoard::paintEvent(QPaintEvent*) {
    // The side styles make do with the plain background fill. The strip paints a rounded panel
    // over it, light or dark as the window colour of the palette tells.
    if (style_ != Style::strip) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    const float white = dark ? 0.14f : 0.915f;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(white, white, white));
    p.drawRoundedRect(rect(), 10, 10);
}

// ---- Large editor ---------------------------------------------------------------------------------

void ContainerBoard::commitEditor() {
    // Reports the editor's boxes under the id of the set the editor holds, not under activeSetID_,
    // and asks for them to be saved. Callers that move to another scene or orientation must call
    // this first, while the column still has the old boxes.
    if (editorColumn_ && onBoxes) onBoxes(editorColumn_->setID(), editorColumn_->boxes, editorColumn_->selectedID, true);
}

void ContainerBoard::largeEdit() {
    if (sets_.empty()) return;
    // The window is built at the first opening and then kept. Closing it only hides it, so the
    // links made here are connected once, and what can change between two openings is set again
    // below.
    if (!editorWindow_) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setWindowTitle(qs(L10n::t("studio.title")));
        window->resize(1480, 900);
        window->setMinimumSize(1120, 640);
        QPalette dark = window->palette();
        dark.setColor(QPalette::Window, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(45, 45, 45));
        dark.setColor(QPalette::ButtonText, Qt::white);
        window->setPalette(dark);
        window->setAutoFillBackground(true);
        editorColumn_ = new SetColumn(activeSetID_);
        editorCanvas_ = new EditorCanvas(editorColumn_, window);
        editorCanvas_->canvasSize = canvasSize_;
        editorCanvas_->refreshChrome();
        if (!editorAnswers_) editorAnswers_ = std::make_unique<EditorAnswers>(*this);
        editorCanvas_->questions = editorAnswers_.get();
        editorLinks_ += editorCanvas_->onNavigate.connect([this](SceneStep step) { stepEditor(step); });
        editorLinks_ += editorCanvas_->onRenameScene.connect([this] { editSet(); });
        editorLinks_ += editorCanvas_->onOrientation.connect([this](bool vertical) { switchEditorOrientation(vertical); });
        editorLinks_ += editorCanvas_->onAnalyze.connect([this] { analyzeSources(); });
        editorLinks_ += editorCanvas_->onApplyAll.connect([this](const std::string& item, bool isBox) { onApplyAll(item, isBox); });
        editorLinks_ += editorCanvas_->onSave.connect([this] {
            commitEditor();
            editorCanvas_->markSaved(editorColumn_->boxes);
        });
        editorLinks_ += editorCanvas_->onRevert.connect([this](const std::vector<ShowContainer>& boxes) {
            editorColumn_->boxes = boxes;
            // The boxes taken back may not contain the selected one. The first box is selected
            // then, or none when the scene is empty, before the cards are matched to the boxes.
            if (std::none_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == editorColumn_->selectedID; }))
                editorColumn_->selectedID = boxes.empty() ? "" : boxes.front().id;
            editorColumn_->syncCards();
            editorColumn_->relayout();
            commitEditor();
            editorCanvas_->markSaved(boxes);
        });
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(editorCanvas_);
        window->installEventFilter(this);
        editorWindow_ = window;
        if (onEditorMade) onEditorMade(*editorCanvas_);
    }
    editorCanvas_->canvasSize = canvasSize_;
    editorCanvas_->refreshChrome();
    const bool wasVisible = editorWindow_->isVisible();
    // Taken only when the window was hidden, so calling this for an editor that is already open
    // does not turn unsaved edits into the saved state. reloadColumns() takes its own when the
    // scene is another one.
    if (!wasVisible) editorCanvas_->captureSaved(boxesOf(activeSetID_));
    reloadColumns();
    syncEditorOrientation();
    if (!wasVisible) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = editorWindow_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            editorWindow_->move(frame.topLeft());
        }
    }
    editorWindow_->show();
    editorWindow_->raise();
    editorWindow_->activateWindow();
    // Comes after show(), when the layout has given the canvas its real size to fit into.
    editorCanvas_->fitScene();
    hostGraphics();
    // The native window exists only once the widget has been shown, and expose events go to it and
    // not to the widget. Installing the same filter again at the next opening does not make it run
    // twice.
    if (editorWindow_->windowHandle()) editorWindow_->windowHandle()->installEventFilter(this);
    syncPreviewPulse();
}

void ContainerBoard::fillGraphics() {
    if (!graphics || !editorColumn_) return;
    GraphicsDesk& desk = *graphics;
    // The two orientations of a scene keep separate graphics: a set "a1" is "a1" when horizontal
    // and "a1.v" when vertical.
    desk.setID = editorColumn_->setID() + (vertical_ ? ".v" : "");
    desk.boxes = editorColumn_->boxes;
    desk.selectedBoxID = editorColumn_->selectedID;
    desk.canvasSize = canvasSize_;
    desk.contentAspect = vertical_ ? 9.0 / 16.0 : contentAspect;
    // Both must hold: the edited scene is the active one and the program is live.
    desk.onAir = editorColumn_->setID() == activeSetID_ && asked().programLive();
    desk.reload();
}

void ContainerBoard::hostGraphics() {
    if (!graphics || !editorColumn_) return;
    if (GraphicsCanvasView* canvas = graphics->canvas()) {
        // The graphics view is put into the column first, then filled, and made active last, so
        // the desk does not go to work before it has a place and a scene.
        canvas->chromeScale = std::max(editorColumn_->chromeScale, 1.0);
        editorColumn_->hostGraphics(canvas->view(), canvas->backLayer());
    }
    fillGraphics();
    graphics->setActive(true);
}

void ContainerBoard::saveOpenEditor() {
    // A hidden editor needs no saving here, since the close handling in eventFilter() has already
    // done it.
    if (editorWindow_ && editorWindow_->isVisible() && editorCanvas_) editorCanvas_->history().saveNow();
}

void ContainerBoard::stepEditor(SceneStep step) {
    const int n = static_cast<int>(sets_.size());
    const int i = indexOf(activeSetID_);
    if (n == 0 || i < 0 || n == 1) return;
    int target = i;
    switch (step) {
    case SceneStep::first:
        if (i == 0) return;
        target = 0;
        break;
    case SceneStep::previous:
        if (i == 0) return;
        target = i - 1;
        break;
    // Kept within the list: with three scenes and the last one open, min(2 + 1, 2) is 2. The
    // target then equals the current scene, and the method returns without a commit.
    case SceneStep::next: target = std::min(i + 1, n - 1); break;
    case SceneStep::last: target = n - 1; break;
    }
    if (target == i) return;
    commitEditor();
    // The commit may have changed the list: the target is checked against it again.
    if (target >= static_cast<int>(sets_.size())) return;
    if (onSelectSet) onSelectSet(sets_[std::size_t(target)].id);
}

void ContainerBoard::switchEditorOrientation(bool vertical) {
    if (vertical == vertical_) return;
    // Sent before the switch, while the editor still holds the boxes of the old orientation. The
    // saved state below is read from sets_ after the callback has run, so it can pick up the boxes
    // of the new one.
    commitEditor();
    if (onOrientation) onOrientation(vertical);
    syncEditorOrientation();
    if (editorCanvas_) {
        editorCanvas_->captureSaved(boxesOf(activeSetID_));
        editorCanvas_->fitScene();
    }
}

QMenu* ContainerBoard::lastSceneMenu() const { return sceneMenu_.data(); }

void ContainerBoard::showSceneMenu(QPoint globalPos) {
    // One right click reaches here twice (the press and the context menu event): one menu.
    if (sceneMenu_ && sceneMenu_->isVisible()) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(qs(L10n::t("scenes.rename"))), &QAction::triggered, this, &ContainerBoard::editSet);
    connect(menu->addAction(qs(L10n::t("scenes.duplicate"))), &QAction::triggered, this, &ContainerBoard::duplicateSet);
    connect(menu->addAction(qs(L10n::t("scenes.large"))), &QAction::triggered, this, &ContainerBoard::largeEdit);
    menu->addSeparator();
    connect(menu->addAction(qs(L10n::t("scenes.delete"))), &QAction::triggered, this, &ContainerBoard::deleteSet);
    sceneMenu_ = menu;
    menu->popup(globalPos);
}

bool ContainerBoard::eventFilter(QObject* watched, QEvent* event) {
    if (editorWindow_ && watched == editorWindow_.data() && event->type() == QEvent::Close) {
        // Closing only hides the editor; its edits are saved as Save does, the scene's graphics
        // with its boxes (they would be gone after a relaunch otherwise).
        for (auto* card : editorColumn_->cards())
            if (!card->pictures().empty()) card->setPictures({});
        if (editorCanvas_) editorCanvas_->history().saveNow();
        else commitEditor();
        if (graphics) graphics->setActive(false);
    }
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        // An event filter runs before the object has handled the event, so visibility and exposure
        // would still give the old answer. The zero timer asks after that, and is dropped if the
        // board is gone by then.
        QTimer::singleShot(0, this, [this] { syncPreviewPulse(); });
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Live previews --------------------------------------------------------------------------------

bool ContainerBoard::boardVisible() const {
    const QWidget* top = window();
    if (!isVisible() || !top || !top->isVisible() || top->isMinimized()) return false;
    const QWindow* handle = top->windowHandle();
    // A window can count as visible and still show nothing on screen, for instance when the system
    // reports it as fully covered. Before it has a native window it is not exposed either.
    // editorVisible() applies the same test to the editor.
    return handle && handle->isExposed();
}

bool ContainerBoard::editorVisible() const {
    if (!editorColumn_ || !editorWindow_ || !editorWindow_->isVisible() || editorWindow_->isMinimized()) return false;
    const QWindow* handle = editorWindow_->windowHandle();
    return handle && handle->isExposed();
}

void ContainerBoard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done at each show, because the board may meanwhile sit in another top window. The filter
    // goes on the widget for show, hide and state changes, and on its native window for exposure.
    if (QWidget* top = window(); top && top != this) {
        top->installEventFilter(this);
        if (top->windowHandle()) top->windowHandle()->installEventFilter(this);
    }
    syncPreviewPulse();
}

void ContainerBoard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Runs a pulse at once and does not wait for the timer. The board already counts as hidden
    // here, so its columns are emptied, and the timer stops too unless the editor is still in
    // sight.
    pulsePreviews();
}

void ContainerBoard::syncPreviewPulse() {
    // This method only starts the pulse, and calling it again while one runs is harmless. Stopping
    // is left to pulsePreviews(), which finds out by itself that nothing is visible. The timer
    // fires about 30 times a second, and the first pulse runs straight away.
    if (pulse_) return;
    if (!boardVisible() && !editorVisible()) return;
    pulse_ = new QTimer(this);
    pulse_->setInterval(33);
    pulse_->setTimerType(Qt::PreciseTimer);
    connect(pulse_, &QTimer::timeout, this, &ContainerBoard::pulsePreviews);
    pulse_->start();
    pulsePreviews();
}

void ContainerBoard::pulsePreviews() {
    const long t = ++pulseTick_;
    const bool board = boardVisible(), editor = editorVisible();
    if (!board && !editor) {
        if (pulse_) {
            pulse_->stop();
            // This may be running inside the timer's own timeout signal, so the timer must not be
            // deleted on the spot. The null pointer tells syncPreviewPulse() that it may start a
            // new one.
            pulse_->deleteLater();
            pulse_ = nullptr;
        }
        stopPreviews();
        return;
    }
    // One question per source per pulse, a missing picture included.
    std::unordered_map<StageFill, std::optional<SourcePicture>> cache;
    auto fetch = [&](const StageFill& source) -> std::optional<SourcePicture> {
        auto found = cache.find(source);
        if (found != cache.end()) return found->second;
        auto picture = asked().sourcePreview(source);
        cache.emplace(source, picture);
        return picture;
    };
    // Whether a source is on air is worked out from the whole program's layout: once per
    // source per pulse too.
    std::unordered_map<StageFill, bool> onAir;
    auto gated = [&](const StageFill& source) -> std::optional<SourcePicture> {
        // Board cards get a live picture when the setting for other sources is on, when the kind
        // is always previewed, or when the source is on air. The cheap tests come first, so the
        // program's layout is asked about only when they fail.
        if (livePreviewOthers_ || PictureKind::of(source)->alwaysPreviewed()) return fetch(source);
        auto found = onAir.find(source);
        if (found == onAir.end()) found = onAir.emplace(source, asked().sourceOnAir(source)).first;
        return found->second ? fetch(source) : std::nullopt;
    };
    // The part of the strip now in view, in the strip's own coordinates. Scrolled 400 pixels to
    // the right, the viewport's corner maps to 400, 0, which can be compared with the columns'
    // geometry.
    const QRect visible(strip_->mapFrom(scroll_->viewport(), QPoint(0, 0)), scroll_->viewport()->size());
    const Rect content = ShowCompositor::contentRect(static_cast<int>(canvasSize_.width), static_cast<int>(canvasSize_.height), aspect);
    const auto shownLens = asked().lens();
    for (auto& [id, column] : columns_) {
        if (board && column->geometry().intersects(visible)) {
            // Board columns are refreshed on even ticks, about 15 times a second, half the
            // editor's rate. On odd ticks a visible column is passed over without being emptied,
            // so it keeps its last picture.
            if (t % 2 != 0) continue;
            column->refreshPreviews(gated);
            column->setLens(shownLens);
            const int i = indexOf(id);
            if (i < 0 || !questions) continue;
            if (column->showsMargins()) {
                column->stillBack()->clear();
                column->stillFront()->clear();
                continue;
            }
            const auto [frame, revision] = questions->stillFrame(id, sets_[std::size_t(i)].containers, canvasSize_, content);
            column->stillBack()->apply(frame, revision, content);
            column->stillFront()->apply(frame, revision, content);
        } else {
            // Columns scrolled out of sight, or on a hidden board, are emptied on any tick. After
            // they return, the next even tick fills them again.
            column->empty(true);
        }
    }
    if (editor) {
        // Uses `fetch` and not `gated`: in the editor a source is previewed whether or not it is
        // on air. The cache is shared with the board, so a source shown in both is asked for once.
        editorColumn_->refreshPreviews(fetch);
        editorColumn_->setLens(shownLens);
    } else if (editorColumn_) {
        editorColumn_->empty(false);
    }
}

void ContainerBoard::stopPreviews() {
    for (auto& [id, column] : columns_) column->empty(true);
    if (editorColumn_) editorColumn_->empty(false);
}

} // namespace korvessa
