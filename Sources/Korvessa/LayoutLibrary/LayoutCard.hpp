#pragma once
// The live tile of one camera layout: a schematic of its pieces in their source colours with a
// mark per source kind, the title, the on-air badge, a shortcut label and optional source chips,
// with the live pictures of the pieces laid over it (camera previews and screen views bound to
// the running captures while attached, still pictures of the other sources). It reports clicks,
// double clicks and drags through signals.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QImage>
#include <QWidget>

#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class FrameDisplayLayer;
class FrameLayerHost;
class ScreenPicture;

// The studio's live pictures, shared by the layout panels and every card and well on them:
// camera previews and screen views bound to the running captures, the other sources' stills.
class LayoutLivePictures {
public:
    virtual ~LayoutLivePictures() = default;
    // A source's latest still picture and the unit part of it to show (y up); none without one.
    virtual std::optional<std::pair<QImage, Rect>> picture(const StageFill& source) const = 0;
    virtual void bindCamera(const StageFill& source, FrameDisplayLayer* layer) = 0;
    virtual void unbindCamera(const StageFill& source, FrameDisplayLayer* layer) = 0;
    virtual void bindScreen(const StageFill& source, ScreenPicture* picture) = 0;
    virtual void unbindScreen(const StageFill& source, ScreenPicture* picture) = 0;
    virtual double cameraAspect(const StageFill& source) const = 0;
};

class LayoutCard : public QWidget {
public:
    // Without live pictures the card shows its schematic and the stills it is given.
    LayoutCard(ShowLayout layout, LayoutLivePictures* live, QWidget* parent = nullptr);
    ~LayoutCard() override;

    const std::string& layoutID() const { return layout_.id; }
    const ShowLayout& layout() const { return layout_; }
    bool onAir = false;
    bool chosen = false;
    bool showsSourceChips = false;
    std::set<std::string> litSources;  // source tokens
    std::optional<int> shortcut;

    Signal<> onPick;
    Signal<> onOpen;
    Signal<QPoint> onDrag;  // the pointer in window coordinates
    Signal<> onDragEnd;

    bool attached() const { return attached_; }
    void attach();
    void detach();
    // Stores the still picture of a non-camera, non-screen source (null clears) and its shown part.
    void setPicture(const StageFill& source, const QImage& image, Rect part = {0, 0, 1, 1});
    // Refreshes the still pictures from the live pictures.
    void refreshPictures();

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
    LayoutLivePictures* const live_;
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
