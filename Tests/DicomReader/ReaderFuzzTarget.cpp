// libFuzzer entry: hands each input to the reader as a file and walks every entry point.

#include "DicomReader/kvdicom.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A memory file seen through /proc keeps the run off the disk.
    const int fd = memfd_create("kvdicom-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    (void)kvdicom_looks_like_dicom(path.c_str());
    if (kvdicom_study* study = kvdicom_scan(path.c_str())) {
        const int32_t count = kvdicom_study_series_count(study);
        for (int32_t i = 0; i < count; ++i) {
            kvdicom_series_entry entry;
            kvdicom_study_series(study, i, &entry);
            char error[256];
            kvdicom_series* series = kvdicom_open(study, i, error, sizeof error);
            if (!series)
                continue;
            kvdicom_series_info info;
            kvdicom_info_get(series, &info);
            const std::size_t frameBytes = std::size_t(info.columns) * std::size_t(info.rows) * (info.colour ? 4 : 2);
            if (frameBytes <= (std::size_t(64) << 20)) {
                std::vector<uint8_t> frame(frameBytes);
                for (int32_t f = 0; f < info.frames && f < 4; ++f) {
                    (void)kvdicom_read_frame(series, f, frame.data(), frame.size());
                    double location;
                    (void)kvdicom_frame_location(series, f, &location);
                }
            }
            std::vector<char> text(4096);
            (void)kvdicom_dump(series, 0, text.data(), text.size());
            kvdicom_close(series);
        }
        kvdicom_study_free(study);
    }
    close(fd);
    return 0;
}
