#pragma once
// A small rounded status badge of the title strip: a coloured dot and a short bold text on a
// tinted, outlined capsule, optionally pulsing.

#include "Korvessa/Theme/ThemedColor.hpp"

#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace korvessa {

class LiveBadge : public QWidget {
public:
    explicit LiveBadge(QWidget* parent = nullptr);

    void show(const QString& text, const ThemedColor& tint, bool pulse);
    void hide();

    bool pulsing() const { return pulsing_; }
    QLabel* label() const { return label_; }
    const ThemedColor& tint() const { return tint_; }
    double dotOpacity() const { return dotOpacity_; }
    // How often a pulse was (re)started; a steady pulse keeps its phase.
    int pulseStarts() const { return pulseStarts_; }
    // What a step of the pulse repaints: the dot and its antialiased edge.
    QRect dotArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF dotRect() const;
    QLabel* label_;
    bool pulsing_ = false;
    ThemedColor tint_;
    double dotOpacity_ = 1;
    int pulseStarts_ = 0;
    QVariantAnimation* pulse_ = nullptr;
};

} // namespace korvessa
