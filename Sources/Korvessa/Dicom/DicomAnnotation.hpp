#pragma once
// What the operator draws on a DICOM series: the pointer tools, the annotation shapes, one
// annotation, a player's editable state, a drag in progress, and the process-wide store that
// keeps each series' annotations for the run (nothing goes to disk).

#include "Korvessa/Dicom/DicomGeometry.hpp"

#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvessa {

enum class DicomShape : std::uint8_t { length, angle, ellipse, rect, probe, arrow, text };

const char* rawValue(DicomShape shape);
std::optional<DicomShape> dicomShapeFromRawValue(const std::string& raw);
int pointCount(DicomShape shape);

enum class DicomTool : std::uint8_t { window, pan, zoom, stack, select, length, angle, ellipse, rect, probe, arrow, text };
constexpr int dicomToolCount = 12;

std::optional<DicomTool> dicomToolFromRawValue(int raw);
inline int rawValue(DicomTool tool) { return static_cast<int>(tool); }
const char* toolName(DicomTool tool);
std::optional<DicomShape> shapeOf(DicomTool tool);

struct DicomAnnotation {
    QUuid id;
    DicomShape shape = DicomShape::length;
    int frame = 0;
    std::vector<DicomPoint> points;  // source pixels
    std::string text;

    bool complete() const { return static_cast<int>(points.size()) == pointCount(shape); }
    bool operator==(const DicomAnnotation&) const = default;
};

struct DicomEdit {
    DicomView view;
    std::vector<DicomAnnotation> annotations;
    std::optional<QUuid> selected;
    std::optional<DicomAnnotation> draft;
    std::optional<DicomPoint> hover;
    bool infoShown = true;
    bool scaleShown = true;
};

struct DicomWindow {
    double center = 0;
    double width = 1;
    bool operator==(const DicomWindow&) const = default;
};

namespace drag {
struct Idle {};
struct Window { DicomPoint start; DicomWindow from; };
struct Pan { DicomPoint start; DicomPoint from; };
struct Zoom { DicomPoint start; double from; DicomPoint anchor; };
struct Stack { double start; int from; };
struct Move { QUuid id; DicomPoint last; };
struct Handle { QUuid id; int index; };
struct Draw {};
} // namespace drag
using DicomDrag = std::variant<drag::Idle, drag::Window, drag::Pan, drag::Zoom, drag::Stack, drag::Move, drag::Handle, drag::Draw>;

// One pointer event over a DICOM frame, as the media display surface sends it.
struct DicomPointerEvent {
    enum class Kind : std::uint8_t { down, drag, up, move, magnify, scroll };
    enum class Button : std::uint8_t { primary, secondary, other };
    Kind kind = Kind::down;
    Button button = Button::primary;
    DicomPoint point;  // normalised in the shown picture, origin top-left
    int clicks = 1;
    double amount = 0; // magnify: pinch amount; scroll: scroll delta
};

class DicomEditStore {
public:
    static std::vector<DicomAnnotation> load(const std::string& key);
    static void save(const std::vector<DicomAnnotation>& annotations, const std::string& key);
};

} // namespace korvessa
