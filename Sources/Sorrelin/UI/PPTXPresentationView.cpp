#include "Sorrelin/UI/PPTXPresentationView.hpp"

#include "Sorrelin/UI/PPTXSlideView.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace sorrelin {

namespace {

constexpr int kMargin = 16;

QFont scaledFont(const QFont& base, double factor, bool bold = false) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

PPTXPresentationView::PPTXPresentationView(PPTXManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager), lastSlide_(manager.currentSlideIndex()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    auto* progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(kMargin, 8, kMargin, 0);
    progressRow->addWidget(progress_);
    column->addLayout(progressRow);

    area_ = new QStackedWidget(this);
    area_->setAutoFillBackground(true);
    area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    slidePage_ = new QWidget(area_);
    auto* slideLayout = new QVBoxLayout(slidePage_);
    slideLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);

    loadingPage_ = new QWidget(area_);
    auto* loadingLayout = new QVBoxLayout(loadingPage_);
    loadingLayout->addStretch();
    auto* spinner = new QProgressBar(loadingPage_);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(new QLabel(tr("Loading..."), loadingPage_), 0, Qt::AlignHCenter);
    loadingLayout->addStretch();

    errorPage_ = new QWidget(area_);
    auto* errorLayout = new QVBoxLayout(errorPage_);
    errorLayout->setSpacing(16);
    errorLayout->addStretch();
    auto* icon = new QLabel(errorPage_);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    errorLayout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* errorTitle = new QLabel(tr("Error loading presentation"), errorPage_);
    errorTitle->setFont(scaledFont(font(), 1.1, true));
    errorLayout->addWidget(errorTitle, 0, Qt::AlignHCenter);
    errorDetail_ = new QLabel(errorPage_);
    errorDetail_->setFont(scaledFont(font(), 0.85));
    errorDetail_->setAlignment(Qt::AlignHCenter);
    errorDetail_->setWordWrap(true);
    errorDetail_->setForegroundRole(QPalette::PlaceholderText);
    errorDetail_->setContentsMargins(kMargin, 0, kMargin, 0);
    errorLayout->addWidget(errorDetail_);
    errorLayout->addStretch();

