#pragma once
// Shared by the muxing code of this folder only: FFmpeg output written to a file descriptor
// the caller opened itself (so the file was created with the rights and checks it wanted).

extern "C" {
#include <libavformat/avio.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvessa::ffmpeg {

// Writes all of `data`; the error number of a failed write goes to `lastErrno`.
inline int writeAll(int fd, const std::uint8_t* data, int size, int* lastErrno) {
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lastErrno) *lastErrno = errno;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

inline std::int64_t seek(int fd, std::int64_t offset, int whence) {
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

} // namespace korvessa::ffmpeg
