/*
 * Turns the operator's pointer choice into pixels and keeps that choice in the user defaults.
 * `current` loads the look once and holds it in memory; `setCurrent` replaces it, writes it out
 * and posts the change. `draw` paints a custom picture when its record and file can be read, and
 * the built-in shape otherwise. Custom pictures live as files in a folder with a record list
 * beside them in the defaults; `image` fits them into square tiles kept in a cache under a mutex,
 * while the look itself has no lock and stays on the main thread.
 */
#include "Korvessa/Web/PointerLooks.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace korvessa {
namespace {

struct Components {
    double r, g, b;
};
// Indexed by the numeric value of `PointerPalette`, so the rows must stay in the enumerators'
// order.
constexpr Components kPalette[] = {
    {1.0, 0.08, 0.05}, {1.0, 0.52, 0.05}, {1.0, 0.88, 0.10}, {0.15, 0.95, 0.30},
    {0.10, 0.85, 1.0}, {0.20, 0.45, 1.0}, {1.0, 0.20, 0.85}, {1.0, 1.0, 1.0},
};

// A radial gradient that ends clear (nothing drawn past its radius).
void radial(QPainter& p, QPointF center, double radius, std::initializer_list<std::pair<double, QColor>> stops) {
    // A radius of zero or less draws nothing. The circle drawn below has the gradient's own
    // radius, so the last stop falls exactly on its edge.
    if (radius <= 0) return;
    QRadialGradient gradient(center, radius);
    for (const auto& [at, colour] : stops) gradient.setColorAt(at, colour);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(center, radius, radius);
}

void dot(QPainter& p, QPointF center, double radius, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(center, radius, radius);
}

// A soft shadow of a path: the path filled into a small picture, blurred by three box passes.
void shadow(QPainter& p, const QPainterPath& path, QPointF offset, double blur, const QColor& colour) {
    // The margin gives the blur room to spread: at blur 4 it is 6 pixels, and three passes of
    // radius 2 reach just 6 pixels outward.
    const int margin = static_cast<int>(std::ceil(blur)) + 2;
    const QRect box = path.boundingRect().translated(offset).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    // An empty box or one over 4096 pixels a side gets no shadow, which bounds the memory and time
    // spent here.
    if (box.isEmpty() || box.width() > 4096 || box.height() > 4096) return;
    QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        // Maps painter coordinates into the layer: the box already includes the offset, so the
        // path is shifted by it and then by the box's corner.
        lp.translate(-box.topLeft() + offset);
        lp.fillPath(path, colour);
    }
    const int radius = std::max(1, static_cast<int>(std::lround(blur / 2)));
    const int w = layer.width(), h = layer.height();
    // Holds an untouched copy of the row or column being blurred, because the pass writes its
    // results back in place. Sized for the longer side, it serves both directions.
    std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int count = horizontal ? h : w, length = horizontal ? w : h;
        for (int i = 0; i < count; ++i) {
            auto at = [&](int j) -> std::uint32_t& {
                return horizontal ? reinterpret_cast<std::uint32_t*>(layer.scanLine(i))[j]
                                  : reinterpret_cast<std::uint32_t*>(layer.scanLine(j))[i];
            };
            for (int j = 0; j < length; ++j) line[static_cast<std::size_t>(j)] = at(j);
            for (int j = 0; j < length; ++j) {
                unsigned sum[4] = {0, 0, 0, 0};
                int n = 0;
                // Near an edge the window is cut short and `n` counts the pixels really summed:
                // with radius 2, pixel 0 averages 3 pixels and pixel 2 averages 5, given a long
                // enough line.
                for (int k = std::max(0, j - radius); k <= std::min(length - 1, j + radius); ++k, ++n)
                    for (int c = 0; c < 4; ++c) sum[c] += (line[static_cast<std::size_t>(k)] >> (8 * c)) & 0xff;
                std::uint32_t out = 0;
                // The four bytes can be averaged independently because the format is
                // premultiplied; with plain alpha, the colour of transparent pixels would bleed
                // into the edge.
                for (int c = 0; c < 4; ++c) out |= (sum[c] / static_cast<unsigned>(n)) << (8 * c);
                at(j) = out;
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(true);
        pass(false);
    }
    p.drawImage(box.topLeft(), layer);
}

// The custom pictures, shared with the compositor's queue.
std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}
// Finished tiles by pointer id. Hold `cacheMutex` around each access; callers get a `QImage` copy,
// which shares its pixels until one side changes them.
std::map<std::string, QImage>& cache() {
    static std::map<std::string, QImage> pictures;
    return pictures;
}

