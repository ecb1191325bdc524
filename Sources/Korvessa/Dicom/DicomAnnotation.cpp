#include "Korvessa/Dicom/DicomAnnotation.hpp"

#include <mutex>

namespace korvessa {

namespace {
constexpr const char* shapeNames[] = {"length", "angle", "ellipse", "rect", "probe", "arrow", "text"};
constexpr const char* toolNames[] = {"window", "pan",  "zoom",  "stack", "select", "length",
                                     "angle",  "ellipse", "rect", "probe", "arrow", "text"};
} // namespace

const char* rawValue(DicomShape shape) { return shapeNames[static_cast<int>(shape)]; }

std::optional<DicomShape> dicomShapeFromRawValue(const std::string& raw) {
    for (int i = 0; i < 7; ++i)
        if (raw == shapeNames[i]) return static_cast<DicomShape>(i);
    return std::nullopt;
}

int pointCount(DicomShape shape) {
    switch (shape) {
    case DicomShape::angle: return 3;
    case DicomShape::probe:
    case DicomShape::text: return 1;
    default: return 2;
    }
}

std::optional<DicomTool> dicomToolFromRawValue(int raw) {
    if (raw < 0 || raw >= dicomToolCount) return std::nullopt;
    return static_cast<DicomTool>(raw);
}

const char* toolName(DicomTool tool) { return toolNames[rawValue(tool)]; }

std::optional<DicomShape> shapeOf(DicomTool tool) {
    const int raw = rawValue(tool);
    if (raw < 5) return std::nullopt;
    return static_cast<DicomShape>(raw - 5);
}

namespace {
std::mutex storeLock;
std::map<std::string, std::vector<DicomAnnotation>>& kept() {
    static std::map<std::string, std::vector<DicomAnnotation>> map;
    return map;
}
} // namespace

std::vector<DicomAnnotation> DicomEditStore::load(const std::string& key) {
    std::lock_guard guard(storeLock);
    auto found = kept().find(key);
    return found == kept().end() ? std::vector<DicomAnnotation> {} : found->second;
}

void DicomEditStore::save(const std::vector<DicomAnnotation>& annotations, const std::string& key) {
    std::lock_guard guard(storeLock);
    if (annotations.empty()) kept().erase(key);
    else kept()[key] = annotations;
}

} // namespace korvessa
