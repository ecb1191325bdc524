#pragma once
// The graphics editor's canvas: a transparent widget over the scene editor's stage that shows the
// scene's layers as the program draws them (one picture per layer draw of the store's frame, with
// its blend), the selection chrome and the snapping guides, and turns pointer and key input into
// the callbacks below. It changes nothing itself; the desk applies what it reports. Main thread.

#include "Korvessa/GraphicsEditor/CanvasGeometry.hpp"
#include "Korvessa/SceneEditor/GraphicsDesk.hpp"
#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <map>

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class OverlayTextView;

class GraphicsCanvasView final : public QWidget, public korvessa::GraphicsCanvasView {
public:
    explicit GraphicsCanvasView(ShowGraphicsStore& store, QWidget* parent = nullptr);
    ~GraphicsCanvasView() override;

    std::string setID;
    std::vector<ShowContainer> boxes;
    Size canvasSize {1920, 1080};
    double contentAspect = 16.0 / 9.0;

    std::string hoverID, dropHostID;
    std::vector<Guide> guides;
    std::vector<Point> guideMarks;

    // The layer picked (empty: none).
    Signal<const std::string&> onSelect;
    Signal<> onWillEdit, onDragEnd, onDelete, onDuplicate;
    // A layer's new frame (id, frame in fractions of its parent).
    Signal<const std::string&, const Rect&> onNorm;
    // The layer changes parent (id, box id, frame): the box id empty for the whole picture.
    Signal<const std::string&, const std::string&, const Rect&> onPlace;
    Signal<int> onArrange;  // +1 forward, -1 backward
    Signal<const std::string&, double> onFontScale;  // id, size factor
    // The inline editor's text and its runs (program-pixel sizes): id, text, runs.
    Signal<const std::string&, const std::string&, const std::vector<ShowTextSpan>&> onText;

    // Nameplates: the scene's nameplate layers and their signature (the people directory's).
    struct Plates {
        std::string signature;
        std::vector<ShowGraphic> layers;
    };
    // What the canvas asks about nameplates; without one the scene shows none.
    class PlateQuestions {
    public:
        virtual ~PlateQuestions() = default;
        virtual Plates plates(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID) = 0;
        // The shown name of an assigned person with something to show; empty otherwise.
        virtual std::string personName(const std::string& personID) = 0;
    };
    PlateQuestions* plateQuestions = nullptr;
    // A nameplate moved or resized (container, stream, key part "text" or a QR part, its new
    // centre in fractions of its source's cell, the step's size factor, whether resized).
    Signal<const std::string&, const std::string&, const std::string&, Point, double, bool> onPlateDrag;
    Signal<const std::string&, double> onPlateScale;  // id, size factor
    Signal<const std::string&, const std::string&> onPlateEdit;  // container, stream
    // A context click on a nameplate part (container, stream, part, the click).
    Signal<const std::string&, const std::string&, const std::string&, QMouseEvent*> onPlateMenu;
    Signal<const std::string&, const std::string&, const std::string&> onPlateReset;  // container, stream, part

    // Forgets the scene editor's clipboard and the nameplate answers (its desk is gone; the
    // canvas may live on in its host). The desk drops its own connections, the scene editor its
    // own when it hears the desk ended.
    void dropCallbacks();

    // Renders the scene's graphics again (during a drag only moves the pictures already there).
    void capturePreview();
    void dropPreview();
    // Between captures the desk's pulse moves what moves on its own, without drawing the scene
    // again: tickers along their strips, video layers and animated pictures to their newest
    // frames, and a loop-video or animated background to its newest picture.
    void advanceMarquee();
    void advanceVideos();
    void advanceAnimatedImages();
    void advanceLoopBack();
    void advanceAnimatedBack(const ShowBackground& background);
    // The editor's window shows (the advances that cost a decode wait while it does not).
    bool windowShown() const;
    const std::vector<ShowOverlayDraw>& previewOverlays() const { return frame_.overlays; }
    const ShowGfxFrame& preview() const { return frame_; }

