#pragma once
// Walks a DICOM file's element structure without interpreting values, to tell a file cut
// short (an element, item or fragment runs past the end of the file) from a whole one. GDCM
// reads a cut file's pixel data as far as it goes and fills the rest with zeros; the reader
// reports such a file as unreadable instead of showing the made-up part.

#include <string>

namespace korvessa::dicomreader {

enum class Structure {
    Sound,   // every element lies inside the file
    Cut,     // something runs past the end of the file
    Unknown, // a structure the walk does not follow (deflated, odd encodings): left to GDCM
};

Structure fileStructure(const std::string& path);

} // namespace korvessa::dicomreader
