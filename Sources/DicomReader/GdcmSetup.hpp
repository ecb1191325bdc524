#pragma once
// GDCM writes warnings and errors to the standard streams by default; the reader reports
// failures only through its results, so that output is switched off once per process.

namespace korvessa::dicomreader {

void quietGdcm();

} // namespace korvessa::dicomreader
