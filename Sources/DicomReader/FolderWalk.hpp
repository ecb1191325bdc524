#pragma once
// Lists the regular files below a folder, depth first, names in byte order within each
// folder. Symbolic links are followed, but a folder already visited is never entered again,
// so link cycles neither hang the walk nor list a file many times.

#include <string>
#include <vector>

namespace korvessa::dicomreader {

// Throws std::filesystem::filesystem_error when the top folder cannot be read; subfolders
// that cannot be read are left out.
std::vector<std::string> listFilesBelow(const std::string& folder);

} // namespace korvessa::dicomreader
