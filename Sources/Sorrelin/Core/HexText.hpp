#pragma once
// Reading colour texts: the ends trimmed of anything but letters and digits, then the leading
// hexadecimal digits as a number (0 when there are none).

#include <QStringView>

#include <cstdint>

namespace sorrelin {

inline QStringView trimNonAlphanumerics(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && !text[start].isLetterOrNumber()) ++start;
    while (end > start && !text[end - 1].isLetterOrNumber()) --end;
    return text.mid(start, end - start);
}

inline std::uint64_t leadingHexValue(QStringView text) {
    std::uint64_t value = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const int digit = (u >= u'0' && u <= u'9')   ? u - u'0'
                          : (u >= u'a' && u <= u'f') ? u - u'a' + 10
                          : (u >= u'A' && u <= u'F') ? u - u'A' + 10
                                                     : -1;
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

} // namespace sorrelin
