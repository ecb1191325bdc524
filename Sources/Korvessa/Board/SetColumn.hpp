#pragma once
// The editable canvas of one scene: a small column of the scenes board, or (with margins) the
// canvas of the large scene editor. It shows the scene's containers as cards over the scene's
// still graphics, turns drags and menu choices into edits of its own copy of the containers and
// reports them (`onWillEdit` once per undoable edit, `onBoxes` after every change). It stores
// nothing; its owner feeds it again.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Korvessa/Board/ContainerCard.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/Signal.hpp"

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

    // What the column asks of its board; without one it offers the default sources, has no
    // previews, matches a lens on its own source only and names nobody.
    class Questions {
    public:
        virtual ~Questions() = default;
        virtual std::vector<StageFill> listedSources() const = 0;
        virtual std::optional<SourcePicture> sourcePreview(const StageFill& source) const = 0;
        virtual bool sameSource(const StageFill& a, const StageFill& b) const = 0;
        virtual std::optional<std::string> personName(const std::string& personID) const = 0;
    };
    const Questions* questions = nullptr;

    Signal<> onAdd;
    Signal<> onRemove;
    Signal<> onSelect;
    Signal<QPoint> onMenu;  // global position
    Signal<> onDetail;
    Signal<const std::string&> onChoose;
    Signal<const std::string&> onOpen;
    Signal<const std::vector<ShowContainer>&> onWillEdit;
    // (boxes, id, finished)
    Signal<const std::vector<ShowContainer>&, const std::string&, bool> onBoxes;
    // Offered on the editor board's cards while somebody listens.
    Signal<const std::string&> onApplyAll;
    Signal<> onMaximized;
    Signal<> onEmptyClick;
    // Choosing the person of a picture (editor board only, while somebody listens): (fill, containerID).
    Signal<const StageFill&, const std::string&> onPerson;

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
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    // The cards' questions, answered for the column's mode.
    class CardAnswers final : public ContainerCard::Questions {
    public:
        explicit CardAnswers(const SetColumn& column) : column_(column) {}
        std::optional<std::string> personName(const std::string& personID) const override;
        bool canArrange(const ContainerCard& card, StackMove move) const override;
        bool sameSource(const StageFill& a, const StageFill& b) const override;

    private:
        const SetColumn& column_;
    };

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
    // The card the pointer rests on under the hosted canvas, told of it as of its own hover.
    QPointer<ContainerCard> hoveredCard_;
    ContainerCard* cardHolding(QWidget* widget) const;
    void hoverCardAt(std::optional<QPointF> global, Qt::KeyboardModifiers modifiers);
    CardAnswers cardAnswers_ {*this};
    // Each card's reports; the editor-only ones are held apart, kept only while margins show.
    std::unordered_map<const ContainerCard*, Connections> cardLinks_;
    std::unordered_map<const ContainerCard*, Connections> editorLinks_;
};

} // namespace korvessa
