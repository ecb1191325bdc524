#include "Korvessa/StudioKit/OutputUtilities.hpp"

#include "Platform/UserDefaults.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <qrencode.h>

#include <charconv>
#include <memory>
#include <vector>

namespace korvessa::OutputUtilities {

namespace {

std::optional<int> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::pair<int, int> preferredOutput(UserDefaults& defaults, const std::function<std::pair<int, int>()>& savedSize) {
    if (auto text = defaults.string(preferredKey)) {
        std::vector<std::string_view> parts;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const auto x = rest.find('x');
            const std::string_view part = rest.substr(0, x);
            if (!part.empty()) parts.push_back(part);
            if (x == std::string_view::npos) break;
            rest.remove_prefix(x + 1);
        }
        if (parts.size() == 2) {
            const auto width = decimal(parts[0]), height = decimal(parts[1]);
            // A stored size is outside input: one beyond the largest program picture (3840 by
            // 2160) would have the compositor allocate without bound.
            if (width && height && *width >= 320 && *height >= 240 && *width <= 3840 && *height <= 2160)
                return {*width, *height};
        }
    }
    const auto size = savedSize();
    defaults.set(preferredKey, std::to_string(size.first) + "x" + std::to_string(size.second));
    return size;
}

std::uint32_t displayID(const QScreen* screen) {
    const auto screens = QGuiApplication::screens();
    const auto index = screens.indexOf(const_cast<QScreen*>(screen));
    return index < 0 ? 0 : static_cast<std::uint32_t>(index + 1);
}

QScreen* screen(std::uint32_t id) {
    for (QScreen* s : QGuiApplication::screens())
        if (displayID(s) == id) return s;
    return nullptr;
}

std::optional<QImage> bitmap(const QImage& picture) {
    if (picture.width() <= 2 || picture.height() <= 2) return std::nullopt;
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<QImage> qrImage(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    constexpr int scale = 12, margin = 48;
    const int side = code->width * scale + 2 * margin;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect(margin + x * scale, margin + y * scale, scale, scale, Qt::black);
    painter.end();
    return image;
}

std::optional<QPointF> pageUnit(QPointF point, const QRectF& bounds, bool flipped) {
    if (bounds.width() <= 2 || bounds.height() <= 2) return std::nullopt;
    if (point.x() < bounds.left() || point.x() > bounds.right() || point.y() < bounds.top() || point.y() > bounds.bottom())
        return std::nullopt;
    const double x = (point.x() - bounds.left()) / bounds.width();
    const double v = (point.y() - bounds.top()) / bounds.height();
    return flipped ? QPointF(x, 1 - v) : QPointF(x, v);
}

} // namespace korvessa::OutputUtilities
