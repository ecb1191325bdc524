// korvessa-dicom-worker: does the DICOM reader's GDCM work, each request in a fresh child, and
// ends when the reader closes its control socket.

#include "DicomReader/GdcmSetup.hpp"
#include "DicomReader/WorkerSink.hpp"
#include "DicomReader/WorkerTasks.hpp"

int main(int argc, char**)
{
    using namespace korvessa::dicomreader;
    if (argc != 1)
        return 2;
    quietGdcm();
    return serveWorkerRequests(runWorkerTask);
}