    Rect programContent() const;
    // Layers and pointers in program fractions (y up).
    Rect sceneRect(const ShowGraphic& layer) const;
    Point scenePoint(QPointF widgetPoint) const;
    Rect parentNorm(const std::string& id) const;
    Rect placedNorm(const Rect& rect, const std::string& boxID) const;
    std::string hostID(const Rect& rect) const;
    Rect snapped(const Rect& rect, std::optional<int> corner);
    void nudgeSelected(double dx, double dy);
    struct Target {
        std::string id;
        std::optional<int> corner;
    };
    std::optional<Target> target(QPointF widgetPoint);
    std::optional<ShowGraphic> overlay(QPointF widgetPoint);

    QWidget* view() override { return this; }
    QWidget* backLayer() override;
    bool isEditing() const override { return editing_; }
    void updateFront() override { update(); }
    void commitEditor(bool live) override;
    void endEditing() override;
    void reloadEditorKeepingSelection() override;
    std::optional<ShowGraphic> plateLayer(const std::string& id) override;
    std::vector<PlateRow> plateRows() override;

    // Inline text editing of a text layer; `announce` false when the step that made the layer
    // already covers the typing.
    void startEditing(const std::string& id, bool selectAll, bool announce = true);
    void loadEditor(const ShowGraphic& layer);
    void placeEditor();
    void applyAlign(ShowTextAlign align);
    void applyFont(const std::string& name, int start, int length);
    void applyColor(const QColor& color, int start, int length);
    void scaleEditorSelection(double factor);
    OverlayTextView* editor() const { return editor_; }
    double editorScale() const { return editorScale_; }

    // Nameplates on the canvas.
    void refreshPlatesIfNeeded();
    void forgetPlates() { plateStamp_.clear(); }
    const std::vector<ShowGraphic>& plates() const { return plates_; }
    std::optional<Rect> plateGroupRect(const std::string& container, const std::string& stream);
    void scalePlates(const std::string& container, const std::string& stream, const std::string& part, double factor, Point anchor);
    void nudgePlate(const ShowGraphic& layer, double dx, double dy);
    // The key part a part's layout is stored under: the QR part itself, else "text".
    static std::string keyPart(const std::string& part);
    std::optional<ShowGraphic> graphic(const std::string& id) override;
    std::optional<Rect> worldBox(const std::string& id) override;
    Rect stageRect() override;
    Rect mapped(const Rect& world, const Rect& stage) override;
    void bumpFont(double factor) override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class BackLayer;
    double chrome() const { return std::max(1.0, chromeScale); }
    QRectF onScreen(const Rect& programPixels);
    void liftToSceneIfNeeded(bool option);
    // Hands a click on an empty part of the canvas to the widget under it.
    bool passOn(QMouseEvent* event);

    struct PlateDrag {
        std::string container, stream, part;
        Point origin;
        Size size;
        Rect cell, start, current;
        double scale = 1;
    };
    bool inPlate(const ShowGraphic& g, const std::string& container, const std::string& stream, const std::string& part) const;
    void beginPlateDrag(const ShowGraphic& layer);
    void dragPlate(Point scene, bool command);
    bool keyForPlate(const ShowGraphic& layer, QKeyEvent* event);
    struct PlateCell {
        const ShowContainer* box = nullptr;
        Rect cell;
    };
    std::optional<PlateCell> plateCell(const std::string& container, const std::string& stream) const;
    struct PlateGrab {
        SceneNameplates::Owner owner;
        PlateCell where;
        Rect rect;  // what moves: the text group, or the QR part alone (container fractions)
    };
    std::optional<PlateGrab> plateGrab(const ShowGraphic& layer);
    std::vector<ShowGraphic> allLayers();
    void scaleRuns(double factor, int start, int end);

    ShowGraphicsStore& store_;
    ShowGfxFrame frame_;
    std::vector<ShowGraphic> plates_;
    std::string plateStamp_;
    std::optional<PlateDrag> plateDrag_;
    bool editing_ = false;
    // The operator changed the editor's text or style since it was filled.
    bool editorDirty_ = false;
    OverlayTextView* editor_ = nullptr;
    double editorScale_ = 1;
    // Where each drawn layer was when the preview was taken, to move its picture during a drag.
    std::map<std::string, Rect> capturedBoxes_;
    QPointer<QWidget> back_;
    QPointer<QWidget> passedTo_;
    std::optional<int> dragCorner_;
    Rect dragStart_;
    bool dragLifted_ = false;
    Point lastScene_;
    // The inline editor's reports; they end before the editor, a child, goes.
    Connections editorLinks_;
};

} // namespace korvessa::graphicseditor
