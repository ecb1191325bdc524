/*
 * Turns face boxes and landmarks into one small picture whose channels say where skin, teeth and
 * eyes are. Each region is painted in white on its own grey canvas, scaled from picture to mask
 * pixels, then softened with box blurs and interleaved into the result. Faces without landmarks
 * still get a skin ellipse but add nothing to teeth or eyes. The result carries the picture size
 * and version it was made from, so that a holder can tell whether it still fits.
 */
#include "KorvessaCore/Looks/FaceMasks.hpp"

#include "KorvessaCore/Looks/LookKernels.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace korvessa::FaceMasks {
namespace {

long nearest(double v) { return std::lround(v); }

// Both ends are included. Without the 68 points the result is empty, which shrunk and polygon pass
// on and fill ignores.
std::vector<PointF> region(const FaceLandmarks& face, int first, int last) {
    if (face.points.size() != 68) return {};
    return {face.points.begin() + first, face.points.begin() + last + 1};
}

QPolygonF polygon(const std::vector<PointF>& points, double scale) {
    QPolygonF poly;
    for (const PointF& p : points) poly << QPointF(p.x * scale, p.y * scale);
    return poly;
}

// A grey plane over its own bytes, black to start.
struct Canvas {
    // The image paints straight into plane.bytes without owning them, so the vector must not be
    // resized while the image is in use. The row length is given as w because QImage would
    // otherwise expect rows padded to four bytes.
    LookKernels::Plane plane;
    QImage image;
    Canvas(int w, int h) {
        plane.width = w;
        plane.height = h;
        plane.bytes.assign(static_cast<std::size_t>(w) * h, 0);
        image = QImage(plane.bytes.data(), w, h, w, QImage::Format_Grayscale8);
    }
};

void fill(QPainter& painter, const QPolygonF& poly, const QColor& colour, double strokeWidth) {
    if (poly.size() < 3) return;
    QPainterPath path;
    path.addPolygon(poly);
    path.closeSubpath();
    // Landmark outlines can cross themselves; the winding rule fills the crossed parts, where the
    // odd-even default could leave holes.
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, colour);
    // The stroke widens the shape by half its width on each side.
    if (strokeWidth > 0.5) {
        painter.setPen(QPen(colour, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        // Without this reset the next face's ellipse would be outlined with the pen of the last
        // cut.
        painter.setPen(Qt::NoPen);
    }
}

} // namespace

// 1920 x 1080 gives a scale of 0.25 and a mask of 480 x 270. Smaller pictures are not enlarged,
// and 4800 x 40 gives 480 x 8, as the height of 4 is raised to the minimum. The width must be
// above zero.
std::array<int, 2> maskSize(int width, int height) {
    const double s = std::min(480.0 / width, 1.0);
    return {static_cast<int>(std::max(8L, nearest(width * s))), static_cast<int>(std::max(8L, nearest(height * s)))};
}

std::vector<PointF> shrunk(const std::vector<PointF>& points, double x, double y) {
    // Leaves before the division by the number of points.
    if (points.empty()) return {};
    PointF c;
    for (const PointF& p : points) {
        c.x += p.x;
        c.y += p.y;
    }
    c.x /= points.size();
    c.y /= points.size();
    std::vector<PointF> out;
    out.reserve(points.size());
    for (const PointF& p : points) out.push_back({c.x + x * (p.x - c.x), c.y + y * (p.y - c.y)});
    return out;
}

std::shared_ptr<const FaceMaskData> draw(std::vector<FaceLandmarks> faces, int width, int height, std::int64_t version) {
    if (faces.empty() || width <= 16 || height <= 16) return nullptr;
    const double s = std::min(480.0 / width, 1.0);
    const auto [mw, mh] = maskSize(width, height);
    // Largest box first, so that the cut to four keeps the biggest faces; equal sizes keep their
    // order.
    std::stable_sort(faces.begin(), faces.end(), [](const FaceLandmarks& a, const FaceLandmarks& b) {
        return a.width * a.height > b.width * b.height;
    });
    if (faces.size() > 4) faces.resize(4);
    // The widest kept face, in mask pixels, sets the blur for all of them.
    double faceWidth = 0;
    for (const auto& face : faces) faceWidth = std::max(faceWidth, face.width);
    faceWidth *= mw;

    Canvas skin(mw, mh), teeth(mw, mh), eyes(mw, mh);
    {
        QPainter painter(&skin.image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (const auto& face : faces) {
            const double bw = face.width * mw, bh = face.height * mh;
            const double midX = (face.x + face.width / 2) * mw, midY = (face.y + face.height / 2) * mh;
            // Top-left origin: the ellipse reaches 0.72 bh above the centre and 0.52 bh below.
            painter.setBrush(Qt::white);
            // A box 100 x 100 gives an ellipse 110 wide and 124 high that starts 22 above the box,
            // taking in the forehead.
            painter.drawEllipse(QRectF(midX - 0.55 * bw, midY - 0.72 * bh, 1.1 * bw, 1.24 * bh));
            // Eyes, brows and outer lips are painted black over the ellipse, with a stroke in
            // proportion to the face, so skin smoothing leaves them out.
            const std::pair<std::array<int, 2>, double> cuts[] = {
                {{42, 47}, 0.05}, {{36, 41}, 0.05}, {{22, 26}, 0.04}, {{17, 21}, 0.04}, {{48, 59}, 0.03}};
            for (const auto& [range, factor] : cuts)
                fill(painter, polygon(region(face, range[0], range[1]), s), Qt::black, factor * bw);
        }
    }
    {
        QPainter painter(&teeth.image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Pulled in towards the centre, more in height than in width, which keeps the white off
        // the lip edge.
        for (const auto& face : faces) fill(painter, polygon(shrunk(region(face, 60, 67), 0.9, 0.8), s), Qt::white, 0);
    }
    {
        QPainter painter(&eyes.image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (const auto& face : faces) {
            fill(painter, polygon(shrunk(region(face, 42, 47), 1.15, 1.15), s), Qt::white, 0);
            fill(painter, polygon(shrunk(region(face, 36, 41), 1.15, 1.15), s), Qt::white, 0);
        }
    }
    // The painters have ended with their blocks, so the planes can be read. A face 120 mask pixels
    // wide gives 8, made odd as a box side of 9.
    const long r1 = nearest(faceWidth * 0.04 * 1.7);
    if (r1 >= 2)
        for (int pass = 0; pass < 2; ++pass) LookKernels::boxBlur(skin.plane, static_cast<int>(r1 | 1));
    // The finer masks get a smaller blur: the same face gives 2 and a side of 3, and under about
    // 74 pixels of width there is none.
    const long r2 = nearest(faceWidth * 0.012 * 1.7);
    if (r2 >= 2)
        for (int pass = 0; pass < 2; ++pass) {
            LookKernels::boxBlur(teeth.plane, static_cast<int>(r2 | 1));
            LookKernels::boxBlur(eyes.plane, static_cast<int>(r2 | 1));
        }

    auto masks = std::make_shared<FaceMaskData>();
    masks->width = mw;
    masks->height = mh;
    // Sets the fourth byte of each pixel; the loop overwrites the other three.
    masks->bytes.assign(static_cast<std::size_t>(mw) * mh * 4, 255);
    for (std::size_t i = 0; i < static_cast<std::size_t>(mw) * mh; ++i) {
        masks->bytes[4 * i + 0] = skin.plane.bytes[i];
        masks->bytes[4 * i + 1] = teeth.plane.bytes[i];
        masks->bytes[4 * i + 2] = eyes.plane.bytes[i];
    }
    masks->pictureWidth = width;
    masks->pictureHeight = height;
    masks->version = version;
    return masks;
}

} // namespace korvessa::FaceMasks
