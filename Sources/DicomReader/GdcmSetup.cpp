#include "DicomReader/GdcmSetup.hpp"

#include <gdcmTrace.h>

namespace korvessa::dicomreader {

void quietGdcm()
{
    static const bool done = [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
        return true;
    }();
    (void)done;
}

} // namespace korvessa::dicomreader
