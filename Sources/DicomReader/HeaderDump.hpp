#pragma once
// The plain listing of a data set's top-level elements, shown in place of GDCM's printer
// output when the printer fails on a file with an unusual structure.

#include <string>

namespace gdcm {
class DataSet;
}

namespace korvessa::dicomreader {

// One line per top-level element in tag order, pixel data left out.
std::string plainListing(const gdcm::DataSet& dataSet);

} // namespace korvessa::dicomreader
