#pragma once
// The editable canvas of one scene: a small column of the scenes board, or (with margins) the
// canvas of the large scene editor. It shows the scene's containers as cards over the scene's
// still graphics, turns drags and menu choices into edits of its own copy of the containers and
// reports them (`onWillEdit` once per undoable edit, `onBoxes` after every change). It stores
// nothing; its owner feeds it again.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Korvessa/Board/ContainerCard.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"

class QLabel;
class QPushButton;

namespace korvessa {

class MarginGuideOverlay;
class SceneStillView;

class SetColumn : public QWidget {
public:
    explicit SetColumn(std::string setID, QWidget* parent = nullptr);

    const std::string& setID() const { return setID_; }
    // The editor column follows the active scene.
    void setSetID(std::string id) { setID_ = std::move(id); }

    // Each may be unset.
    std::function<void()> onAdd;
    std::function<void()> onRemove;
    std::function<void()> onSelect;
    std::function<void(QPoint globalPos)> onMenu;
    std::function<void()> onDetail;
    std::function<void(const std::string& id)> onChoose;
    std::function<void(const std::string& id)> onOpen;
    std::function<void(const std::vector<ShowContainer>&)> onWillEdit;
    std::function<void(const std::vector<ShowContainer>&, const std::string& id, bool finished)> onBoxes;
    std::function<void(const std::string& id)> onApplyAll;
    std::function<std::vector<StageFill>()> listedSources;
    std::function<std::optional<SourcePicture>(const StageFill&)> sourcePreview;
    std::function<double(const StageFill&)> sourceAspect;
    std::function<bool(const StageFill&, const StageFill&)> sameSource;
    std::function<void()> onMaximized;
    std::function<void()> onEmptyClick;
    // Choosing the person of a picture (editor board only); the people directory's names.
    std::function<void(const StageFill&, const std::string& containerID)> onPerson;
    std::function<std::optional<std::string>(const std::string& personID)> personName;

    // The editor board mode: cards live on the whole board, the header is hidden.
    bool showsMargins() const { return showsMargins_; }
    void setShowsMargins(bool on);
    Size canvasSize {1920, 1080};
    double chromeScale = 1;
    bool isEditingDrag = false;
    bool selectionHidden = false;
    bool savesNow = false;
    bool frameEditing = false;
    std::vector<ShowContainer> boxes;
    bool active = false;
    std::string selectedID;
    double aspect = 16.0 / 9.0;
    std::optional<int> packageRole;  // 0 opening, 1 closing
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    // Pixels a unit: 1 on the board; the editor's magnification.
    double zoom() const { return zoom_; }
    void setZoom(double zoom);

    const std::vector<ContainerCard*>& cards() const { return cards_; }
    SceneStillView* stillBack() const { return stillBack_; }
    SceneStillView* stillFront() const { return stillFront_; }
    MarginGuideOverlay* guides() const { return guides_; }
    QLabel* title() const { return title_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    QWidget* stage() const { return stage_; }
    QWidget* board() const { return board_; }
    std::optional<ProgramLens> lens;

    // Geometry (units, y up).
    Size unitSize() const;
    Rect screenRect(std::optional<double> header = std::nullopt) const;
    Rect sceneInBoard() const;
    Size boardSize() const;
    Rect cardScene() const;
    std::vector<std::string> stackOrder() const;

    // Shows one scene (index in the board, active flag, selection, aspect); see the board.
    void apply(const ContainerSet& set, int index, bool active, const std::string& selectedID, double aspect);
    void syncCards();
    void restackCards();
    void relayout();

    // Moves and resizes (points in the card holder's pixels).
    void beginDrag(const std::string& id, QPointF point, std::optional<ContainerCorner> corner);
    void continueDrag(QPointF point);
    void endDrag();
    ShowContainer clampToBoard(const ShowContainer& box) const;

    // Edits reported as undoable steps.
    void toggle(const StageFill& source, const std::string& id);
    void setFlow(ContainerFlow flow, const std::string& id);
    void setFits(bool fits, const std::string& id);
    void maximize(const std::string& id);
    void setMask(ShowImageMask mask, const StageFill& source, const std::string& id);
    void setMaskStyle(const CellMaskStyle& style, const StageFill& source, const std::string& id);
    void beginPan(const std::string& id);
    void setFraming(const ShowContainer& from, bool finished);
    // The sources of a container in a new order (the undo point was taken when the drag began).
    void setOrder(const std::vector<StageFill>& sources, const std::string& id, bool finished);
    // A picture's outline and shadow; one undo point for a run of changes up to a finished one.
    void setFrame(const CellFrame& frame, const StageFill& source, const std::string& id, bool finished);
    // The look (camera) or frame panel of a picture, next to `near` (global).
    void openLook(const StageFill& source, const std::string& id, const QRect& near);
    void deleteBox(const std::string& id);
    void restack(const std::vector<std::string>& backToFront);
    void setPerson(const std::optional<std::string>& personID, const std::string& token, const std::string& id);
    void choose(const std::string& id);

    // Live previews: one provider call per card source; untouched cards are not repainted.
    void refreshPreviews(const std::function<std::optional<SourcePicture>(const StageFill&)>& provider = {});
    void setLens(const std::optional<ProgramLens>& lens);
    // Drops every card's pictures (and, with `stills`, the still views).
    void empty(bool stills);

    // The graphics editor's canvas over the stage, above the cards, and its back picture under
    // them; the still views stay hidden while they are hosted (they would draw the same layers).
    void hostGraphics(QWidget* canvas, QWidget* back);
    QWidget* hostedCanvas() const { return hostedCanvas_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void addContainer();
    void removeContainer();
    struct Drag {
        std::string id;
        std::optional<ContainerCorner> corner;
        Point start;
        ShowContainer startBox;
    };
    ContainerCard* makeCard();
    ContainerCard* cardFor(const std::string& id) const;
    QWidget* holder() const { return showsMargins_ ? board_ : stage_; }
    Point holderUnits(QPointF holderPixels) const;
    void placeCard(ContainerCard* card, const ShowContainer& box);
    void report(const std::vector<ShowContainer>& before, const std::string& id);
    void edit(const std::string& id, const std::function<bool(ShowContainer&)>& change);
    void updateFeathers();
    void placeHosted();

    std::string setID_;
    bool showsMargins_ = false;
    bool compact_ = false;
    double zoom_ = 1;
    std::optional<Drag> drag_;
    std::vector<ContainerCard*> cards_;
    QWidget* stage_;
    QWidget* board_;
    SceneStillView* stillBack_;
    SceneStillView* stillFront_;
    MarginGuideOverlay* guides_;
    QLabel* title_;
    QString titleLine_;  // the whole title; the label shows it cut to its width
    QString titleName_;  // the same without the scene's key, which goes first where room is short
    QLabel* emptyLabel_;
    QPushButton* plus_;
    QPushButton* minus_;
    QPointer<QWidget> hostedCanvas_;
    QPointer<QWidget> hostedBack_;
};

} // namespace korvessa
