#pragma once
// A person's nameplate: the 21 designs (plates of lines with a box look, an optional accent
// bar), placement in one cell as on-air layers (plates, bar, QR codes) and the process-wide
// layer cache every caller goes through. Pure except for the cache; any thread.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa::Nameplate {

struct Line {
    std::string text;
    std::string fontName;  // PostScript name
    double size = 0;
    std::string colorHex;
    bool operator==(const Line&) const = default;
};

struct Plate {
    std::vector<Line> lines;
    ShowTextLook look;
    ShowTextAlign align = ShowTextAlign::left;
    bool operator==(const Plate&) const = default;
};

struct Design {
    std::vector<Plate> plates;
    std::optional<std::string> barHex;
    double barWidth = 0;
};

// The design of the person's template at a unit (the name's font size in most designs).
Design design(const Person& person, double unit);
// The colour `t` of the way from a to b, as six upper-case hex digits.
std::string mix(const std::string& a, const std::string& b, double t);
// Red, green and blue in 0...1; the fallback blue for a text that is not six hex digits.
std::array<double, 3> components(const std::string& hex);

struct Placed {
    std::vector<ShowGraphic> layers;  // bar, plates, QR codes
    double height = 0;                // the text block
    double margin = 0;
    double width = 0;                 // the automatic row
};

// The resolved person's nameplate in a cell of `cell` points, rectangles in cell fractions (y up).
std::optional<Placed> place(const Person& person, Size cell, const std::string& idPrefix, const std::optional<std::string>& qrAsset,
                            const std::map<std::string, std::string>& linkAssets, const std::string& stamp, double zoom);

// The width-to-height ratio of a source's current picture; installed once at launch.
using PictureAspect = std::function<std::optional<double>(const StageFill&)>;
void setPictureAspect(PictureAspect aspect);
const PictureAspect& pictureAspect();
// How far a cell's nameplate may grow when the picture does not fill the cell: 1...3, two decimals.
double magnify(const ShowContainer& box, Size cell, const StageFill& source);

// Every nameplate's layers go through here: refused cells and people give none; results are
// cached by everything that shapes them.
std::vector<ShowGraphic> layers(const Person& person, Size cell, const std::string& idPrefix,
                                const std::optional<std::string>& qrAsset, const std::map<std::string, std::string>& linkAssets,
                                double magnify, const std::optional<std::map<std::string, PartTweak>>& tweaks);
// The layer key of those inputs (for tests and benchmarks) and the cache's size.
std::string layerKey(const Person& merged, Size cell, const std::string& idPrefix, const std::optional<std::string>& qrAsset,
                     const std::map<std::string, std::string>& linkAssets, double magnify,
                     const std::optional<std::map<std::string, PartTweak>>& tweaks);
std::size_t cacheSize();
void clearCache();

} // namespace korvessa::Nameplate
