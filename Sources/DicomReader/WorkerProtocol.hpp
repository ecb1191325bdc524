#pragma once
// What the reader and its worker program agree on.
//
// The reader starts korvessa-dicom-worker once (posix_spawn, never a fork of its own busy
// process) with a control socket on descriptor 3. The worker loads GDCM, answers with the
// hello, and then stays single-threaded: for each request it forks a fresh child that does
// the work and ends. Forking a process that has one thread is safe, and the child starts from
// GDCM already loaded, which a new program per call would pay for again each time.
//
// A request is one control-socket message: the task's name, with four descriptors attached:
// the reply socket, the request (a memory file), and the memory files for the description
// and the payload. The worker answers on the reply socket with the child's process
// descriptor, when it has one; the child keeps the reply socket open until it ends, so the
// reader sees its end there.
//
// The description ends in a trailer that the child writes only after its task succeeded, so
// the reader trusts a result without any exit status.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvessa::dicomreader::worker {

inline constexpr std::string_view kProgramName = "korvessa-dicom-worker";

inline constexpr int kControlFd = 3;
inline constexpr std::size_t kRequestDescriptors = 4; // reply, request, description, payload
inline constexpr std::size_t kMaxTaskName = 64;

// The magics carry the protocol's version.
inline constexpr std::string_view kHello = "KVDWRK02";

// Request: a count of paths, then each path (WireWriter numbers and texts).
inline constexpr std::string_view kTaskScan = "scan";
// Request: one path. Description: the picture's facts; payload: the decoded buffer.
inline constexpr std::string_view kTaskPicture = "picture";
// Request: one path. Description: the header listing.
inline constexpr std::string_view kTaskHeader = "header";

// The last bytes of a finished description.
struct Trailer {
    char magic[8];
    uint64_t descriptionSize; // bytes before the trailer
    uint64_t payloadSize;
};
inline constexpr char kTrailerMagic[8] = {'K', 'V', 'D', 'W', 'E', 'N', 'D', '2'};

} // namespace korvessa::dicomreader::worker
