#pragma once
// The right-hand panel of the cut editor: one row per cut range, where the user selects a range,
// moves the playhead to it, picks an edge to edit, types edge times, removes ranges and starts
// the two exports. While the list is empty it explains itself and takes a dropped video. The
// owner calls `refresh()` when the model changes; rows keep their widgets (and any time being
// typed) while their range stays in the list. Main thread.

#include <QUuid>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace korvessa {

class ClipListModel;
class ClipRow;
class CutSectionLabel;
class CutTimecodeField;
class EdgeMarkButton;
struct CutRange;

class ClipListPanel : public QWidget {
public:
    explicit ClipListPanel(ClipListModel& model, QWidget* parent = nullptr);
    ~ClipListPanel() override;

    void refresh();

    // The local files of a drop; empty when it carries none (the drop is refused).
    static std::vector<QString> droppedFiles(const QMimeData* data);

    // Pieces, for the window and for tests.
    CutSectionLabel* sectionLabel() const { return sectionLabel_; }
    QPushButton* releaseButton() const { return releaseButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QPushButton* keepPartsButton() const { return keepPartsButton_; }
    QPushButton* keepRestButton() const { return keepRestButton_; }
    QWidget* emptyState() const { return emptyState_; }
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* emptyBody() const { return emptyBody_; }
    QLabel* summary() const { return summary_; }
    QWidget* edgeHint() const { return edgeHint_; }
    QWidget* dropHint() const { return dropHint_; }
    std::vector<ClipRow*> rows() const;
    const char* emptySymbol() const { return emptySymbol_; }

    // Wide enough for a row's two whole timecodes beside the list's scroll bar.
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncRows();
    void retranslate();
    void applyColours();

    ClipListModel& model_;
    CutSectionLabel* sectionLabel_;
    QPushButton* releaseButton_;
    QPushButton* clearButton_;
    QWidget* clearRow_;
    QStackedLayout* content_;
    QWidget* emptyState_;
    QLabel* emptyIcon_;
    QLabel* emptyTitle_;
    QLabel* emptyBody_;
    QWidget* dropHint_;
    QScrollArea* list_;
    QVBoxLayout* rowsLayout_;
    std::map<QUuid, ClipRow*> rowsById_;
    QLabel* summaryIcon_;
    QLabel* summary_;
    QWidget* edgeHint_;
    QLabel* edgeHintIcon_;
    QLabel* edgeHintText_;
    QPushButton* deleteButton_;
    QPushButton* keepPartsButton_;
    QPushButton* keepRestButton_;
    const char* emptySymbol_ = "film";
    int rowWidth_ = 0;
};

// One range of the list: its number, label, In/Out buttons and two timecode fields.
class ClipRow : public QWidget {
public:
    ClipRow(ClipListModel& model, QWidget* parent = nullptr);

    void setRange(const CutRange& range, int number);
    const QUuid& rangeID() const { return id_; }
    bool isSelected() const;
    bool isHovering() const { return hovering_; }
    QString numberText() const;
    QString labelText() const;

    QLabel* label() const { return label_; }
    EdgeMarkButton* inButton() const { return inButton_; }
    EdgeMarkButton* outButton() const { return outButton_; }
    CutTimecodeField* startField() const { return startField_; }
    CutTimecodeField* endField() const { return endField_; }

    // The context menu's items, in order: (key, shown); a separator reads as an empty key.
    std::vector<std::pair<const char*, bool>> menuItems() const;
    void runMenuItem(const char* key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CutRange range() const;

    ClipListModel& model_;
    QUuid id_;
    double start_ = 0, end_ = 0;
    int number_ = 0;
    bool hovering_ = false;
    QLabel* numberLabel_;
    QLabel* scissors_;
    QLabel* label_;
    EdgeMarkButton* inButton_;
    CutTimecodeField* startField_;
    QLabel* arrow_;
    EdgeMarkButton* outButton_;
    CutTimecodeField* endField_;
};

} // namespace korvessa
