#pragma once
// Measurement texts of DICOM annotations (lengths, areas, angles, pixel values in Hounsfield
// units on CT, region statistics) and the reader of rescaled values of the shown frame.

#include "Korvessa/Dicom/DicomAnnotation.hpp"
#include "Korvessa/Dicom/DicomStudy.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

// Borrows the shown frame's decoded pixels; must not outlive them.
class DicomFrameReader {
public:
    struct Stats {
        int count = 0;
        double mean = 0, sd = 0, min = 0, max = 0;
    };

    DicomFrameReader(const DicomSeries::Info& info, std::span<const std::uint8_t> pixels) : info_(info), pixels_(pixels) {}

    const DicomSeries::Info& info() const { return info_; }
    // Rescaled value of one grey pixel; the caller keeps column and row inside the frame.
    double value(int column, int row) const;
    // Blue, green, red of one colour pixel.
    std::array<int, 3> rgb(int column, int row) const;
    std::optional<Stats> stats(DicomShape shape, DicomPoint from, DicomPoint to) const;

private:
    const DicomSeries::Info& info_;
    std::span<const std::uint8_t> pixels_;
};

namespace DicomMeasure {
std::string length(DicomPoint p, DicomPoint q, const DicomSeries::Info& info);
std::string single(double value, const DicomSeries::Info& info);
std::string area(double squarePixels, const DicomSeries::Info& info);
std::vector<std::string> lines(const DicomAnnotation& annotation, const DicomSeries::Info& info,
                               const DicomFrameReader* reader);
} // namespace DicomMeasure

// printf-style formatting that ignores the process locale (a decimal point always).
std::string dicomFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace korvessa
