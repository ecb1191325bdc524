#pragma once
// File addresses of local paths ("file:///a%20b/c.png"): the one encoder every part of the
// studio uses when it hands a path to a peer that expects a URL (file managers over D-Bus, edit
// lists for other editors, drag and copy to other applications).

#include <filesystem>
#include <string>

namespace korvessa::FileURL {

// "file://" and the absolute, normalised path with every byte outside RFC 3986's path
// characters (unreserved, sub-delims, ":", "@" and "/") percent-encoded in upper-case hex.
// A relative path is taken against the working folder.
std::string encode(const std::filesystem::path& path);


} // namespace korvessa::FileURL
