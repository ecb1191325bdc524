/*
 * Tells from the name alone whether a file is one of the desk's picture types: its last extension,
 * lower-cased and without the dot, must equal a listed one.
 */
#include "Korvessa/SceneEditor/GraphicsDesk.hpp"

#include <algorithm>
#include <cctype>

namespace korvessa {

bool GraphicsDesk::isPicture(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : {"png", "jpg", "jpeg", "heic", "tif", "tiff", "gif", "webp", "mov", "mp4", "m4v"})
        if (ext == known) return true;
    return false;
}

} // namespace korvessa
