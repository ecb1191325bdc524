#pragma once
// Crops (unit rectangles of a source picture) and the rectangles they map into: keeping a crop
// valid, fitting and cropping aspects, placing a cropped video in a cell, and one stored crop
// per settings key.

#include <string>

#include "KorvessaCore/Scene/Geometry.hpp"

namespace korvessa::CameraFraming {

// Crop keys of the sources without slots (camera and screen slots have their own keys).
inline constexpr const char* webCropKey = "korvessa.web.crop";
inline constexpr const char* slideCropKey = "korvessa.slide.crop";
inline constexpr const char* mediaCropKey = "korvessa.media.crop";

// Sizes to 0.08 ... 1 first, then the origin so the crop stays inside the picture.
Rect clamp(const Rect& crop);
// The stored crop, clamped; the whole picture when none or unreadable.
Rect load(const std::string& key);
// Stores clamp(crop) as "x,y,w,h" in shortest round-trip numbers.
void store(const Rect& crop, const std::string& key);
std::string storedText(const Rect& crop);

bool isFull(const Rect& crop);
// Sides differ by less than 0.004.
bool matches(const Rect& a, const Rect& b);

// The centred rectangle of `aspect` inside `rect`; rectangles of 2 units or less unchanged.
Rect videoRect(double aspect, const Rect& rect);
// The centred crop that turns `nativeAspect` into `target`.
Rect crop(double nativeAspect, double target);

struct Placement {
    Rect layer;    // where the whole, uncropped video goes
    Rect picture;  // where its crop lands, the clip
};
Placement placement(const Rect& crop, double videoAspect, const Rect& cell);
// The whole picture's rectangle such that its crop fills `rect` exactly.
Rect stretch(const Rect& crop, const Rect& rect);

// The part of a picture (unit rectangle) that a box of `boxAspect` shows when the picture's crop
// `look` covers it: the cover crop of the look's aspect (`lookAspect`, the cropped picture's
// width over height), zoomed and slid by `focus` along what is hidden.
Rect coverLook(const Rect& look, double lookAspect, double boxAspect, double focusX, double focusY, double zoom);
// What a box shows of a picture of `pictureAspect`: the whole look when it fits the picture
// into the box, else the cover crop.
Rect shownPart(const Rect& look, double pictureAspect, double boxAspect, bool fit, double focusX, double focusY,
               double zoom);

} // namespace korvessa::CameraFraming
