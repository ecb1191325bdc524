#pragma once
// The live badge any widget can wear: an outline along its edge that keeps swelling and fading
// and a 7-point dot in its top-right corner that keeps blinking, both in one colour. The badge
// lies over the whole widget and lets every click through. Main thread.

#include <QColor>
#include <QRectF>
#include <QPointer>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace korvessa {

class LivePulseView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* pulseID = "korvessa.livePulse";

    explicit LivePulseView(QWidget* parent);
    void set(bool on, const QColor& color);

    bool running() const { return running_; }
    QColor color() const { return color_; }
    // The outline's rectangle and corner radius, and the dot, for the current size.
    QRectF ringRect() const;
    double ringRadius() const;
    QRectF dotRect() const;
    // Where the animations stand (0 at their start), and how often they were started.
    int ringTime() const;
    int dotTime() const;
    int starts() const { return starts_; }
    // Where the swelling outline is drawn: a sibling over the wearer, grown by the widest swell,
    // so that the wearer's edge does not clip it; none for a wearer without a parent (then the
    // badge draws the outline inside the wearer).
    QWidget* halo() const { return halo_; }
    ~LivePulseView() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class LivePulseHalo;
    void begin();
    void placeHalo();
    void paintRing(QPainter& painter, QPointF offset) const;

    QVariantAnimation* ring_;
    QVariantAnimation* dot_;
    QPointer<QWidget> halo_;
    QColor color_ = QColor(52, 199, 89);
    bool running_ = false;
    int starts_ = 0;
};

// Switches the badge of `view`, making it on first need; off with no badge makes nothing.
void setLivePulse(QWidget* view, bool on, const QColor& color = QColor(52, 199, 89));
// The badge `view` wears, if any.
LivePulseView* livePulseOf(QWidget* view);

} // namespace korvessa