// The look in use, empty until `current` first loads it. It has no lock, unlike the picture cache.
std::optional<PointerLook>& stored() {
    static std::optional<PointerLook> look;
    return look;
}

// Finds the enumerator whose stored name equals the text exactly. The position in `names` is taken
// as the enum value, the same mapping `setCurrent` uses when it writes the name.
template <typename E>
std::optional<E> parseRaw(const std::string& text) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// The extension without its dot, in lower case: "Photo.PNG" gives "png", a name without extension
// gives an empty string. The `unsigned char` parameter matters because `tolower` is undefined for
// negative values.
std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Replaces the whole stored list. The four keys and their types must match what `all` checks, or
// the list reads back as empty.
void store(const std::vector<CustomPointers::Record>& records) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : records) list.push_back({{"id", r.id}, {"name", r.name}, {"file", r.file}, {"tip", r.tip}});
    UserDefaults::standard().set(CustomPointers::listKey, std::move(list));
}

} // namespace

namespace PointerLooks {

// Moves each component toward 1 by the share `mix`: 0.08 at mix 0.85 becomes 0.08 + 0.85 * 0.92 =
// 0.862. Mix 0 keeps the palette colour, mix 1 gives white, and a value outside the palette is
// drawn white.
QColor tint(PointerPalette color, double mix, double alpha) {
    const auto index = static_cast<std::size_t>(color);
    if (index >= std::size(kPalette)) return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha));
    const Components c = kPalette[index];
    auto toward = [mix](double v) { return static_cast<float>(v + mix * (1 - v)); };
    return QColor::fromRgbF(toward(c.r), toward(c.g), toward(c.b), static_cast<float>(alpha));
}

// `center` is the point being shown and `unit` the painter units per design unit, further scaled
// by the look's size. `bounds` matters to the spotlight alone, which darkens that whole area.
void draw(QPainter& p, const PointerLook& look, QPointF center, QRectF bounds, double unit) {
    const double s = unit * look.sizeScale();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (look.custom) {
        const auto record = CustomPointers::record(*look.custom);
        // A record or picture that cannot be read leaves this empty, and drawing goes on with the
        // built-in shape, so a removed custom pointer still shows something.
        const auto picture = record ? CustomPointers::image(record->id) : std::nullopt;
        if (picture) {
            const double side = 56 * s;
            // Screen y points down: a tip picture hangs below and right of the point.
            const QRectF target = record->tip ? QRectF(center.x(), center.y(), side, side)
                                              : QRectF(center.x() - side / 2, center.y() - side / 2, side, side);
            p.drawImage(target, *picture);
            p.restore();
            return;
        }
    }
    const PointerPalette c = look.color;
    switch (look.shape) {
    case PointerShape::laser:
        radial(p, center, 36 * s, {{0, tint(c, 0, 0.42)}, {1, tint(c, 0, 0)}});
        radial(p, center, 13 * s, {{0, tint(c, 0.15, 0.95)}, {1, tint(c, 0, 0)}});
        dot(p, center, 2.1 * s, tint(c, 0.85, 1));
        break;
    case PointerShape::ring:
        dot(p, center, 16 * s, tint(c, 0, 0.14));
        // `dot` left its fill brush and no pen on the painter; without this reset the outline
        // below would fill the disc a second time.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(tint(c, 0, 0.95), 3.2 * s));
        p.drawEllipse(center, 16 * s, 16 * s);
        dot(p, center, 2 * s, tint(c, 0.85, 1));
        break;
    case PointerShape::crosshair: {
        QPen pen(tint(c, 0, 0.95), 2.2 * s);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(center, 14 * s, 14 * s);
        QPainterPath arms;
        for (const QPointF dir : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, -1), QPointF(0, 1)}) {
            // The arms run from 8 to 30 units, crossing the circle at 14 and leaving a gap around
            // the centre dot.
            arms.moveTo(center + dir * 8 * s);
            arms.lineTo(center + dir * 30 * s);
        }
        p.drawPath(arms);
        dot(p, center, 2 * s, tint(c, 0.85, 1));
        break;
    }
    case PointerShape::arrow: {
        const double k = 1.15 * s;
        // The first point is the arrow's tip and lies on `center`; the others are offsets from it,
        // with y pointing down.
        const QPointF points[] = {{0, 0}, {0, 22}, {5.5, 17}, {9.5, 26}, {13, 24.5}, {9, 16}, {16, 16}};
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(center + points[0] * k);
        for (std::size_t i = 1; i < std::size(points); ++i) path.lineTo(center + points[i] * k);
        path.closeSubpath();
        // Shadow, fill and outline go down in this order, so the shadow stays beneath and the
        // white edge on top.
        shadow(p, path, QPointF(0, 1.5 * s), 4 * s, QColor::fromRgbF(0, 0, 0, 0.5f));
        p.fillPath(path, tint(c, 0, 1));
        QPen pen(QColor::fromRgbF(1, 1, 1, 0.95f), 1.6 * s);
        pen.setJoinStyle(Qt::RoundJoin);
        p.strokePath(path, pen);
        break;
    }
    case PointerShape::spotlight: {
        p.setClipRect(bounds);
        QRadialGradient gradient(center, 90 * s);
        gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0));
        // Clear up to 0.78 of the radius, then darkening to the rim: at scale 1 that is clear to
        // 70.2 units and full at 90.
        gradient.setColorAt(0.78, QColor::fromRgbF(0, 0, 0, 0));
        gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.62f));
        gradient.setSpread(QGradient::PadSpread);  // darkens everything beyond the disc
        p.fillRect(bounds, gradient);
        break;
    }
    case PointerShape::highlighter:
        radial(p, center, 26 * s, {{0, tint(c, 0, 0.5)}, {0.65, tint(c, 0, 0.42)}, {1, tint(c, 0, 0)}});
        break;
    }
    p.restore();
}

