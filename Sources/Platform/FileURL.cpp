#include "Platform/FileURL.hpp"

#include <string_view>

namespace korvessa::FileURL {

std::string encode(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view kept = "-._~!$&'()*+,;=:@/";
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    std::string out = "file://";
    out.reserve(out.size() + absolute.size());
    for (const unsigned char c : absolute) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          kept.find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace korvessa::FileURL
