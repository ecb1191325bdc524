#pragma once
// The resizable column of slide thumbnails beside a presentation: a header ("Slides" and the
// count), a scrolling list of numbered thumbnails and a drag strip on its right edge. Its width
// is remembered across launches. Only the thumbnails near what the list shows hold pictures
// (made as they come into reach, let go when far), so a long deck costs neither time nor memory
// for slides nobody looks at.

#include "Korvessa/StudioKit/PanelDragHandle.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "Platform/Signal.hpp"

#include <QImage>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvessa {

class PanelDragHandle;

class DeckThumbView : public QWidget {
public:
    DeckThumbView(int index, const std::optional<QImage>& image, double aspect, bool selected, QWidget* parent = nullptr);

    int index() const { return index_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    // The picture shown (none: the empty frame of a thumbnail not made yet, or let go).
    void setPicture(const std::optional<QImage>& image);
    bool hasPicture() const { return hasPicture_; }
    bool requested = false;  // a picture was asked for and has not come
    // Pressed; with its slide index.
    Signal<int> onSelect;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int index_;
    bool selected_;
    bool hasPicture_ = false;
    QLabel* imageView_;
};

// What the rail shows: the slide count, the slide aspect and how thumbnails are made: none
// (this base), at once by `thumbnail`, or off the main thread by `request`, which answers on it.
struct DeckThumbnailSource {
    virtual ~DeckThumbnailSource() = default;
    int slideCount = 0;
    double slideWidth = 16, slideHeight = 9;
    enum class Making { none, atOnce, offMainThread };
    virtual Making making() const { return Making::none; }
    virtual std::optional<QImage> thumbnail(int /*zeroBased*/, int /*width*/) const { return std::nullopt; }
    virtual void request(int /*zeroBased*/, int /*width*/, std::function<void(std::optional<QImage>)> /*done*/) const {}
};

class DeckThumbnailRail : public ThemedView, private PanelDragHandle::Panel {
public:
    static constexpr const char* widthKey = "korvessa.office.thumbnails.width";
    static constexpr double minWidth = 150, maxWidth = 520, defaultWidth = 240;

    explicit DeckThumbnailRail(QWidget* parent = nullptr);

    // A thumbnail was pressed; with its slide index.
    Signal<int> onSelect;

    void update(std::shared_ptr<const DeckThumbnailSource> source, int current);
    void setCurrent(int index);

    double railWidth() const { return width_; }
    void setRailWidth(double width);  // clamped; what a drag step does
    void finishResize();
    PanelDragHandle* handle() const { return handle_; }
    QLabel* countLabel() const { return countLabel_; }
    const std::vector<DeckThumbView*>& thumbs() const { return thumbs_; }
    int renders() const { return renders_; }

    // Pictures are held within this many list heights of what the list shows.
    static constexpr int reachScreens = 2;
    // Thumbnails holding a picture now.
    int picturesHeld() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Asks for the pictures now in reach and lets go of those far away.
    void fillNear();
    double panelSize() const override { return width_; }

    QLabel* countLabel_;
    QScrollArea* scroll_;
    QVBoxLayout* stack_;
    PanelDragHandle* handle_;
    std::vector<DeckThumbView*> thumbs_;
    Connections handleLinks_, thumbLinks_;
    std::shared_ptr<const DeckThumbnailSource> source_;
    int currentIndex_ = 0;
    double width_ = defaultWidth;
    int renders_ = 0;
};

} // namespace korvessa
