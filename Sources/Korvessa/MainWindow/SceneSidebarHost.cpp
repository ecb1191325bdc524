#include "Korvessa/MainWindow/SceneSidebarHost.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/PanelDragHandle.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QPushButton>
#include <QResizeEvent>

namespace korvessa {

SceneSidebarHost::SceneSidebarHost(QWidget* parent)
    : ThemedView(AppChrome::sidebarFill(), std::nullopt, 0, 0, parent),
      separator_(new ThemedView(AppChrome::hairline(), std::nullopt, 0, 0, this)),
      handle_(new SidebarResizeHandle(this)),
      reopenButton_(new QPushButton(this)) {
    setObjectName("sceneSidebar");
    reopenButton_->setFlat(true);
    reopenButton_->setFixedSize(24, 24);
    reopenButton_->setFocusPolicy(Qt::NoFocus);
    reopenButton_->setHidden(true);
    connect(reopenButton_, &QPushButton::clicked, this, [this] {
        onReopen();
    });
    handleLinks_ += handle_->onDrag.connect([this](QPointF p) {
        if (auto width = widthFromPointer(p); width) onResize(*width);
    });
    handleLinks_ += handle_->onDoubleClick.connect([this] {
        onResetWidth();
    });
    retitle();
    placeEdges();
    paintGlyph();
}

double SceneSidebarHost::savedWidth() {
    const auto value = UserDefaults::standard().object(widthKey);
    return value && value->is_number() ? value->get<double>() : defaultWidth;
}

void SceneSidebarHost::retitle() {
    const QString text = QString::fromStdString(L10n::t("scenes.open"));
    reopenButton_->setToolTip(text);
    reopenButton_->setAccessibleName(text);
}

void SceneSidebarHost::setEdge(Edge edge) {
    edge_ = edge;
    placeEdges();
    paintGlyph();
}

void SceneSidebarHost::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    reopenButton_->setHidden(!collapsed);
    handle_->setHidden(collapsed || !resizable_);
    showBoardWhenOpen();
}

void SceneSidebarHost::setResizable(bool resizable) {
    resizable_ = resizable;
    handle_->setHidden(!resizable || collapsed_);
}

void SceneSidebarHost::embed(QWidget* board) {
    release(board);
    if (!board) return;
    board_ = board;
    board->setParent(this);
    board->lower();  // separator, handle and reopen button stay above it
    board->setGeometry(rect());
    board->show();
    showBoardWhenOpen();
}

void SceneSidebarHost::release(QWidget* board) {
    if (!board) return;
    if (board_ == board) board_ = nullptr;
    if (board->parentWidget() == this) board->setParent(nullptr);
}

std::optional<double> SceneSidebarHost::widthFromPointer(QPointF p) const {
    const QWidget* top = window();
    if (!top || top == this) return std::nullopt;
    return edge_ == Edge::left ? p.x() : top->width() - p.x();
}

void SceneSidebarHost::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    placeEdges();
    if (board_) board_->setGeometry(rect());
    showBoardWhenOpen();
}

void SceneSidebarHost::showBoardWhenOpen() {
    if (board_) board_->setHidden(collapsed_ && width() <= collapsedWidth);
}

void SceneSidebarHost::placeEdges() {
    const int h = height();
    if (edge_ == Edge::left) {
        separator_->setGeometry(width() - 1, 0, 1, h);
        handle_->setGeometry(width() - 7, 0, 7, h);
    } else {
        separator_->setGeometry(0, 0, 1, h);
        handle_->setGeometry(0, 0, 7, h);
    }
    reopenButton_->move((width() - 24) / 2, 10);
    separator_->raise();
    handle_->raise();
    reopenButton_->raise();
}

void SceneSidebarHost::paintGlyph() {
    const QString symbol = edge_ == Edge::left ? "sidebar.left" : "sidebar.right";
    reopenButton_->setIcon(themedSymbol(symbol, SystemColors::secondaryLabel()));
    reopenButton_->setIconSize(QSize(14, 14));
}

} // namespace korvessa
