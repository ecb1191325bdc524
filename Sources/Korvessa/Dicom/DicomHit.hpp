#pragma once
// Hit testing and handles of DICOM annotations, in output pixels so tolerances keep their size
// at every zoom; annotation points stay in source pixels.

#include "Korvessa/Dicom/DicomAnnotation.hpp"

#include <optional>
#include <vector>

namespace korvessa {

namespace DicomHit {
struct Result {
    QUuid id;
    std::optional<int> handle;
    bool operator==(const Result&) const = default;
};

std::optional<Result> test(const std::vector<DicomAnnotation>& annotations, const std::optional<QUuid>& selected,
                           DicomPoint at, const DicomGeometry& geometry);
std::vector<DicomPoint> handles(const DicomAnnotation& annotation);
DicomAnnotation moved(const DicomAnnotation& annotation, int handle, DicomPoint to);
DicomAnnotation translated(const DicomAnnotation& annotation, DicomPoint by);
double distance(DicomPoint p, DicomPoint a, DicomPoint b);
} // namespace DicomHit

namespace DicomPainter {
struct LabelSize {
    double width = 0;
    double height = 0;
};
// A note's label box without measuring glyphs.
LabelSize estimatedLabelSize(const std::string& text, double ui);
} // namespace DicomPainter

} // namespace korvessa
