#pragma once
// The scenes board: one small editable column per scene in a scrolling strip, with the controls
// for new scenes, layouts, graphics, analysis, orientation and closing; the large scene editor
// it hands the active scene to; and the live preview pulse that feeds the visible columns. The
// board keeps only a copy of the scene state the application pushes in; every action leaves
// through a signal its listeners connect to, or a question one owner answers. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTabBar;
class QTimer;

namespace korvessa {

class EditorCanvas;
class GraphicsDesk;
class SetColumn;
enum class SceneStep : std::uint8_t;

class ContainerBoard : public QWidget {
public:
    using Style = BoardGeometry::BoardStyle;

    explicit ContainerBoard(QWidget* parent = nullptr);
    ~ContainerBoard() override;

    // ---- State pushed in (setters run the observers) ----
    double aspect = 16.0 / 9.0;
    // The graphics' content: the current layout's aspect (9:16 while editing the vertical scene).
    double contentAspect = 16.0 / 9.0;
    Style style() const { return style_; }
    void setStyle(Style style);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    bool onRight() const { return onRight_; }
    void setOnRight(bool onRight);
    Size canvasSize() const { return canvasSize_; }
    void setCanvasSize(Size size);
    const std::vector<ContainerSet>& sets() const { return sets_; }
    void setSets(std::vector<ContainerSet> sets);
    const std::string& activeSetID() const { return activeSetID_; }
    void setActiveSetID(const std::string& id);
    std::string selectedID;
    void setNote(const std::string& note);
    void setShape(const std::string& shape);
    bool showsOrientation() const { return showsOrientation_; }
    void setShowsOrientation(bool shows);
    bool vertical() const { return vertical_; }
    void setVertical(bool vertical);

    // ---- Requests (signals; each listener keeps its connection) ----
    // (setID, boxes, selected, save)
    Signal<const std::string&, const std::vector<ShowContainer>&, const std::string&, bool> onBoxes;
    // (setID, containerID)
    Signal<const std::string&, const std::string&> onChoose;
    Signal<const std::string&> onSelectSet;
    Signal<const std::string&> onAdd;
    Signal<const std::string&> onRemove;
    Signal<> onNewSet;
    Signal<> onCatalog;
    // The large editor was made (once): its owner may give it a graphics desk.
    Signal<EditorCanvas&> onEditorMade;
    Signal<> onEditSet;
    Signal<> onDuplicateSet;
    Signal<> onDeleteSet;
    Signal<> onGraphics;
    // The graphics editor's desk (the composition root's; it outlives the board). The large
    // editor hosts its canvas and keeps it on the edited scene.
    GraphicsDesk* graphics = nullptr;
    // The person of a picture on the large editor (the people window): (setID, containerID, fill).
    Signal<const std::string&, const std::string&, const StageFill&> onPerson;
    Signal<> onClose;
    Signal<bool> onOrientation;  // vertical
    Signal<> onResetVertical;
    Signal<> onAnalyze;

    // Copying an item (a container, or a graphic) to every other scene: (itemID, isContainer).
    Signal<const std::string&, bool> onApplyAll;

    // ---- Questions (answered by one owner; without one the board offers the default sources,
    // shows no previews, lens or stills, and names nobody). An owner that leaves one out gives
    // the answer below each. ----
    class Questions {
    public:
        virtual ~Questions() = default;
        // Whether the program is on air (the edited scene's playback follows it when it is the active one); no.
        virtual bool programLive() const { return false; }
        // The shown name of an assigned person, none when the directory does not hold them; none.
        virtual std::optional<std::string> personName(const std::string&) const { return std::nullopt; }
        // The board's default sources.
        virtual std::vector<StageFill> listedSources() const;
        virtual double sourceAspect(const StageFill&) const { return 16.0 / 9.0; }
        virtual std::optional<SourcePicture> sourcePreview(const StageFill&) const { return std::nullopt; }
        virtual bool sourceOnAir(const StageFill&) const { return false; }
        virtual std::optional<ProgramLens> lens() const { return std::nullopt; }
        // Whether a piece of the second source shows the first's source (a lens on it shows there);
        // only the same source.
        virtual bool sameSource(const StageFill& a, const StageFill& b) const { return a == b; }
        // The still graphics of a scene and their revision (the same revision means the same still);
        // nothing drawn.
        virtual std::pair<ShowGfxFrame, long> stillFrame(const std::string& setID, const std::vector<ShowContainer>& boxes,
                                                         Size canvas, const Rect& content) const;
        // The role of a scene's opening or closing package (0 opening, 1 closing), none without one.
        virtual std::optional<int> packageRole(const std::string&) const { return std::nullopt; }
    };
    const Questions* questions = nullptr;
    // "korvessa.livePreviewOthers": read at start and whenever the setting changes.
    void setLivePreviewOthers(bool on) { livePreviewOthers_ = on; }

