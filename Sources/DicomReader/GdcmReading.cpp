#include "DicomReader/GdcmReading.hpp"

#include "DicomReader/WireFormat.hpp"
#include "DicomReader/WorkerLaunch.hpp"
#include "DicomReader/WorkerProtocol.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace korvessa::dicomreader {

namespace {

using namespace std::chrono_literals;

// Every call runs in a fresh child of the worker program, which has a single thread and
// shares no lock with this process, so a call can no longer stall on state it inherited: it
// takes as long as its work needs. The limits therefore follow the amount of work instead of a
// flat wait of minutes, and a file that sends GDCM into a loop fails within seconds; the old
// flat limits remain the ceilings. The rates are a few times below the slowest codec seen on a
// busy machine (RLE, about 6 MiB of decoded pixels a second).
constexpr auto kScanBase = 20s;
constexpr auto kCallBase = 10s;
constexpr uint64_t kReadRate = 2 << 20;   // bytes of file a second
constexpr uint64_t kDecodeRate = 2 << 20; // bytes of decoded pixels a second
constexpr auto kDecodeCeiling = 5min;
constexpr auto kHeaderCeiling = 2min;

std::chrono::milliseconds limitFor(const std::string& path, uint64_t decodedBytes, std::chrono::milliseconds ceiling)
{
    struct stat st {};
    const uint64_t fileBytes = ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    const double seconds = double(fileBytes) / kReadRate + double(decodedBytes) / kDecodeRate;
    const auto work = std::chrono::milliseconds(int64_t(std::min(seconds * 1000, double(ceiling.count()))));
    return std::min(ceiling, kCallBase + work);
}

} // namespace

ScanOutcome scanHeaderValues(const std::vector<std::string>& paths)
{
    ScanOutcome outcome;
    WireWriter request;
    request.number<uint64_t>(paths.size());
    for (const auto& path : paths)
        request.text(path);
    // Slow disks and GDCM's long searches through garbage files are allowed for; only a scan
    // that stops making progress altogether is cut off.
    const auto timeout = kScanBase + std::chrono::seconds(1) * paths.size();
    const auto run = runWorker(worker::kTaskScan, request.bytes(), timeout);
    if (run.outcome != WorkerRun::Outcome::Done) {
        outcome.kind = run.outcome == WorkerRun::Outcome::Unavailable ? ScanOutcome::Kind::Unavailable
                                                                      : ScanOutcome::Kind::Crashed;
        return outcome;
    }
    WireReader in(run.description);
    if (in.number<uint8_t>() != 1)
        return outcome;
    if (in.number<uint64_t>() != paths.size()) {
        outcome.kind = ScanOutcome::Kind::Crashed;
        return outcome;
    }
    std::vector<std::optional<ScanValues>> values(paths.size());
    for (auto& entry : values) {
        if (in.number<uint8_t>() == 0)
            continue;
        ScanValues v;
        for (auto& text : v)
            text = in.text();
        entry = std::move(v);
    }
    if (!in.ok())
        return outcome;
    outcome.kind = ScanOutcome::Kind::Read;
    outcome.values = std::move(values);
    return outcome;
}

std::optional<RawPicture> parseRawPicture(std::string_view description, PixelBlock payload)
{
    RawPicture p;
    WireReader in(description);
    const auto status = in.number<uint8_t>();
    p.dimensions = in.number<uint32_t>();
    p.columns = in.number<uint32_t>();
    p.rows = in.number<uint32_t>();
    p.frames = in.number<uint32_t>();
    p.samples = in.number<uint16_t>();
    p.bitsAllocated = in.number<uint16_t>();
    p.bitsStored = in.number<uint16_t>();
    p.highBit = in.number<uint16_t>();
    p.pixelRepresentation = in.number<uint16_t>();
    p.monochrome1 = in.number<uint8_t>() != 0;
    p.ybrFull422 = in.number<uint8_t>() != 0;
    p.slope = in.number<double>();
    p.intercept = in.number<double>();
    p.bufferLength = in.number<uint64_t>();
    p.available = in.number<uint64_t>();
    p.decoded = in.number<uint8_t>() != 0;
    const auto count = in.number<uint64_t>();
    for (uint64_t i = 0; i < count && in.ok(); ++i) {
        std::string key = in.text();
        RawElement element;
        element.vr = in.text();
        element.bytes = in.text();
        p.elements[std::move(key)] = std::move(element);
    }
    if (!in.ok() || status > uint8_t(RawPicture::Status::Threw)) // NoWorker is never sent
        return std::nullopt;
    p.status = RawPicture::Status(status);
    if (p.decoded) {
        if (payload.size() != p.bufferLength)
            return std::nullopt;
        p.pixels = std::move(payload);
    }
    return p;
}

RawPicture readRawPicture(const std::string& path, uint64_t expectedBytes)
{
    WireWriter request;
    request.text(path);
    auto run = runWorker(worker::kTaskPicture, request.bytes(), limitFor(path, expectedBytes, kDecodeCeiling));
    if (run.outcome == WorkerRun::Outcome::Unavailable) {
        RawPicture picture;
        picture.status = RawPicture::Status::NoWorker;
        picture.problem = std::move(run.problem);
        return picture;
    }
    if (run.outcome != WorkerRun::Outcome::Done)
        return RawPicture{};
    auto picture = parseRawPicture(run.description, std::move(run.payload));
    return picture ? std::move(*picture) : RawPicture{};
}

std::optional<std::string> printHeader(const std::string& path)
{
    WireWriter request;
    request.text(path);
    auto run = runWorker(worker::kTaskHeader, request.bytes(), limitFor(path, 0, kHeaderCeiling));
    if (run.outcome != WorkerRun::Outcome::Done)
        return std::nullopt;
    return std::move(run.description);
}

} // namespace korvessa::dicomreader
