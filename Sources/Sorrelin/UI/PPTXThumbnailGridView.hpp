#pragma once
// Every slide of the deck a PPTXManager holds as a selectable thumbnail in an adaptive grid;
// clicking one makes it the manager's current slide.

#include "Sorrelin/UI/PPTXManager.hpp"

#include <QAbstractButton>
#include <QScrollArea>

#include <functional>
#include <vector>

class QLabel;

namespace sorrelin {

class PPTXSlideView;

class PPTXThumbnailGridView : public QScrollArea {
    Q_OBJECT

public:
    // One adaptive column definition: columns between these widths, this far apart.
    struct GridColumns {
        int minimumWidth = 200;
        int maximumWidth = 300;
        int spacing = 16;
    };

    explicit PPTXThumbnailGridView(PPTXManager& manager, QWidget* parent = nullptr);

    GridColumns columns;

    // One cell of the grid.
    class ThumbnailView : public QAbstractButton {
    public:
        ThumbnailView(const Slide& slide, std::shared_ptr<PPTXDocument> document, std::int64_t index,
                      std::function<void()> action, QWidget* parent);
        std::int64_t index() const { return index_; }
        bool isSelected() const { return selected_; }
        void setSelected(bool selected);
        QString caption() const;
        QSize sizeHint() const override;

    protected:
        void paintEvent(QPaintEvent* event) override;
        void resizeEvent(QResizeEvent* event) override;

    private:
        std::int64_t index_;
        bool selected_ = false;
        PPTXSlideView* picture_ = nullptr;
        QLabel* number_ = nullptr;
        QLabel* title_ = nullptr;
    };

    const std::vector<ThumbnailView*>& cells() const { return cells_; }
    int columnCount() const { return columnCount_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();
    void updateSelection();

    PPTXManager& manager_;
    QWidget* content_ = nullptr;
    std::vector<ThumbnailView*> cells_;
    std::shared_ptr<PPTXDocument> builtFor_;
    std::int64_t builtCount_ = -1;
    int columnCount_ = 1;
};

} // namespace sorrelin