    // ---- Operations ----
    void reloadColumns();
    void decorateControls();
    void applyLanguage();
    void syncEditorOrientation();
    static std::string studioTitle(const ContainerSet& set, int index, Size canvas);

    // Actions.
    void newSet();
    void openCatalog();
    void editSet();
    void duplicateSet();
    void deleteSet();
    void openGraphics();
    void resetVerticalSibling();
    void closePanel();
    void analyzeSources();
    void orientationChanged(int segment);

    // The large editor (made on first opening, then kept; closing hides it).
    void largeEdit();
    // Gives the graphics desk the edited scene: its set, boxes and picture size, then reloads it.
    void fillGraphics();
    // Quitting with the editor open keeps its edits, as closing it does.
    void saveOpenEditor();
    void stepEditor(SceneStep step);
    void switchEditorOrientation(bool vertical);
    void showSceneMenu(QPoint globalPos);
    QWidget* editorWindow() const { return editorWindow_; }
    SetColumn* editorColumn() const { return editorColumn_; }
    EditorCanvas* editorCanvas() const { return editorCanvas_; }

    // Live previews.
    void syncPreviewPulse();
    // Opens the desk on the edited scene with its canvas laid over the editor's stage.
    void hostGraphics();
    void pulsePreviews();
    void stopPreviews();
    bool pulseRunning() const { return pulse_ != nullptr; }
    long pulseTick() const { return pulseTick_; }
    bool boardVisible() const;
    bool editorVisible() const;
    // The cards draw each source's icon anew (the board follows the icon store's changes).
    void sourceIconsChanged();

    const std::map<std::string, SetColumn*>& columns() const { return columns_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* strip() const { return strip_; }
    // The menu last shown for a scene (tests read its items).
    QMenu* lastSceneMenu() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind(SetColumn* column, const ContainerSet& set, bool editor);
    // The owner's answers, or the defaults without one.
    const Questions& asked() const;
    // The columns' and the editor's questions, passed on to the board's owner.
    class ColumnAnswers;
    class EditorAnswers;
    void arrangeControls();
    void refreshVisibility();
    void layoutBoard();
    void commitEditor();
    std::vector<ShowContainer> boxesOf(const std::string& setID) const;
    int indexOf(const std::string& setID) const;

    Style style_ = Style::strip;
    bool compact_ = false;
    bool onRight_ = false;
    Size canvasSize_ {1920, 1080};
    NotificationObserver iconWatch_;
    std::vector<ContainerSet> sets_;
    std::string activeSetID_;
    bool showsOrientation_ = false;
    bool vertical_ = false;
    bool livePreviewOthers_ = false;
    bool revealActive_ = false;
    // The side footer drops its titles when they would run over its width.
    bool footerTight_ = false;
    int footerTitledWidth_ = 0;
    bool scrollToEnd_ = false;
    std::map<std::string, int> knownCounts_;
    std::map<std::string, SetColumn*> columns_;

    QWidget* header_;
    QWidget* sideHeader_;
    QWidget* sideFooter_;
    QWidget* footerLine_;
    QScrollArea* scroll_;
    QWidget* strip_;
    QLabel* scenesTitle_;
    QLabel* caption_;
    QLabel* shapeLabel_;
    QPushButton* analyzeButton_;
    QPushButton* newSceneButton_;
    QPushButton* catalogButton_;
    QPushButton* graphicsButton_;
    QPushButton* closeButton_;
    QPushButton* resetButton_;
    QTabBar* orientationControl_;
    QPointer<QMenu> sceneMenu_;

    QPointer<QWidget> editorWindow_;
    SetColumn* editorColumn_ = nullptr;
    EditorCanvas* editorCanvas_ = nullptr;

    QTimer* pulse_ = nullptr;
    long pulseTick_ = 0;

    std::unique_ptr<ColumnAnswers> columnAnswers_;
    std::unique_ptr<EditorAnswers> editorAnswers_;
    // Each column's reports, made again whenever it is bound.
    std::map<const SetColumn*, Connections> columnLinks_;
    Connections editorLinks_;
};

} // namespace korvessa
