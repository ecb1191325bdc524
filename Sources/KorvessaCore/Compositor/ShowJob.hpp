#pragma once
// One program picture as a plain value: output size and rate, the on-air pieces, the graphics of
// the frame and the presenter aids. The wiring builds a fresh one on the main thread; the
// compositor copies it whole into each frame and takes each piece's picture from the picture
// sources. Pictures are shared by reference count, so a copy costs no pixels.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "KorvessaCore/Compositor/PointerLook.hpp"
#include "KorvessaCore/Picture/ShowGraphicsDraw.hpp"
#include "KorvessaCore/Picture/ShowMotionDraw.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/PixelBuffer.hpp"

namespace korvessa {

// A BGRA picture held in memory (8 bits per channel).
struct PackedPixels {
    QByteArray bytes;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;  // 0 means width x 4

    int rowBytes() const { return bytesPerRow > 0 ? bytesPerRow : width * 4; }
    // The bytes cover every row of the picture.
    bool isComplete() const;
};

// A part of a piece's picture cut from another source's picture: the part's own picture when
// its source hands one out, else its region of the other picture. Unit, origin bottom-left.
struct PictureRegion {
    std::string from;  // the token of the picture the part is cut from
    Rect crop;         // the part's region of that picture
    Rect rect;         // where the part sits inside the piece's box
    std::string own;   // the token of the part's own picture
    bool operator==(const PictureRegion&) const = default;
};

struct ProgramLens {
    StageFill source = StageFill::web();
    Point point;                 // lens centre, unit coordinates of the source as shown
    LensShape shape = LensShape::circle;
    Size size;                   // reference pixels of a 720-wide view
    double zoom = 1;             // below 1 counts as 1
};

struct ProgramPointer {
    StageFill source = StageFill::web();
    Point point;
    PointerLook look;
};

struct CaptionPicture {
    QImage image;
    Rect rect;  // pixels, relative to the content area's origin
};

struct ShowJob {
    // Presenter aids.
    std::optional<ProgramPointer> pointer;
    // The tokens of the sources that take no pointer for now.
    std::vector<std::string> pointerless;
    std::optional<ProgramLens> lens;
    // Output.
    int width = 1920;
    int height = 1080;
    int fps = 30;
    double aspect = 16.0 / 9.0;
    // The pieces on air; each piece's picture comes from the picture source of its token.
    std::vector<LayoutPiece> pieces;
    std::string sceneKey;
    // The pieces whose picture is cut from other pictures, by the piece's token: their parts in
    // drawing order (a piece listed with none shows nothing).
    std::map<std::string, std::vector<PictureRegion>> regions;
    // Per-frame decorations.
    QImage awayCard;
    std::optional<CaptionPicture> caption;
    // The graphics frame.
    QImage backgroundImage;
    std::optional<ShowMotionDraw> backgroundMotion;
    PixelBuffer backgroundVideo;
    Rect backgroundCrop {0, 0, 1, 1};
    Size backgroundSize;  // zero means the picture's pixel size
    ShowFitMode backgroundFit = ShowFitMode::fill;
    double backgroundOpacity = 1;
    std::vector<ShowOverlayDraw> overlays;
    PixelBuffer stinger;
    PixelBuffer jingle;
    std::optional<ShowTransitionDraw> transition;
    QImage brand;
    double brandOpacity = 1;
    // The owner's picture may change without anyone telling the compositor (a layer shown on a
    // timer, a caption): it keeps asking for jobs.
    bool changesUntold = false;
};

// Whether two jobs draw the same picture. Images and pictures count as the same when they are
// the same pixels (a shared copy), so the answer holds only while the older job keeps its
// pictures alive: a pool cannot hand their memory out again with other pixels in it.
bool sameLook(const ShowJob& a, const ShowJob& b);
// Whether the pictures the same job draws change by themselves from frame to frame: a motion
// background, a running transition, a stinger or jingle, or an animated container frame.
bool movesByItself(const ShowJob& job);
// The same pixels (not only the same values): both null, or one picture shared.
bool sharesPixels(const PixelBuffer& a, const PixelBuffer& b);

} // namespace korvessa
