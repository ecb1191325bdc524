#pragma once
// Walks a DICOM file's element structure without interpreting values, to tell a file cut
// short (an element, item or fragment runs past the end of the file) from a whole one, and one
// whose sequences nest deeper than any picture needs. GDCM reads a cut file's pixel data as far
// as it goes and fills the rest with zeros, and follows nesting until its stack runs out; the
// reader reports such files as unreadable instead of showing the made-up part or losing its
// worker.

#include <string>

namespace korvessa::dicomreader {

enum class Structure {
    Sound,   // every element lies inside the file
    Cut,     // something runs past the end of the file
    Unknown, // a structure the walk does not follow (deflated, odd encodings): left to GDCM
    Nested,  // sequences inside sequences deeper than kMaxSequenceDepth: never handed to GDCM
};

// Sequences inside one another that a file may hold (a picture's header needs a handful).
inline constexpr int kMaxSequenceDepth = 32;

Structure fileStructure(const std::string& path);

} // namespace korvessa::dicomreader
