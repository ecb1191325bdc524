#pragma once
// The GDCM work the worker program does for the reader, one task per request.

#include "DicomReader/GdcmReading.hpp"

#include <string>
#include <string_view>

namespace korvessa::dicomreader {

class WorkerSink;

// Runs the named task on its request; false when the task is unknown, the request malformed
// or the work failed (the sink is then left unfinished).
bool runWorkerTask(std::string_view task, std::string_view request, WorkerSink& sink);

// The picture facts as the worker describes them (parseRawPicture reads them back).
std::string describePicture(const PictureFacts& picture);

} // namespace korvessa::dicomreader
