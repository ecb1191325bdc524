#pragma once
// A structural check of a DICOM file before GDCM parses it: every element header and value,
// sequence, item and pixel-data fragment must lie inside its container and inside the file.
// GDCM as packaged here aborts the process (live asserts) on some malformed structures, for
// example a file cut inside its meta header, instead of failing the read.

#include <string>

namespace korvessa::dicomreader {

// False for files GDCM must not be given: malformed structure, nesting deeper than any real
// file, or a data set that cannot be walked (deflated).
bool hasSoundStructure(const std::string& path);

} // namespace korvessa::dicomreader
