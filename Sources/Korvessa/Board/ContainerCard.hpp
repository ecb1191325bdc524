#pragma once
// The view of one container on a scene column: its sources' live pictures in their cells (fitted
// or filling, panned and zoomed), its title, its selection and, on the editor board, its corner
// grips. It reports what the pointer does through signals; the column turns them into edits.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QWidget>

class QCheckBox;
class QFrame;
class QPainter;
class QPushButton;
class QTimer;
class QVBoxLayout;

#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Scene/ContainerPlace.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

using PictureMap = std::unordered_map<StageFill, SourcePicture>;

class ContainerCard;

// The reorder grip at the bottom of one source's cell: dragging it moves the source along the
// container's cells.
class CellGrip : public QWidget {
public:
    CellGrip(ContainerCard* card, std::string token);
    const std::string token;
    bool horizontal = true;
    double chromeScale = 1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ContainerCard* card_;
};

class ContainerCard : public QWidget {
public:
    explicit ContainerCard(QWidget* parent = nullptr);

    // Setting `box` or `pictures` repaints; `pictures` also counts how often a card was touched.
    const ShowContainer& box() const { return box_; }
    void setBox(const ShowContainer& box);
    const PictureMap& pictures() const { return pictures_; }
    void setPictures(PictureMap pictures);
    void setLens(const std::optional<ProgramLens>& lens);

    int index = 0;
    double aspect = 16.0 / 9.0;
    bool chosen = false;
    bool seeThrough = false;
    bool compact = true;
    bool canRemove = false;
    double chromeScale = 1;
    // The zoom of the holder (pixels a unit), so chrome keeps its size.
    double zoom = 1;
    EdgeFeather melted;
    std::vector<StageFill> availableSources;
    // How many times the pictures were replaced (the live previews touch unchanged cards never).
    int pictureUpdates() const { return pictureUpdates_; }

    // What a card asks of its column; without one it names nobody, allows every arrangement and
    // matches a lens on its own source only.
    class Questions {
    public:
        virtual ~Questions() = default;
        // A person's name from the people directory; none for an unknown id.
        virtual std::optional<std::string> personName(const std::string& personID) const = 0;
        virtual bool canArrange(const ContainerCard& card, StackMove move) const = 0;
        // Whether a piece of the second source shows the first's source.
        virtual bool sameSource(const StageFill& a, const StageFill& b) const = 0;
    };
    const Questions* questions = nullptr;

    // Pointer reports in the holder's pixel coordinates (y down).
    Signal<QPointF, std::optional<ContainerCorner>> onBegin;
    Signal<QPointF> onDrag;
    Signal<> onEnd;
    Signal<> onOpen;
    Signal<QPoint> onSceneMenu;  // global position
    Signal<const StageFill&> onToggleSource;
    Signal<ContainerFlow> onFlow;
    Signal<bool> onFit;
    Signal<> onMax;
    Signal<const StageFill&, ShowImageMask> onMask;
    Signal<const StageFill&, const CellMaskStyle&> onMaskStyle;
    Signal<> onPanBegin;
    // The sources in their new order while a grip or Ctrl-drag moves one, finished at the release.
    Signal<const std::vector<StageFill>&, bool> onReorder;
    // Choosing the person of one picture; while nobody listens (and on a compact card) no person
    // chip shows.
    Signal<const StageFill&> onPerson;
    // The look (camera) or frame panel of one picture, next to its cell (global rectangle).
    Signal<const StageFill&, const QRect&> onLook;
    // The card's box after a pan or zoom step (focus and zoom changed), finished at the release.
    Signal<const ShowContainer&, bool> onFocus;
    Signal<> onRemove;
    // Offered in the menu while somebody listens.
    Signal<> onApplyAll;
    Signal<StackMove> onArrange;

