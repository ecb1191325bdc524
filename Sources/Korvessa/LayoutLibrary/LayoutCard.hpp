#pragma once
// The live tile of one camera layout: a schematic of its pieces in their source colours with a
// mark per source kind, the title, the on-air badge, a shortcut label and optional source chips,
// with the live pictures of the pieces laid over it (camera previews and screen views bound to
// the running captures while attached, still pictures of the other sources). It reports clicks,
// double clicks and drags.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QImage>
#include <QWidget>

#include "KorvessaCore/Layouts/ShowLayouts.hpp"

namespace korvessa {

class FrameDisplayLayer;
class FrameLayerHost;
class ScreenPicture;

// The owner's picture providers, shared by every card of a panel.
struct LayoutPictureProviders {
    // A source's latest still picture and the unit part of it to show (y up); none without one.
    std::function<std::optional<std::pair<QImage, Rect>>(const StageFill&)> picture;
};

class LayoutCard : public QWidget {
public:
    explicit LayoutCard(ShowLayout layout, QWidget* parent = nullptr);
    ~LayoutCard() override;

    const std::string& layoutID() const { return layout_.id; }
    const ShowLayout& layout() const { return layout_; }
    bool onAir = false;
    bool chosen = false;
    bool showsSourceChips = false;
    std::set<std::string> litSources;  // source tokens
    std::optional<int> shortcut;

    std::function<void()> onPick;
    std::function<void()> onOpen;
    std::function<void(QPoint windowPoint)> onDrag;
    std::function<void()> onDragEnd;
    std::function<void(const StageFill&, FrameDisplayLayer*)> bindCamera;
    std::function<void(const StageFill&, FrameDisplayLayer*)> unbindCamera;
    std::function<void(const StageFill&, ScreenPicture*)> bindScreen;
    std::function<void(const StageFill&, ScreenPicture*)> unbindScreen;
    std::function<double(const StageFill&)> cameraAspect;

    bool attached() const { return attached_; }
    void attach();
    void detach();
    // Stores the still picture of a non-camera, non-screen source (null clears) and its shown part.
    void setPicture(const StageFill& source, const QImage& image, Rect part = {0, 0, 1, 1});
    // Refreshes the still pictures from the owner's providers.
    void refreshPictures(const LayoutPictureProviders& providers);

    // Geometry in card units (y up).
    Rect stageBox() const;
    Rect pieceRect(const LayoutPiece& piece) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Host;
    void layoutHosts();

    ShowLayout layout_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::map<std::string, std::pair<QImage, Rect>> stills_;
    bool attached_ = false;
    std::optional<QPoint> press_;
    bool moved_ = false;
};

// The marks of source kinds drawn inside a piece.
namespace LayoutMark {
void draw(QPainter& painter, const StageFill& source, const QRectF& rect);
}

} // namespace korvessa
