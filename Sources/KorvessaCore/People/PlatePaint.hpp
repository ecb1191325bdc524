#pragma once
// One painter for every small nameplate view (the people window's preview, player and design
// tiles, and the graphics editor's): the nameplate's pictures from the scene nameplates at a
// virtual canvas, scaled into a view rectangle over a neutral backdrop with a faint bust, and
// where each part landed. Views are y down; canvas pictures are y up and mapped linearly.
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QRectF>

#include "KorvessaCore/People/PeopleModel.hpp"

class QPainter;

namespace korvessa {

class SceneNameplates;

namespace PlatePaint {

// Part name to view rectangle, in the order the parts were first drawn; pictures of one part
// ("text" for every text layer, a QR layer's own name) merge into their union.
using PartMap = std::vector<std::pair<std::string, QRectF>>;
const QRectF* find(const PartMap& parts, const std::string& name);

// Where the pictures come from (installed at launch, cleared at quit); none draws the backdrop only.
void setNameplates(SceneNameplates* nameplates);
SceneNameplates* nameplates();

// The virtual canvas: 720 by 1280 when tall, else 1280 by 720.
QSizeF canvas(bool tall);
// The largest rectangle of the canvas shape centred in `bounds`.
QRectF fitted(const QRectF& bounds, bool tall);

// The person with the sample name and title when it has no content; otherwise unchanged.
Person sampled(const Person& person);

// Draws the (sample-filled) person's nameplate into `rect`: finished when `elapsed` is none,
// else the entrance at that moment; a finished run calls `onFinished` during the drawing and
// draws the finished nameplate.
PartMap paint(QPainter& painter, const Person& person, const QRectF& rect, bool tall, const std::string& idPrefix,
              std::optional<double> elapsed = std::nullopt, const std::function<void()>& onFinished = {});

// Whether the resolved person's nameplate has anything to animate.
bool moves(const Person& person, bool tall, const std::string& idPrefix);

} // namespace PlatePaint
} // namespace korvessa
