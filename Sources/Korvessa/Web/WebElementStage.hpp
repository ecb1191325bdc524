#pragma once
// The empty scene of the web pane that becomes the web-element source: the picked elements of the
// shown site, each cut from the page picture (or drawn from its feed) and placed on a 16:9 frame,
// where the operator selects, moves, resizes by a corner and deletes them. Pieces are unit
// rectangles with the origin at the frame's bottom-left corner. Main thread.

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/WebElementScene.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace korvessa {

class WebElementStage : public QWidget {
public:
    explicit WebElementStage(QWidget* parent = nullptr);

    // Set by the owner, who then calls layoutPicture(); the stage's own edits reach onChange.
    std::vector<WebElementScene> items;
    std::optional<std::size_t> selected;
    Signal<const std::vector<WebElementScene>&> onChange;

    // The page's newest picture.
    void show(std::optional<SourceFrame> page);
    // The desk's live crops and feed pictures, keyed by selector and by slot id.
    void setLiveCrops(std::map<std::string, Rect> crops);
    void setFeeds(std::map<std::string, SourceFrame> feeds);
    // A newly picked element, placed by placement(); selected; onChange.
    void add(const WebElementScene& scene);
    void removeSelected();
    void layoutPicture();
    // The hint in the current language.
    void applyLanguage();
    // 380 wide when there is room, never under 260.
    QSize sizeHint() const override;

    // Where a new element with `crop` goes when `count` are placed, on a page of `pageAspect`.
    static Rect placement(const Rect& crop, double pageAspect, std::size_t count);
    Rect placement(const Rect& crop) const;
    // The 16:9 frame inside the view (Qt coordinates) and a piece's place on it.
    QRectF stageRect() const;
    QRectF frameOf(const Rect& piece) const;
    QRectF deleteButton(std::size_t index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    enum class Drag { none, move, topLeft, topRight, bottomLeft, bottomRight };
    Rect cropOf(const WebElementScene& item) const;

    QLabel* hint_ = nullptr;
    std::optional<SourceFrame> page_;
    std::map<std::string, Rect> liveCrops_;
    std::map<std::string, SourceFrame> feeds_;
    bool pendingDelete_ = false;
    Drag drag_ = Drag::none;
    QPointF anchor_;
    Rect dragStart_;
    bool dragged_ = false;
};

} // namespace korvessa