    // The chips of the full card: the sources chip (opens the source popover), the remove
    // chip, "Fit" and "Max". The compact card shows none of them.
    QPushButton* addButton() const { return addButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QCheckBox* fitCheck() const { return fitCheck_; }
    QPushButton* maxButton() const { return maxButton_; }
    // The source popover: one checkbox per offered source (on while the source is in the
    // container, on air or off; an off-air one says so), then the two flow buttons.
    QFrame* sourcePopover() const { return popover_; }
    const std::vector<QCheckBox*>& sourceChecks() const { return sourceChecks_; }
    const std::vector<QPushButton*>& flowButtons() const { return flowButtons_; }
    // `availableSources`, then the container's on-air and off-air sources not yet listed.
    std::vector<StageFill> offeredSources() const;
    void refreshSourceControls();
    void showSources();
    // Places and shows the chips for the form, scale, size and container.
    void layoutChips();

    // The modal panel of a masked picture's corner, shape size and ellipse aspect; OK reports
    // the new style. Nothing for a picture without a mask.
    void openMaskAdjust(const StageFill& source);
    // Ctrl and the wheel at a point of the card zoom the picture there; false when that zooms
    // nothing (no Ctrl, no zoomable picture, or the factor is already at its bound).
    bool zoomByWheel(QPointF point, Qt::KeyboardModifiers modifiers, QPoint angleDelta);

    // The source being moved by its grip or a Ctrl-drag.
    const std::optional<StageFill>& reordering() const { return reordering_; }
    void beginReorder(const std::string& token);
    void continueReorder(QPointF cardPoint);
    void endReorder();
    // Places the grips for the box, form and scale (hidden, never removed, when not wanted).
    void layoutGrips();
    const std::unordered_map<std::string, CellGrip*>& grips() const { return grips_; }
    // The person chip of each picture: created when first needed, hidden when not, never removed.
    void layoutPersonChips();
    const std::unordered_map<std::string, QPushButton*>& personChips() const { return personChips_; }
    // The look panel of a picture, next to its cell.
    void openLook(const StageFill& source);

    // The container's drop shadow, drawn by the holder under the card (holder coordinates).
    void paintFrameShadow(QPainter& painter) const;

    // The corner whose grip holds the point (card pixels); never in a compact card.
    std::optional<ContainerCorner> cornerGrip(QPointF point) const;
    // The unit rectangle of cell `i` of the box's on-air sources.
    std::optional<std::size_t> cellAt(QPointF point) const;
    // The cell under the point whose picture can be zoomed: a full card, Fit off, a picture.
    std::optional<std::size_t> zoomableCell(QPointF point) const;
    // The cell under the point whose picture is cropped, so it can be panned; none on a compact
    // card, with Fit on, without a picture, or when the whole picture shows.
    std::optional<std::size_t> croppedCell(QPointF point) const;
    // The picture the pan and zoom hint speaks of: the zoomable one under the pointer, or the
    // source being reordered.
    const std::optional<StageFill>& hoverSource() const { return hoverSource_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Alt pressed or released while the pointer rests on the card.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The open hand over a cropped picture while Alt is held: it can be dragged into view.
    void updateHover(std::optional<QPointF> point, bool alt);
    QPointF inHolder(QPointF cardPoint) const;
    QRectF cellRect(std::size_t i) const;
    void showEditMenu(QPoint globalPos);
    void panTo(QPointF point, bool finished);
    void paintFrame(QPainter& p);
    void buildChips();
    void paintChips(double side);
    QString sourceTitle(const StageFill& source) const;
    // The card's own texts and marks, sizes in card pixels.
    QFont chromeFont(QPainter& p, double size) const;
    void drawLabel(QPainter& p, const QString& text, const QRectF& r, const QColor& color, double size) const;
    void drawBadge(QPainter& p, const StageFill& source, const QRectF& r, const QColor& ink, bool named) const;
    void drawTag(QPainter& p, const QString& text, const QRectF& cell) const;
    void drawPanHint(QPainter& p, const StageFill& source) const;
    void drawTitle(QPainter& p) const;

    ShowContainer box_;
    PictureMap pictures_;
    std::optional<ProgramLens> lens_;
    int pictureUpdates_ = 0;
    bool pressed_ = false;
    // The last right press opened the menu; the context-menu event that follows it opens none.
    bool menuOpenedByPress_ = false;
    std::optional<QPointF> hoverPoint_;
    std::optional<StageFill> hoverSource_;
    bool altHeld_ = false;
    bool watchingAlt_ = false;
    // Picture pan: the source's token, the press point and focus at the start.
    struct Pan {
        std::string token;
        QPointF start;
        Point focus;
    };
    std::optional<Pan> pan_;
    std::optional<StageFill> reordering_;
    std::unordered_map<std::string, CellGrip*> grips_;
    std::unordered_map<std::string, QPushButton*> personChips_;
    // The look each chip was last painted with; an unchanged chip is not painted again.
    std::unordered_map<std::string, std::string> chipStamps_;
    // Repaints a moving frame (glow, gradient, flowing) while the card shows one.
    QTimer* frameTimer_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QCheckBox* fitCheck_ = nullptr;
    QPushButton* maxButton_ = nullptr;
    QFrame* popover_ = nullptr;
    QVBoxLayout* sourceStack_ = nullptr;
    std::vector<QCheckBox*> sourceChecks_;
    std::vector<QPushButton*> flowButtons_;
    // What the chips were last painted for (size and language); unchanged chips are not restyled.
    std::string chipStamp_;
};

} // namespace korvessa
