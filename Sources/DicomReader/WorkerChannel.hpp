#pragma once
// Byte and descriptor passing shared by the reader and its worker program.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace korvessa::dicomreader {

bool writeAll(int fd, const void* data, std::size_t size);
// Reads `size` bytes from the start of a file, whatever its offset.
bool readAllAt(int fd, char* out, std::size_t size);

// One socket message with descriptors attached; false unless all of it went.
bool sendMessage(int socket, std::string_view data, std::span<const int> fds, int flags);
// One socket message: its length (0 at the end, -1 on error with errno), the descriptors that
// came with it (close-on-exec), and whether any of it was cut off.
ssize_t receiveMessage(int socket, char* buffer, std::size_t size, std::vector<int>& fds, int flags, bool& cut);

} // namespace korvessa::dicomreader
