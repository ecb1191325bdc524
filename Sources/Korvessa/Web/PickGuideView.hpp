#pragma once
// The overlay over a page view while the operator picks elements: outlines around the page's
// pictures and videos, an inspector-style box model of the element under the pointer with its
// name, and a round "+" button per outline whose press picks that element. It draws only what the
// page's last guide message said; clicks outside the buttons reach the page. Main thread.

#include "Platform/Signal.hpp"

#include <nlohmann/json.hpp>

#include <QRectF>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class PickGuideView : public QWidget {
public:
    struct Hover {
        QRectF box;                            // CSS pixels from the viewport's top left
        std::array<double, 4> margin {}, border {}, padding {};  // top, right, bottom, left
        std::string name;
    };

    // Lies over `pageView`'s page picture (over the whole view when it is no page view) and takes
    // the presses on its buttons.
    explicit PickGuideView(QWidget* pageView);

    void apply(const nlohmann::json& message);
    void clear();

    QSizeF viewport() const { return viewport_; }
    const std::vector<QRectF>& outlines() const { return outlines_; }
    const std::optional<Hover>& hover() const { return hover_; }
    bool hoverButton() const { return hoverButton_; }
    // The "+" buttons in view points, one per outline, in outline order.
    std::vector<QRectF> buttonRects() const;

    // The press on the "+" button of the outline at this index.
    Signal<int> onPick;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    QSizeF viewport_;
    std::vector<QRectF> outlines_;
    std::optional<Hover> hover_;
    bool hoverButton_ = false;
};

} // namespace korvessa
