#include "Korvessa/Board/EditorCanvas.hpp"

#include <algorithm>

#include <cmath>

#include <QHBoxLayout>
#include <QNativeGestureEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Korvessa/Board/MarginGuideOverlay.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/MainWindow/SymbolImages.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
} // namespace

EditorCanvas::EditorCanvas(SetColumn* column, QWidget* parent) : QWidget(parent), column_(column) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    auto button = [&](const char* symbol, void (EditorCanvas::*action)()) {
        auto* b = new QPushButton(bar);
        b->setIcon(SymbolImages::icon(symbol));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        return b;
    };
    first_ = button("backward.end", &EditorCanvas::navigateFirst);
    previous_ = button("chevron.backward", &EditorCanvas::navigatePrevious);
    position_ = new QLabel(bar);
    next_ = button("chevron.forward", &EditorCanvas::navigateNext);
    last_ = button("forward.end", &EditorCanvas::navigateLast);
    sceneTitle_ = new QLabel(bar);
    QFont titleFont = sceneTitle_->font();
    titleFont.setWeight(QFont::DemiBold);
    sceneTitle_->setFont(titleFont);
    orientation_ = new QTabBar(bar);
    orientation_->addTab(QString());
    orientation_->addTab(QString());
    orientation_->setDrawBase(false);
    orientation_->hide();
    connect(orientation_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (onOrientation && index >= 0) onOrientation(index == 1);
    });
    undo_ = button("arrow.uturn.backward", &EditorCanvas::undo);
    redo_ = button("arrow.uturn.forward", &EditorCanvas::redo);
    revert_ = new QPushButton(bar);
    connect(revert_, &QPushButton::clicked, this, [this] {
        if (onRevert) onRevert(saved_);
    });
    save_ = new QPushButton(bar);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (onSave) onSave();
    });
    for (QWidget* w : std::initializer_list<QWidget*> {first_, previous_, position_, next_, last_, sceneTitle_})
        row->addWidget(w);
    row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*> {orientation_, undo_, redo_, revert_, save_}) row->addWidget(w);
    layout->addWidget(bar);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(false);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(column_);
    layout->addWidget(scroll_, 1);
    applyLanguage();
    refreshChrome();
}

EditorCanvas::~EditorCanvas() = default;

void EditorCanvas::applyLanguage() {
    first_->setToolTip(qs(L10n::t("studio.nav.first")));
    previous_->setToolTip(qs(L10n::t("studio.nav.previous")));
    next_->setToolTip(qs(L10n::t("studio.nav.next")));
    last_->setToolTip(qs(L10n::t("studio.nav.last")));
    undo_->setToolTip(qs(L10n::t("scenes.undo")));
    redo_->setToolTip(qs(L10n::t("scenes.redo")));
    if (undo_->icon().isNull()) undo_->setText(qs(L10n::t("scenes.undo")));
    if (redo_->icon().isNull()) redo_->setText(qs(L10n::t("scenes.redo")));
    revert_->setText(qs(L10n::t("scenes.revert")));
    save_->setText(qs(L10n::t("common.save")));
    orientation_->setTabText(0, qs(L10n::t("dual.edit.horizontal")));
    orientation_->setTabText(1, qs(L10n::t("dual.edit.vertical")));
}

void EditorCanvas::captureSaved(const std::vector<ShowContainer>& boxes) {
    saved_ = boxes;
    refreshChrome();
}

void EditorCanvas::markSaved(const std::vector<ShowContainer>& boxes) {
    saved_ = boxes;
    refreshChrome();
}

void EditorCanvas::noteUndo(const std::vector<ShowContainer>& boxes) {
    undoStack_.push_back(boxes);
    redoStack_.clear();
    refreshChrome();
}

bool EditorCanvas::hasUnsavedChanges() const { return column_->boxes != saved_; }

void EditorCanvas::refreshChrome() {
    const bool dirty = hasUnsavedChanges();
    save_->setEnabled(dirty);
    revert_->setEnabled(dirty);
    undo_->setEnabled(canUndo());
    redo_->setEnabled(canRedo());
    column_->guides()->update();
}

void EditorCanvas::showPosition(int index, int count, const std::string& title) {
    position_->setText(QString::number(index + 1) + QStringLiteral(" / ") + QString::number(count));
    sceneTitle_->setText(qs(title));
}

void EditorCanvas::applyBoxes(const std::vector<ShowContainer>& boxes) {
    column_->boxes = boxes;
    if (std::none_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == column_->selectedID; }))
        column_->selectedID = boxes.empty() ? "" : boxes.front().id;
    column_->syncCards();
    column_->relayout();
    if (column_->onBoxes) column_->onBoxes(column_->boxes, column_->selectedID, true);
    refreshChrome();
}

void EditorCanvas::undo() {
    if (undoStack_.empty()) return;
    redoStack_.push_back(column_->boxes);
    auto previous = std::move(undoStack_.back());
    undoStack_.pop_back();
    applyBoxes(previous);
}

void EditorCanvas::redo() {
    if (redoStack_.empty()) return;
    undoStack_.push_back(column_->boxes);
    auto next = std::move(redoStack_.back());
    redoStack_.pop_back();
    applyBoxes(next);
}

void EditorCanvas::setMagnification(double magnification) {
    magnification_ = std::clamp(magnification, 0.05, 8.0);
    column_->chromeScale = std::clamp(1 / magnification_, 1.0, 10.0);
    const Size board = column_->boardSize();
    column_->resize(std::max(1, int(board.width * magnification_)), std::max(1, int(board.height * magnification_)));
    column_->setZoom(magnification_);
    column_->syncCards();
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
    if (column_->selectionHidden) {
        column_->selectionHidden = false;
        column_->syncCards();
        column_->relayout();
    }
    refreshChrome();
}

void EditorCanvas::focusBackground() {
    column_->selectionHidden = true;
    column_->syncCards();
    column_->relayout();
    refreshChrome();
}

void EditorCanvas::focusGraphics() { refreshChrome(); }

void EditorCanvas::step(SceneStep step) {
    if (onNavigate) onNavigate(step);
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

} // namespace korvessa