    emptyLabel_ = new QLabel(tr("No presentation loaded"), area_);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);

    for (QWidget* page : {slidePage_, loadingPage_, errorPage_, static_cast<QWidget*>(emptyLabel_)}) {
        area_->addWidget(page);
    }
    column->addWidget(area_, 1);

    navigationBar_ = new QWidget(this);
    navigationBar_->setAutoFillBackground(true);
    navigationBar_->setBackgroundRole(QPalette::Button);
    auto* bar = new QHBoxLayout(navigationBar_);
    bar->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    bar->setSpacing(20);
    previous_ = new QToolButton(navigationBar_);
    previous_->setArrowType(Qt::LeftArrow);
    previous_->setToolTip(tr("Previous"));
    next_ = new QToolButton(navigationBar_);
    next_->setArrowType(Qt::RightArrow);
    next_->setToolTip(tr("Next"));
    counter_ = new QLabel(navigationBar_);
    counter_->setFont(scaledFont(font(), 1.1, true));
    counter_->setMinimumWidth(80);
    counter_->setAlignment(Qt::AlignCenter);
    auto* menuButton = new QToolButton(navigationBar_);
    menuButton->setText(QStringLiteral("…"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(menuButton);
    QAction* first = menu_->addAction(tr("First Slide"));
    first->setShortcut(QKeySequence(Qt::Key_Home));
    QAction* last = menu_->addAction(tr("Last Slide"));
    last->setShortcut(QKeySequence(Qt::Key_End));
    menu_->addSeparator();
    goToMenu_ = menu_->addMenu(tr("Go to Slide"));
    menuButton->setMenu(menu_);
    // Shortcuts of the menu work while the menu is closed too.
    addAction(first);
    addAction(last);
    first->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    last->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    bar->addWidget(previous_);
    bar->addWidget(counter_);
    bar->addWidget(next_);
    bar->addStretch(1);
    bar->addWidget(menuButton);
    column->addWidget(navigationBar_);

    auto* left = new QShortcut(QKeySequence(Qt::Key_Left), this);
    left->setContext(Qt::WidgetWithChildrenShortcut);
    auto* right = new QShortcut(QKeySequence(Qt::Key_Right), this);
    right->setContext(Qt::WidgetWithChildrenShortcut);

    connect(previous_, &QToolButton::clicked, this, [this] { manager_.goToPrevious(); });
    connect(next_, &QToolButton::clicked, this, [this] { manager_.goToNext(); });
    connect(left, &QShortcut::activated, this, [this] {
        if (previous_->isEnabled()) manager_.goToPrevious();
    });
    connect(right, &QShortcut::activated, this, [this] {
        if (next_->isEnabled()) manager_.goToNext();
    });
    connect(first, &QAction::triggered, this, [this] { manager_.goToFirst(); });
    connect(last, &QAction::triggered, this, [this] { manager_.goToLast(); });
    connect(&manager_, &PPTXManager::didChange, this, &PPTXPresentationView::refresh);
    refresh();
}

PPTXPresentationView& PPTXPresentationView::navigationControlsVisible(bool visible) {
    showNavigationControls_ = visible;
    refresh();
    return *this;
}

PPTXPresentationView& PPTXPresentationView::slideCounterVisible(bool visible) {
    showSlideCounter_ = visible;
    refresh();
    return *this;
}

PPTXPresentationView& PPTXPresentationView::progressBarVisible(bool visible) {
    showProgressBar_ = visible;
    refresh();
    return *this;
}

PPTXPresentationView& PPTXPresentationView::renderingQuality(RenderingQuality quality) {
    renderingQuality_ = quality;
    if (slideView_) {
        slideView_->setRenderingQuality(quality);
    }
    return *this;
}

PPTXPresentationView& PPTXPresentationView::backgroundColor(const QColor& color) {
    QPalette colors = area_->palette();
    colors.setColor(QPalette::Window, color);
    area_->setPalette(colors);
    return *this;
}

PPTXPresentationView& PPTXPresentationView::onSlideChange(std::function<void(std::int64_t)> callback) {
    onSlideChange_ = std::move(callback);
    return *this;
}

PPTXPresentationView& PPTXPresentationView::onError(std::function<void(const PPTXError&)> callback) {
    onError_ = std::move(callback);
    return *this;
}

QString PPTXPresentationView::statusText() const {
    if (area_->currentWidget() == loadingPage_) return tr("Loading...");
    if (area_->currentWidget() == errorPage_) return errorDetail_->text();
    if (area_->currentWidget() == emptyLabel_) return emptyLabel_->text();
    return {};
}

void PPTXPresentationView::rebuildGoToMenu() {
    if (goToEntries_ == manager_.slideCount()) {
        return;
    }
    goToMenu_->clear();
    for (std::int64_t n = 1; n <= manager_.slideCount(); ++n) {
        QAction* entry = goToMenu_->addAction(tr("Slide %1").arg(n));
        connect(entry, &QAction::triggered, this, [this, n] { manager_.goToSlide(n); });
    }
    goToEntries_ = manager_.slideCount();
}

void PPTXPresentationView::refresh() {
    const std::int64_t current = manager_.currentSlideIndex();
    const std::int64_t count = manager_.slideCount();

    progress_->parentWidget()->setVisible(true);
    progress_->setVisible(showProgressBar_);
    progress_->setValue(static_cast<int>(manager_.progress() * 1000));

    if (manager_.currentSlide() && manager_.document()) {
        if (!slideView_ || shownDocument_ != manager_.document() || shownSlide_ != current) {
            delete slideView_;
            auto ui = PPTXSlideViewUI::forDocument(manager_.document(), current).renderingQuality(renderingQuality_);
            slideView_ = ui.body().makeView(slidePage_);
            slidePage_->layout()->addWidget(slideView_);
            shownDocument_ = manager_.document();
            shownSlide_ = current;
        }
        area_->setCurrentWidget(slidePage_);
    } else {
        delete slideView_;
        shownDocument_.reset();
        shownSlide_ = 0;
        if (manager_.isLoading()) {
            area_->setCurrentWidget(loadingPage_);
        } else if (manager_.error()) {
            errorDetail_->setText(manager_.error()->description());
            area_->setCurrentWidget(errorPage_);
        } else {
            area_->setCurrentWidget(emptyLabel_);
        }
    }

    navigationBar_->setVisible(showNavigationControls_);
    counter_->setVisible(showSlideCounter_);
    counter_->setText(QStringLiteral("%1 / %2").arg(current).arg(count));
    previous_->setEnabled(current >= 2);
    next_->setEnabled(current < count);
    rebuildGoToMenu();

    if (current != lastSlide_) {
        lastSlide_ = current;
        if (onSlideChange_) {
            onSlideChange_(current);
        }
    }
}

} // namespace sorrelin
