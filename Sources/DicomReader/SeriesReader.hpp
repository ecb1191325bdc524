#pragma once
// An opened series: its files with the frame range each covers, the fixed series facts, and a
// per-series cache of decoded files (least recently used out) guarded by the series' lock.

#include "DicomReader/FrameDecoder.hpp"
#include "DicomReader/StudyScan.hpp"
#include "DicomReader/kvdicom.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::dicomreader {

inline constexpr uint64_t kCacheBudgetBytes = 805306368; // 768 MiB of decoded pixels per series

} // namespace korvessa::dicomreader

struct kvdicom_series {
    struct Part {
        std::string path;
        int32_t frames = 1;
        int64_t first = 0; // 64 bits: headers may claim frame counts whose sum overflows 32
        double location = 0;
        bool hasLocation = false;
        uint64_t expectedBytes = 0; // decoded size its header promised at the scan, at most
    };

    std::vector<Part> parts;
    kvdicom_series_info info{};
    std::mutex lock;
    std::list<std::pair<std::size_t, std::shared_ptr<korvessa::dicomreader::Decoded>>> cache;
    uint64_t cachedBytes = 0;
    uint64_t cacheBudget = korvessa::dicomreader::kCacheBudgetBytes;
    uint64_t decodes = 0; // files decoded so far, for tests of the cache

    // The part holding the frame, or parts.size() when none does. Needs no lock.
    std::size_t partFor(int32_t frame) const;
    // Decodes through the cache; the caller holds the lock (or owns the series alone).
    std::shared_ptr<korvessa::dicomreader::Decoded> load(std::size_t part);
    // The decoded file holding the frame and the frame's byte offset in it, or null when the
    // file fails to decode, differs from the series' picture or holds too few frames.
    // `knownFirst` stands in for part 0 when given.
    std::shared_ptr<korvessa::dicomreader::Decoded> frameSource(
        int32_t frame, uint64_t& offset, const std::shared_ptr<korvessa::dicomreader::Decoded>& knownFirst = nullptr);
    // Copies one frame; 0 on any failure. Takes the lock.
    std::size_t readFrame(int32_t frame, void* destination, std::size_t capacity);
};

namespace korvessa::dicomreader {

// The facts of a decoded first file as the series info carries them (the window from the
// histogram and the frame count are set apart).
void copyPictureFacts(const Decoded& decoded, kvdicom_series_info& info);

// Window from the histogram of one grey frame (columns x rows words), cutting 0.5 % of the
// pixels at each end; sets auto_center, auto_width, min_value and max_value.
void computeAutoWindow(kvdicom_series_info& info, const uint16_t* words);

// Opens a series of a study; null with the message in `error` on failure. Throws nothing.
std::unique_ptr<kvdicom_series> openSeries(const kvdicom_study* study, int32_t index, std::string& error,
                                           uint64_t cacheBudget = kCacheBudgetBytes);

} // namespace korvessa::dicomreader
