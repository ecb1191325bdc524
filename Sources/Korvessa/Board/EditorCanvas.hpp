#pragma once
// The canvas of the large scene editor: a scene column (with its margin board) in a zoomable
// scroll area, a navigation bar over the scenes, and Save, Revert, Undo and Redo. The scene
// editor grows its inspector, menus and graphics around this; the scenes board only relies on
// the members below.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QRectF>
#include <QWidget>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Scene/ContainerAutoLayout.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/Signal.hpp"

class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QTabBar;

namespace korvessa {

class BoxEditor;
class BoxInspector;
class EditorClipboard;
class EditorGraphics;
class EditorHistory;
class StudioLayersView;
class GraphicsDesk;
class SetColumn;
class ShowGraphicsStore;

// The editor's navigation steps over the scene list.
enum class SceneStep : std::uint8_t { first, previous, next, last };

class EditorCanvas : public QWidget {
public:
    // Shows and edits `column`, which it takes into its scroll area (the caller keeps ownership
    // through Qt's parent chain: the canvas becomes the column's ancestor).
    explicit EditorCanvas(SetColumn* column, QWidget* parent = nullptr);
    ~EditorCanvas() override;

    SetColumn* column() const { return column_; }

    // What the editor asks of the board; without one it offers the standard sources and gives
    // each the canvas's aspect.
    class Questions {
    public:
        virtual ~Questions() = default;
        virtual std::vector<StageFill> listedSources() const = 0;
        virtual double sourceAspect(const StageFill& source) const = 0;
    };
    const Questions* questions = nullptr;

    Signal<SceneStep> onNavigate;
    Signal<> onRenameScene;
    Signal<bool> onOrientation;  // vertical
    Signal<> onAnalyze;
    // (itemID, isContainer)
    Signal<const std::string&, bool> onApplyAll;
    Signal<> onSave;
    Signal<const std::vector<ShowContainer>&> onRevert;

    // The program canvas in pixels (the board copies its own value in).
    Size canvasSize {1920, 1080};

    // Segment 1 is vertical; the board sets its hidden state and selection.
    QTabBar* orientationSwitch() const { return orientation_; }

    void applyLanguage();
    // The saved state the dirty state and Revert compare with.
    void captureSaved(const std::vector<ShowContainer>& boxes);
    void markSaved(const std::vector<ShowContainer>& boxes);
    // Pushes the containers as they were before an edit.
    void noteUndo(const std::vector<ShowContainer>& boxes);
    void refreshChrome();
    void showPosition(int index, int count, const std::string& title);
    // Zooms so the whole board fits; sets the column's chrome scale to 1 / zoom (1 … 10).
    void fitScene();
    // Scrolls the scene's middle to the middle of the view.
    void revealScene();
    void focusBox();
    void focusBackground();
    void focusGraphics();

    void navigateFirst();
    void navigatePrevious();
    void navigateNext();
    void navigateLast();

    void undo();
    void redo();
    bool hasUnsavedChanges() const;
    bool canUndo() const;
    bool canRedo() const;

