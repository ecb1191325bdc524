#pragma once
// The custom layout editor: a stage of the layout's shape with one live well per piece, a tool
// strip that adds sources, removes the selected piece, saves or cancels, and pointer editing of
// the pieces (select, move, resize by a corner, round by the handle on the top edge). It holds
// only the pieces being edited; the owner loads them, reads them back on save and supplies the
// pictures. Geometry is y-up (LayoutCanvasGeometry); Qt's y-down points are flipped once.

#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Korvessa/LayoutLibrary/LayoutCard.hpp"
#include "KorvessaCore/Scene/ContainerPlace.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

class QTimer;
class QToolButton;

namespace korvessa {

class FrameDisplayLayer;
class LayoutWell;
class ScreenPicture;

class LayoutCanvas : public QWidget {
public:
    enum class Drag { resizing, moving, rounding };

    explicit LayoutCanvas(QWidget* parent = nullptr);
    ~LayoutCanvas() override;

    // Width over height of the stage; 0.1 or less counts as 4/3.
    double aspect = 4.0 / 3.0;
    const std::vector<LayoutPiece>& pieces() const { return pieces_; }
    // Rebuilds the wells when the list of sources changed, else only moves them.
    void setPieces(std::vector<LayoutPiece> pieces);
    std::optional<std::size_t> selected() const { return selected_; }
    void setSelected(std::optional<std::size_t> index);

    Signal<> onCancel;
    Signal<> onSave;
    // A piece's look was zoomed, panned or reset.
    Signal<> onFrame;
    // What the editor asks of its owner; without one a piece without a look of its own shows
    // its stored crop.
    class Questions {
    public:
        virtual ~Questions() = default;
        // The source's current framing, for pieces without a look of their own.
        virtual Rect seedLook(const StageFill& source) const = 0;
    };
    const Questions* questions = nullptr;
    // The wells' live pictures (the stills of the web page, slide, media and meeting refreshed
    // every 2 s while shown); the owner's, and it outlives the editor.
    LayoutLivePictures* live = nullptr;

    void add(const StageFill& fill);
    void removeSelected();
    void zoom(std::size_t index, double factor);
    void pan(std::size_t index, double dx, double dy);
    void resetLook(std::size_t index);
    void positionWells();
    void refreshMirrors();

    const std::vector<LayoutWell*>& wells() const { return wells_; }
    QWidget* toolbar() const { return toolbar_; }
    const std::vector<QToolButton*>& toolButtons() const { return toolButtons_; }
    std::optional<Drag> drag() const { return drag_; }
    bool refreshing() const;
    // The stage in widget pixels (y down) and a piece's view rectangle there.
    QRectF stageInWidget() const;
    QRectF pieceInWidget(std::size_t index) const;
    void applyLanguage();

    QSize sizeHint() const override { return {640, 480}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Chrome;
    Rect stage() const;
    Rect pieceView(std::size_t index) const;
    Point yUp(QPointF p) const;
    void rebuildWells();
    void releaseWells();
    void ensureRefresh();
    void drawChrome(QPainter& p);
    Rect baseLook(std::size_t index) const;
    void storeLook(std::size_t index, const Rect& look);

    std::vector<LayoutPiece> pieces_;
    std::optional<std::size_t> selected_;
    QWidget* toolbar_ = nullptr;
    std::vector<QToolButton*> toolButtons_;
    std::optional<Drag> drag_;
    ContainerCorner corner_ = ContainerCorner::bottomLeft;
    Point dragAnchor_;
    Rect dragStart_;
    std::vector<LayoutWell*> wells_;
    Connections wellLinks_;
    std::vector<StageFill> wellFills_;
    QWidget* chrome_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
};

} // namespace korvessa
