#pragma once
// The stage board: the live views of the program's sources (web page, cameras, screens, media,
// meeting, slides, page elements) arranged like the program picture, by a built-in camera layout
// or by the on-air scene's pieces, over the branded standby picture, with the program's graphics
// under and over them. The owner attaches views and sets the pieces; the board lays them out.
// Main thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"
#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"

namespace korvessa {

class BrandStandby;
class ShowMotionLayer;

class StageBoard : public QWidget {
public:
    // The five permanent views ("cam1" and "scr1" cannot be detached) and the standby picture.
    // The board shows the source views but does not own them: they leave it when it goes.
    StageBoard(QWidget* web, QWidget* camera, QWidget* screen, QWidget* media, QWidget* conference, BrandStandby* standby,
               QWidget* parent = nullptr);
    ~StageBoard() override;

    StageLayout kind = StageLayout::web;
    bool showsWeb = false;
    bool showsSlide = false;
    std::optional<std::vector<LayoutPiece>> customLayers;
    double contentAspect = 4.0 / 3.0;
    // The aspect a fitting piece's picture has; without one, fitting pieces fill their box.
    class Fits {
    public:
        virtual ~Fits() = default;
        virtual double fitAspect(const LayoutPiece& piece) const = 0;
    };
    // Borrowed: it outlives the board.
    void setFits(const Fits* fits) { fits_ = fits; }

    void attachCamera(const std::string& id, QWidget* view);
    void attachScreen(const std::string& id, QWidget* view);
    void attachElement(const std::string& id, QWidget* view);
    void detachCamera(const std::string& id);
    void detachScreen(const std::string& id);
    void detachElement(const std::string& id);
    void setSlideHost(QWidget* view);
    QWidget* slideHost() const { return slideHost_; }
    // Resets a view's rounding and mask.
    static void clearChrome(QWidget* view);

    // Lays out every view from the fields (the owner calls it after a change; a hidden board gets
    // no resize event, so its owner calls it after a resize too).
    void relayout();
    Rect contentRect() const;
    BrandStandby* standby() const { return standby_; }

    // The program's graphics of one frame: background (picture or video), motion, brand and the
    // overlays, placed by the content rectangle the frame was built for (canvas pixels, y up).
    void applyGraphics(const ShowGfxFrame& frame, const Rect& content);
    // The overlay views in use and their frames in board pixels (tests read them).
    std::vector<QRect> overlayFrames() const;
    int overlayPoolSize() const { return static_cast<int>(overlays_.size()); }
    bool backgroundShown() const;
    int overlayRebuilds() const { return overlayRebuilds_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class PictureView;
    const Fits* fits_ = nullptr;
    void attach(std::map<std::string, QPointer<QWidget>>& hosts, const std::string& id, QWidget* view);
    void place(QWidget* view, const Rect& r, bool rounded);
    void placePiece(QWidget* view, const LayoutPiece& piece, const Rect& r);
    QWidget* viewFor(const StageFill& source) const;
    void layoutOverlays();

    BrandStandby* standby_;
    QWidget* webHost_;
    QWidget* mediaHost_;
    QWidget* conferenceHost_;
    QPointer<QWidget> slideHost_;
    std::map<std::string, QPointer<QWidget>> cameraHosts_;
    std::map<std::string, QPointer<QWidget>> screenHosts_;
    std::map<std::string, QPointer<QWidget>> elementHosts_;

    PictureView* gfxBack_;
    QWidget* gfxMotionHost_;
    ShowMotionLayer* gfxMotion_;
    PictureView* gfxBrand_;
    QWidget* gfxFront_;
    std::vector<PictureView*> overlays_;
    std::vector<Rect> overlayRects_;  // canvas pixels, y up
    Rect overlayContent_;
    std::string overlayStamp_;
    PixelBuffer videoBuffer_;
    const void* backToken_ = nullptr;
    int overlayRebuilds_ = 0;
};

} // namespace korvessa
