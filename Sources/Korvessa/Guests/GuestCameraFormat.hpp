#pragma once
// A camera format a guest's app announces ("1920x1080@30,1280x720@60"), and the frame rates
// the guest tile offers for it.

#include <string>
#include <vector>

namespace korvessa {

struct GuestCameraFormat {
    int width = 0;   // above 0
    int height = 0;  // above 0
    int fps = 0;
    bool operator==(const GuestCameraFormat&) const = default;

    // The well-formed items in text order, duplicates kept; malformed items are skipped.
    static std::vector<GuestCameraFormat> parse(const std::string& text);
    // 24, 30, 60 and 120 as far as the format's rate reaches, and the rate itself; ascending.
    std::vector<int> frameRates() const;
};

} // namespace korvessa
