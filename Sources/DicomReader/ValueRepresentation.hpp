#pragma once
// The two-letter value representations of explicit-VR element headers: which are known, and
// how each one's length is coded, as the worker's parser reads them.

#include <cstdint>

namespace korvessa::dicomreader {

struct ValueRepresentation {
    bool known = false;
    bool longLength = false;  // a reserved word and a 32-bit length follow the two letters
    bool sequence = false;    // SQ
    bool unknown = false;     // UN
    bool otherBytes = false;  // OB or OW, the forms pixel data takes

    static constexpr ValueRepresentation of(std::uint8_t first, std::uint8_t second)
    {
        // Each known one with its long-length mark, in the standard's order.
        constexpr struct {
            char text[3];
            bool longLength;
        } kAll[] = {
            {"AE", false}, {"AS", false}, {"AT", false}, {"CS", false}, {"DA", false}, {"DS", false}, {"DT", false},
            {"FD", false}, {"FL", false}, {"IS", false}, {"LO", false}, {"LT", false}, {"OB", true},  {"OD", true},
            {"OF", true},  {"OL", true},  {"OV", true},  {"OW", true},  {"PN", false}, {"SH", false}, {"SL", false},
            {"SQ", true},  {"SS", false}, {"ST", false}, {"SV", true},  {"TM", false}, {"UC", true},  {"UI", false},
            {"UL", false}, {"UN", true},  {"UR", true},  {"US", false}, {"UT", true},  {"UV", true},
        };
        for (const auto& vr : kAll) {
            if (std::uint8_t(vr.text[0]) != first || std::uint8_t(vr.text[1]) != second)
                continue;
            ValueRepresentation found;
            found.known = true;
            found.longLength = vr.longLength;
            found.sequence = first == 'S' && second == 'Q';
            found.unknown = first == 'U' && second == 'N';
            found.otherBytes = first == 'O' && (second == 'B' || second == 'W');
            return found;
        }
        return {};
    }
};

} // namespace korvessa::dicomreader