void install() { PointerLook::painter = &draw; }

PointerLook load(const UserDefaults& defaults) {
    PointerLook look;
    if (const auto shape = defaults.string("korvessa.pointer.shape"))
        look.shape = parseRaw<PointerShape>(*shape).value_or(PointerShape::laser);
    if (const auto color = defaults.string("korvessa.pointer.color"))
        look.color = parseRaw<PointerPalette>(*color).value_or(PointerPalette::red);
    const auto size = defaults.object("korvessa.pointer.size");
    // Integers are clamped to 0 through 3, so 7 becomes 3 and -1 becomes 0; a missing value or a
    // fraction such as 2.5 gives 1.
    look.size = size && size->is_number_integer() ? static_cast<int>(std::clamp<std::int64_t>(size->get<std::int64_t>(), 0, 3)) : 1;
    // An id without a usable record is dropped here, which leaves the stored shape in charge.
    if (const auto custom = defaults.string("korvessa.pointer.custom"); custom && CustomPointers::record(*custom)) look.custom = *custom;
    return look;
}

PointerLook current() {
    // Settings are read once; a later direct write to these keys does not change the look in use.
    if (!stored()) stored() = load(UserDefaults::standard());
    return *stored();
}

void setCurrent(const PointerLook& look) {
    // An equal look writes nothing and posts nothing. The call also loads the stored look first if
    // nothing has asked for it yet.
    if (current() == look) return;
    // Set before the notice goes out, so an observer that calls `current` sees the new look.
    stored() = look;
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.pointer.shape", std::string(EnumNames<PointerShape>::names[static_cast<std::size_t>(look.shape)]));
    defaults.set("korvessa.pointer.color", std::string(EnumNames<PointerPalette>::names[static_cast<std::size_t>(look.color)]));
    defaults.set("korvessa.pointer.size", look.size);
    // Without the removal, an earlier custom id would come back at the next load and cover the
    // chosen shape.
    if (look.custom) defaults.set("korvessa.pointer.custom", *look.custom);
    else defaults.remove("korvessa.pointer.custom");
    NotificationCenter::defaultCenter().post(didChange);
}

} // namespace PointerLooks