    // The scene's graphics: the desk that edits them (none: the editor works on boxes only).
    // History and clipboard then take the graphics along with the boxes.
    void attachGraphics(GraphicsDesk* desk, ShowGraphicsStore* store);
    EditorHistory& history() { return *history_; }
    EditorClipboard& clipboard() { return *clipboard_; }
    // Box edits (placement, arrangement, margins, the inspector's settings) and the inspector.
    BoxEditor& boxes() { return *boxEditor_; }
    BoxInspector* inspector() const { return inspector_; }
    // The layers list at the left: graphics, boxes and background of the scene (with a desk).
    StudioLayersView* layers() const { return layers_; }
    void refreshLayers();
    // The graphics tools: text, image, title and widget menu, background menu, hide button, the
    // mini bar over the selected layer, picture drops and a layer's stacking menu.
    EditorGraphics& graphics() { return *graphics_; }
    // Shows the box inspector while a box is inspected, else the desk's inspector.
    void refreshFocus();
    // Duplicate and delete by the focus: the selected box, the selected layer, nothing for the
    // background.
    void duplicateByFocus();
    void deleteByFocus();
    // The display title of a background.
    static std::string backgroundTitle(const ShowBackground& background);
    // The tool bar's arrangement menu: a heading, then the choices for the number of boxes.
    QComboBox* autoMenu() const { return autoMenu_; }
    QPushButton* addBoxButton() const { return addBox_; }
    // Puts boxes into the column, selecting that box when given and present (else keeping the
    // selection when it can, else the first box), and reports them to the owner unsaved.
    void apply(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& selecting);
    // The editor's keys: undo and redo, copy, cut and paste, save. False when not handled.
    bool handleKey(QKeyEvent* event);
    // Space held down (or the middle button) drags the view.
    bool handDragging() const { return handDragging_; }

    double magnification() const { return magnification_; }
    // Clamped to 0.05 … 8; keeps the chrome's size on screen.
    void setMagnification(double magnification);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class GraphicsHost;
    class BoxHost;
    class ClipboardSurface;
    class HistoryHost;
    class LayerAnswers;
    class CanvasClipboard;
    // The ids of the stack a layers-list row belongs to (graphics or boxes), or none.
    std::optional<std::vector<std::string>> stackOf(const std::string& key) const;
    void applyBoxes(const std::vector<ShowContainer>& boxes);
    void makeClipboard(ShowGraphicsStore* store);
    void makeBoxEditor();
    void wireLayers();
    void makeGraphics();
    // A layer's rectangle in this view and a point of this view in canvas fractions (y up).
    std::optional<QRectF> layerRect(const ShowGraphic& layer) const;
    Point canvasPoint(QPoint at) const;
    void rebuildAutoMenu();
    void step(SceneStep step);

    SetColumn* column_;
    QScrollArea* scroll_;
    QTabBar* orientation_;
    QLabel* position_;
    QLabel* sceneTitle_;
    QPushButton* first_;
    QPushButton* previous_;
    QPushButton* next_;
    QPushButton* last_;
    QPushButton* save_;
    QPushButton* revert_;
    QPushButton* undo_;
    QPushButton* redo_;
    QPushButton* rename_;
    QPushButton* addBox_;
    QComboBox* autoMenu_;
    QPushButton* analyze_;
    QLabel* hint_;
    BoxInspector* inspector_ = nullptr;
    QWidget* inspectorHost_ = nullptr;
    EditorGraphics* graphics_ = nullptr;
    StudioLayersView* layers_ = nullptr;
    ShowGraphicsStore* store_ = nullptr;
    std::vector<ContainerAutoLayout> autoChoices_;
    int autoCount_ = -1;
    double magnification_ = 1;
    std::unique_ptr<HistoryHost> historyHost_;
    std::unique_ptr<EditorHistory> history_;
    // The history's save and revert, passed on as the editor's.
    Connections historyLinks_;
    std::unique_ptr<ClipboardSurface> clipboardSurface_;
    std::unique_ptr<EditorClipboard> clipboard_;
    std::unique_ptr<BoxHost> boxHost_;
    std::unique_ptr<BoxEditor> boxEditor_;
    // The box editor's analyse request, passed on as the editor's.
    Connections boxLinks_;
    enum class Focus { box, graphics, background } focus_ = Focus::box;
    bool spaceHeld_ = false;
    bool handDragging_ = false;
    QPoint handFrom_;
    std::unique_ptr<LayerAnswers> layerAnswers_;
    std::unique_ptr<CanvasClipboard> canvasClipboard_;
    // The desk's edit and selection notices, for the desk attached last; the desk outlives editors.
    Connections deskLinks_;
    // The layers list's requests; they end before the list, a child, goes.
    Connections layerLinks_;
};

} // namespace korvessa
