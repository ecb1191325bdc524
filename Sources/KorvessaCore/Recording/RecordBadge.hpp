#pragma once
// The recording state shown over the operator's preview and by the status dot, with the two
// badge pictures the compositor draws (never into recordings or streams).

#include <QImage>

#include <cstdint>

class QColor;

namespace korvessa {

class RecordBadge {
public:
    enum Value : std::uint8_t { none, recording, paused };

    constexpr RecordBadge(Value value = none) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // 64 x 64 premultiplied BGRA pictures, built once and then read from any thread.
    static const QImage& recordingImage();
    static const QImage& pausedImage();
    // A translucent black 60 x 60 shape with a 46 x 46 shape of `color` inside it: circles, or
    // rounded squares. A null picture when it cannot be made.
    static QImage make(const QColor& color, bool round);

private:
    Value value_;
};

} // namespace korvessa
