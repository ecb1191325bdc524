#pragma once
// Views whose fill, border and corners are themed colours, painted anew whenever the widget's
// appearance changes. ThemedStackView adds a stack of arranged views with fixed insets and
// per-view custom spacing.

#include "Korvessa/Theme/ThemedColor.hpp"

#include <QWidget>

#include <optional>
#include <unordered_map>
#include <vector>

class QBoxLayout;
class QSpacerItem;

namespace korvessa {

class ThemedView : public QWidget {
public:
    explicit ThemedView(std::optional<ThemedColor> fill = std::nullopt, std::optional<ThemedColor> border = std::nullopt,
                        double borderWidth = 0, double cornerRadius = 0, QWidget* parent = nullptr);

    const std::optional<ThemedColor>& fill() const { return fill_; }
    const std::optional<ThemedColor>& border() const { return border_; }
    double borderWidth() const { return borderWidth_; }
    double cornerRadius() const { return cornerRadius_; }
    void setFill(std::optional<ThemedColor> fill);
    void setBorder(std::optional<ThemedColor> border);
    void setBorderWidth(double width);
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<ThemedColor> fill_;
    std::optional<ThemedColor> border_;
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
};

class ThemedStackView : public ThemedView {
public:
    explicit ThemedStackView(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

    Qt::Orientation orientation() const { return orientation_; }
    QBoxLayout* boxLayout() const { return layout_; }
    void setSpacing(int spacing);
    void setEdgeInsets(int top, int left, int bottom, int right);
    // Alignment across the stack (Qt::AlignLeading for "leading"); none fills the stack's width.
    void addArrangedSubview(QWidget* view, Qt::Alignment alignment = {});
    void addStretch();
    // The gap after `view`, in place of the stack's spacing.
    void setCustomSpacing(int spacing, QWidget* after);
    const std::vector<QWidget*>& arrangedSubviews() const { return views_; }

private:
    Qt::Orientation orientation_;
    QBoxLayout* layout_;
    int spacing_ = 0;
    std::vector<QWidget*> views_;
    std::vector<QSpacerItem*> gaps_;  // gaps_[i] sits between views_[i] and views_[i + 1]
    std::unordered_map<QWidget*, int> custom_;  // gap after a view, set before or after it is added
    int gapAfter(std::size_t index) const;
};

} // namespace korvessa
