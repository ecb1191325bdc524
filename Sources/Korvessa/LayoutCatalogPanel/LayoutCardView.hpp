#pragma once
// One tile of the layout catalog: a schematic of the layout's boxes on a canvas of the program's
// shape, coloured and marked by the kind of source each is meant for, the layout's and its
// category's names, and a star for favourites. It reports clicks through its signals only.

#include "KorvessaCore/Layouts/LayoutCatalog.hpp"
#include "Platform/Signal.hpp"

#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

class QToolButton;

namespace korvessa {

class LayoutCardView : public QWidget {
public:
    static constexpr int cardWidth = 188, cardHeight = 172;

    LayoutCardView(const CatalogLayout& layout, double aspect, bool favorite, bool fits, QWidget* parent = nullptr);

    // Clicked (selected), double-clicked (selected, then used), its star pressed.
    Signal<> onSelect, onUse, onStar;

    const std::string& layoutID() const { return layoutID_; }
    const std::string& title() const { return title_; }
    const std::string& subtitle() const { return subtitle_; }
    bool fits() const { return fits_; }
    QToolButton* star() const { return star_; }
    bool isSelected = false;
    bool isFavorite = false;
    void styleStar();

    static QColor color(CatalogRoleKind kind);
    static const char* symbol(CatalogRoleKind kind);
    // The canvas rectangle inside the preview area (top-down coordinates) for a card width.
    static QRectF canvasRect(double aspect, double width = cardWidth);
    // Where the name goes, and its font: semibold 11.5 points, smaller (down to 9) for a name
    // that would not be whole in its two lines.
    struct TitleLayout {
        QRectF rect;
        QFont font;
    };
    // The category line at the card's foot, 10 points.
    static QRectF categoryRect(double width = cardWidth, double height = cardHeight);
    static TitleLayout titleLayout(const QString& title, const QFont& base, double width = cardWidth, double height = cardHeight);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::string layoutID_;
    std::vector<CatalogSlot> slots_;
    std::string title_, subtitle_;
    double canvasAspect_;
    bool fits_;
    QToolButton* star_;
};

} // namespace korvessa
