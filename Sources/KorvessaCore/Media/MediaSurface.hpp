#pragma once
// What one display surface of a media engine shows (the stage or the panel's preview): a still
// picture, or the engine's player, with the aspect of its content, the area sent to the camera
// and fit or fill. The panel's widget draws it; the program reads `mirroredImage` from its
// render queue, so the picture is guarded by a short lock.

#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/PixelBuffer.hpp"

#include <QImage>

#include <functional>
#include <mutex>

namespace korvessa {

class MediaPlayer;

class MediaSurface {
public:
    // A picture (a null image shows nothing); the player is no longer shown.
    void showImage(const QImage& image);
    // The player's pictures; the aspect follows the player's shown size once it is known.
    void showPlayer(MediaPlayer* player);
    MediaPlayer* player() const { return player_; }
    // A rendered DICOM frame (a null buffer shows nothing); its presence turns pointer input on.
    void showDicom(const PixelBuffer& buffer);
    PixelBuffer dicomBuffer() const;
    // The still shown, for the program (any thread): the picture, or the DICOM frame as a picture;
    // null while a player or nothing is shown.
    QImage mirroredImage() const;
    // A picture over a BGRA buffer's pixels, holding the buffer while it lives; null for others.
    static QImage imageOf(const PixelBuffer& buffer);

    double contentAspect() const { return contentAspect_; }
    // Tells `onAspect` when it changes by more than 0.01.
    void setContentAspect(double aspect);
    Rect outputCrop {0, 0, 1, 1};
    bool fills = false;

    std::function<void(double)> onAspect;
    std::function<void()> onChange;  // redraw

private:
    mutable std::mutex lock_;
    QImage image_;
    PixelBuffer dicom_;
    MediaPlayer* player_ = nullptr;
    double contentAspect_ = 16.0 / 9.0;
};

} // namespace korvessa
