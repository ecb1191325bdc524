#pragma once
// A ready-made view of the deck a PPTXManager holds: a progress bar, the current slide (or a
// loading, error or empty state) and a navigation bar with a counter and a slide menu. It
// navigates only through the manager.

#include "Sorrelin/Rendering/RenderingContext.hpp"
#include "Sorrelin/UI/PPTXManager.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace sorrelin {

class PPTXSlideView;

class PPTXPresentationView : public QWidget {
    Q_OBJECT

public:
    explicit PPTXPresentationView(PPTXManager& manager, QWidget* parent = nullptr);

    // Settings, chainable.
    PPTXPresentationView& navigationControlsVisible(bool visible);
    PPTXPresentationView& slideCounterVisible(bool visible);
    PPTXPresentationView& progressBarVisible(bool visible);
    PPTXPresentationView& renderingQuality(RenderingQuality quality);
    PPTXPresentationView& backgroundColor(const QColor& color);
    PPTXPresentationView& onSlideChange(std::function<void(std::int64_t)> callback);
    // Kept for the host; the view reports load failures in its slide area instead.
    PPTXPresentationView& onError(std::function<void(const PPTXError&)> callback);

    // Parts, for hosts and tests that look at the state shown.
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QLabel* counterLabel() const { return counter_; }
    QProgressBar* progressBar() const { return progress_; }
    QMenu* slideMenu() const { return menu_; }
    QMenu* goToSlideMenu() const { return goToMenu_; }
    // The text the slide area shows when it shows no slide.
    QString statusText() const;
    PPTXSlideView* slideView() const { return slideView_; }

private:
    void refresh();
    void rebuildGoToMenu();

    PPTXManager& manager_;
    bool showNavigationControls_ = true;
    bool showSlideCounter_ = true;
    bool showProgressBar_ = true;
    RenderingQuality renderingQuality_ = RenderingQuality::balanced;
    std::function<void(std::int64_t)> onSlideChange_;
    std::function<void(const PPTXError&)> onError_;
    std::int64_t lastSlide_ = 1;

    QProgressBar* progress_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QWidget* slidePage_ = nullptr;
    QPointer<PPTXSlideView> slideView_;
    std::shared_ptr<PPTXDocument> shownDocument_;
    std::int64_t shownSlide_ = 0;
    QWidget* loadingPage_ = nullptr;
    QWidget* errorPage_ = nullptr;
    QLabel* errorDetail_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QWidget* navigationBar_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* counter_ = nullptr;
    QMenu* menu_ = nullptr;
    QMenu* goToMenu_ = nullptr;
    std::int64_t goToEntries_ = -1;
};

} // namespace sorrelin