namespace CustomPointers {

std::filesystem::path folder() { return Paths::dataDir() / "Pointers"; }

// One malformed item voids the whole list, whereas a record with an unsuitable file name or a
// missing file is left out alone. `add` and `remove` write back what this returns, so records left
// out here also vanish from the settings then.
std::vector<Record> all() {
    std::vector<Record> out;
    const auto list = UserDefaults::standard().object(listKey);
    if (!list || !list->is_array()) return out;
    for (const auto& item : *list) {
        if (!item.is_object() || !item.contains("id") || !item.contains("name") || !item.contains("file") || !item.contains("tip") ||
            !item["id"].is_string() || !item["name"].is_string() || !item["file"].is_string() || !item["tip"].is_boolean())
            return {};
        Record record {item["id"], item["name"], item["file"], item["tip"]};
        // A stored name never leaves the folder.
        if (!Paths::isBareFileName(record.file)) continue;
        std::error_code error;
        if (std::filesystem::is_regular_file(folder() / record.file, error)) out.push_back(std::move(record));
    }
    return out;
}

std::optional<Record> record(const std::string& id) {
    for (auto& r : all())
        if (r.id == id) return r;
    return std::nullopt;
}

// The lock covers just the cache lookups, not the reading and scaling. Two threads may therefore
// prepare the same picture at once; `emplace` keeps the first tile and both return it. Failures
// are not cached, so a later call tries again.
std::optional<QImage> image(const std::string& id) {
    {
        const std::lock_guard lock(cacheMutex());
        if (const auto found = cache().find(id); found != cache().end()) return found->second;
    }
    const auto found = record(id);
    if (!found) return std::nullopt;
    const QImage source(QString::fromStdString((folder() / found->file).string()));
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) return std::nullopt;
    QImage tile(256, 256, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    {
        QPainter p(&tile);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The smaller ratio fits the whole picture without distortion: 512 x 128 gives 0.5 and so
        // 256 x 64, placed 96 pixels down when centred or at the top-left corner for a tip.
        // Smaller pictures are enlarged.
        const double f = std::min(256.0 / source.width(), 256.0 / source.height());
        const double w = source.width() * f, h = source.height() * f;
        p.drawImage(found->tip ? QRectF(0, 0, w, h) : QRectF((256 - w) / 2, (256 - h) / 2, w, h), source);
    }
    const std::lock_guard lock(cacheMutex());
    return cache().emplace(id, std::move(tile)).first->second;
}

Expected<Record> add(const std::filesystem::path& source, bool tip) {
    std::error_code error;
    // A file of exactly `maxFileBytes` still passes. If the size cannot be read, the decoding
    // below decides.
    if (const auto bytes = std::filesystem::file_size(source, error); !error && bytes > maxFileBytes)
        return Error {"pointer.tooLarge", source.string()};
    QImageReader reader(QString::fromStdString(source.string()));
    // Decodes the picture in full, so a file Qt cannot read is refused before anything is copied.
    if (reader.read().isNull()) return Error {"pointer.unreadable", source.string()};
    if (!Paths::ensureDirectory(folder())) return Error {"pointer.storeFailed", folder().string()};
    const std::string id = "custom." + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    const std::string extension = lowerExtension(source);
    const std::string file = id + "." + (extension.empty() ? std::string("png") : extension);
    if (!Paths::isBareFileName(file)) return Error {"pointer.storeFailed", file};
    // The copy comes before the record, as `all` leaves out records without a file; a failed copy
    // leaves the list untouched. On success `copy_file` clears `error`, so an earlier `file_size`
    // failure does not count here.
    std::filesystem::copy_file(source, folder() / file, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return Error {"pointer.storeFailed", error.message()};
    Record made {id, source.stem().string(), file, tip};
    auto records = all();
    records.push_back(made);
    store(records);
    return made;
}

// An unknown id does nothing. Failure to delete the file is ignored and the record goes anyway.
// The cached tile is dropped as well, since `image` would otherwise keep serving it by id.
void remove(const std::string& id) {
    auto records = all();
    const auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    if (found == records.end()) return;
    std::error_code ignored;
    std::filesystem::remove(folder() / found->file, ignored);
    records.erase(found);
    {
        const std::lock_guard lock(cacheMutex());
        cache().erase(id);
    }
    store(records);
}

} // namespace CustomPointers
} // namespace korvessa
