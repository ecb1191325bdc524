// libFuzzer entry for the reader's own code. GDCM itself runs in the worker program for the
// reader; here the input drives, without a worker, what the reader does with files and with
// what GDCM hands back:
//   mode 0: the rest is a file for the structure walk
//   mode 1: a picture as GDCM could describe it, decoded and windowed
//   mode 2: scanner values of a few files, grouped and ordered into a study
//   mode 3: the rest is a worker's description, read back

#include "DicomReader/FileStructure.hpp"
#include "DicomReader/FrameDecoder.hpp"
#include "DicomReader/GdcmReading.hpp"
#include "DicomReader/SeriesReader.hpp"
#include "DicomReader/StudyScan.hpp"
#include "DicomReader/kvdicom.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using namespace korvessa::dicomreader;

namespace {

void walkFile(const uint8_t* data, std::size_t size)
{
    // A memory file seen through /proc keeps the run off the disk.
    const int fd = memfd_create("kvdicom-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    (void)fileStructure("/proc/self/fd/" + std::to_string(fd));
    close(fd);
}

const char* const kElementKeys[] = {
    "00180050", "00180088", "00280030", "00181164", "00281050", "00281051", "00180040", "00181063", "00082144",
    "52009229/00289110/00280030", "52009229/00289110/00180050", "52009229/00289110/00180088",
    "00186011/00186024", "00186011/00186026", "00186011/0018602C", "00186011/0018602E",
};
const char* const kVrs[] = {"", "DS", "IS", "US", "FD", "UN", "LO", "OB"};

void decodeDescribedPicture(FuzzedDataProvider& in)
{
    RawPicture p;
    p.status = RawPicture::Status(in.ConsumeIntegralInRange<uint8_t>(0, 2));
    // Mostly small pictures, sometimes absurd headers.
    const bool absurd = in.ConsumeBool();
    p.dimensions = in.ConsumeIntegralInRange<uint32_t>(0, 4);
    p.columns = absurd ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, 40);
    p.rows = absurd ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, 40);
    p.frames = absurd ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, 4);
    p.samples = in.ConsumeIntegralInRange<uint16_t>(0, 5);
    p.bitsAllocated = in.ConsumeIntegralInRange<uint16_t>(0, 33);
    p.bitsStored = in.ConsumeIntegralInRange<uint16_t>(0, 33);
    p.highBit = in.ConsumeIntegralInRange<uint16_t>(0, 33);
    p.pixelRepresentation = in.ConsumeIntegralInRange<uint16_t>(0, 1);
    p.monochrome1 = in.ConsumeBool();
    p.ybrFull422 = in.ConsumeBool();
    p.slope = in.ConsumeFloatingPoint<double>();
    p.intercept = in.ConsumeFloatingPoint<double>();
    const int elements = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < elements; ++i) {
        RawElement e;
        e.vr = in.PickValueInArray(kVrs);
        e.bytes = in.ConsumeRandomLengthString(24);
        p.elements[in.PickValueInArray(kElementKeys)] = e;
    }
    const std::size_t payload = in.ConsumeIntegralInRange<std::size_t>(0, 64 * 1024);
    const std::string bytes = in.ConsumeBytesAsString(payload);
    p.bufferLength = in.ConsumeBool() ? bytes.size() : in.ConsumeIntegral<uint32_t>();
    p.available = in.ConsumeBool() ? p.bufferLength : in.ConsumeIntegral<uint32_t>();
    p.decoded = in.ConsumeBool();
    if (p.decoded) {
        p.pixels = PixelBlock(bytes.size());
        std::memcpy(p.pixels.data(), bytes.data(), bytes.size());
    }
    std::shared_ptr<Decoded> d;
    try {
        d = decodePicture(p);
    } catch (...) {
        return;
    }
    if (!d->error.empty() || d->colour != 0)
        return;
    // The decoded buffer must hold every frame it claims.
    if (d->pixels.size() < uint64_t(d->frameBytes) * uint64_t(d->frames))
        __builtin_trap();
    kvdicom_series_info info{};
    copyPictureFacts(*d, info);
    computeAutoWindow(info, reinterpret_cast<const uint16_t*>(d->pixels.data()));
}

void orderScannedFiles(FuzzedDataProvider& in)
{
    const int files = in.ConsumeIntegralInRange<int>(1, 6);
    std::vector<std::string> paths;
    std::vector<std::optional<ScanValues>> values;
    for (int i = 0; i < files; ++i) {
        paths.push_back(in.PickValueInArray({"/a/IM1", "/a/IM2", "/b/x.dcm", "/b/", "", "/c/d/e.1"}) + std::to_string(i));
        if (in.ConsumeBool()) {
            values.emplace_back();
            continue;
        }
        ScanValues v;
        for (auto& text : v)
            text = in.ConsumeRandomLengthString(40);
        values.emplace_back(std::move(v));
    }
    auto study = buildStudy(paths, values);
    if (!study)
        return;
    for (int32_t i = 0; i < kvdicom_study_series_count(study.get()); ++i) {
        kvdicom_series_entry entry;
        kvdicom_study_series(study.get(), i, &entry);
        if (entry.uid[sizeof entry.uid - 1] != '\0' || entry.description[sizeof entry.description - 1] != '\0')
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 4;
    FuzzedDataProvider in(data + 1, size - 1);
    switch (mode) {
    case 0:
        walkFile(data + 1, size - 1);
        break;
    case 1:
        decodeDescribedPicture(in);
        break;
    case 2:
        orderScannedFiles(in);
        break;
    case 3: {
        const std::string description = in.ConsumeRandomLengthString(4096);
        const std::string payload = in.ConsumeRemainingBytesAsString();
        PixelBlock block(payload.size());
        std::memcpy(block.data(), payload.data(), payload.size());
        if (auto picture = parseRawPicture(description, std::move(block))) {
            try {
                (void)decodePicture(*picture);
            } catch (...) {
            }
        }
        break;
    }
    }
    return 0;
}
