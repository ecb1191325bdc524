#pragma once
// The text listing of a DICOM file's header for the viewer's header panel: GDCM's printer,
// or a plain listing of the top-level elements when the printer fails on the file.

#include <optional>
#include <string>

namespace gdcm {
class DataSet;
}

namespace korvessa::dicomreader {

// None when the header cannot be read. Pixel data is never loaded.
std::optional<std::string> headerListing(const std::string& path);

// One line per top-level element in tag order, pixel data left out.
std::string plainListing(const gdcm::DataSet& dataSet);

} // namespace korvessa::dicomreader
