#pragma once
// The presenter's magnifier over the shown source pane: a small borderless window that follows the
// mouse and shows the area under it three times larger. Over a web page it magnifies the page's
// newest picture (live); over any other view, a snapshot of it. It never takes the mouse or the
// focus. Main thread.

#include <QImage>
#include <QWidget>

#include <functional>

namespace korvessa {

class PanelLens : public QWidget {
public:
    PanelLens();

    // Centres the lens on `point` (in `view`) and fills it from `view`; nothing when `view` is not
    // in a window.
    void showAround(QPoint point, QWidget* view);
    void hideLens();
    // The picture the lens magnifies now (a third of the lens, before enlarging).
    const QImage& picture() const { return image_; }
    QSize lensSize() const { return lensSize_; }

    // Follows the mouse over the page views of `window` while `lensOn` answers true.
    void follow(QWidget* window, std::function<bool()> lensOn);

    // No readable pixels, too small, or five samples of the middle row nearly black.
    static bool looksBlank(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStyle();

    QImage image_;
    QSize lensSize_;
    bool circle_ = true;
};

} // namespace korvessa
