#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"

#include <qrencode.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <QLinearGradient>

namespace korvessa::ShowGraphicRaster {

QColor color(std::string_view hex) {
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    while (!hex.empty() && !alnum(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && !alnum(hex.back())) hex.remove_suffix(1);
    std::string digits(hex);
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    const QColor grey = QColor::fromRgbF(0.12f, 0.12f, 0.12f, 1.0f);
    if (digits.size() < 6) return grey;
    std::string_view six = std::string_view(digits).substr(0, 6);
    if (!six.empty() && six.front() == '+') six.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(six.data(), six.data() + six.size(), value, 16);
    if (error != std::errc() || end != six.data() + six.size()) return grey;
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

void fillGradient(QPainter& painter, const std::vector<QColor>& colours, const QRectF& rect, double angle, bool yUp) {
    if (!(rect.width() > 0) || !(rect.height() > 0) || colours.empty()) return;
    const double a = angle * M_PI / 180.0;
    const double d = (std::abs(std::cos(a) * rect.width()) + std::abs(std::sin(a) * rect.height())) / 2;
    const double dy = (yUp ? 1.0 : -1.0) * std::sin(a) * d;  // y-up angles on a y-down painter
    const QPointF centre = rect.center();
    QLinearGradient gradient(centre - QPointF(std::cos(a) * d, dy), centre + QPointF(std::cos(a) * d, dy));
    for (std::size_t i = 0; i < colours.size(); ++i)
        gradient.setColorAt(colours.size() == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(colours.size() - 1),
                            colours[i]);
    gradient.setSpread(QGradient::PadSpread);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, gradient);
    painter.restore();
}

std::optional<QImage> qrImage(std::string_view text, int size) {
    const std::string message(text);
    QRcode* code = QRcode_encodeData(static_cast<int>(message.size()), reinterpret_cast<const unsigned char*>(message.data()),
                                     0, QR_ECLEVEL_M);
    if (!code) return std::nullopt;
    const int modules = code->width + 2;  // one module of margin on every side
    const int scale = std::max(1, size / modules);
    QImage picture(modules * scale, modules * scale, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int dy = 0; dy < scale; ++dy) {
                    auto* row = reinterpret_cast<QRgb*>(picture.scanLine((y + 1) * scale + dy));
                    std::fill(row + (x + 1) * scale, row + (x + 2) * scale, qRgb(0, 0, 0));
                }
    QRcode_free(code);
    return picture;
}

namespace {

// ICU formatters are not safe to share between threads: one set per thread and language.
struct ClockFormatters {
    std::unique_ptr<icu::DateFormat> clock, date, dateTime;
};

std::unique_ptr<icu::DateFormat> skeleton(const icu::Locale& locale, const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString best = generator->getBestPattern(icu::UnicodeString::fromUTF8(pattern), status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(best, locale, status);
    if (U_FAILURE(status)) return nullptr;
    return format;
}

ClockFormatters& formatters(AppLanguage language) {
    thread_local std::map<std::string, ClockFormatters> byLanguage;
    const std::string code(language.rawValue());
    auto found = byLanguage.find(code);
    if (found != byLanguage.end()) return found->second;
    const icu::Locale locale(code.c_str());
    ClockFormatters made;
    UErrorCode status = U_ZERO_ERROR;
    made.clock = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("HH:mm"), locale, status);
    if (U_FAILURE(status)) made.clock.reset();
    made.date = skeleton(locale, "yMMMMd");
    made.dateTime = skeleton(locale, "yMMMdjms");
    return byLanguage.emplace(code, std::move(made)).first->second;
}

} // namespace

std::string clockLine(ClockKind kind, std::chrono::system_clock::time_point when, AppLanguage language,
                      std::string_view timeZone) {
    ClockFormatters& set = formatters(language);
    icu::DateFormat* format = kind == ClockKind::clock ? set.clock.get() : kind == ClockKind::date ? set.date.get() : set.dateTime.get();
    if (!format) return {};
    std::unique_ptr<icu::TimeZone> zone(timeZone.empty() ? icu::TimeZone::createDefault()
                                                          : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                                                                icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    format->setTimeZone(*zone);
    const UDate millis = static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
    icu::UnicodeString text;
    format->format(millis, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string clockLine(ClockKind kind) {
    return clockLine(kind, std::chrono::system_clock::now(), AppLanguage::current());
}

std::array<float, 4> KeyCube::apply(float r, float g, float b) const {
    auto axis = [](float v, int& i0, int& i1, float& t) {
        const float x = std::clamp(v, 0.0f, 1.0f) * (kSize - 1);
        i0 = std::min(static_cast<int>(x), kSize - 2);
        i1 = i0 + 1;
        t = x - static_cast<float>(i0);
    };
    int r0, r1, g0, g1, b0, b1;
    float tr, tg, tb;
    axis(r, r0, r1, tr);
    axis(g, g0, g1, tg);
    axis(b, b0, b1, tb);
    auto at = [&](int ri, int gi, int bi) { return entries[static_cast<std::size_t>(ri + kSize * (gi + kSize * bi))]; };
    std::array<float, 4> out {};
    for (int c = 0; c < 4; ++c) {
        auto lerp = [](float a, float b2, float t) { return a + (b2 - a) * t; };
        const float c00 = lerp(at(r0, g0, b0)[c], at(r1, g0, b0)[c], tr), c10 = lerp(at(r0, g1, b0)[c], at(r1, g1, b0)[c], tr);
        const float c01 = lerp(at(r0, g0, b1)[c], at(r1, g0, b1)[c], tr), c11 = lerp(at(r0, g1, b1)[c], at(r1, g1, b1)[c], tr);
        out[c] = lerp(lerp(c00, c10, tg), lerp(c01, c11, tg), tb);
    }
    return out;
}

namespace {

const char* modeName(KeyMode mode) {
    switch (mode) {
    case KeyMode::green: return "green";
    case KeyMode::blue: return "blue";
    case KeyMode::black: return "black";
    case KeyMode::white: return "white";
    case KeyMode::none: break;
    }
    return "none";
}

std::shared_ptr<const KeyCube> buildCube(KeyMode mode, float s) {
    auto cube = std::make_shared<KeyCube>();
    constexpr float width = 0.14f;
    const float tc = 0.16f - 0.13f * s, tb = 0.02f + 0.3f * s, tw = 0.84f - 0.3f * s;
    auto S = [](float t) { t = std::clamp(t, 0.0f, 1.0f); return t * t * (3 - 2 * t); };
    cube->entries.reserve(KeyCube::kSize * KeyCube::kSize * KeyCube::kSize);
    for (int bi = 0; bi < KeyCube::kSize; ++bi)
        for (int gi = 0; gi < KeyCube::kSize; ++gi)
            for (int ri = 0; ri < KeyCube::kSize; ++ri) {
                float r = ri / 31.0f, g = gi / 31.0f, b = bi / 31.0f;
                const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
                float alpha = 1;
                if (mode == KeyMode::green) {
                    const float e = g - std::max(r, b);
                    alpha = 1 - S((e - tc) / width);
                    if (e > 0) g = std::max(r, b) + 0.15f * e;
                } else if (mode == KeyMode::blue) {
                    const float e = b - std::max(r, g);
                    alpha = 1 - S((e - tc) / width);
                    if (e > 0) b = std::max(r, g) + 0.15f * e;
                } else if (mode == KeyMode::black) {
                    alpha = S((y - tb) / width);
                } else if (mode == KeyMode::white) {
                    alpha = 1 - S((y - tw) / width);
                }
                auto c = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
                cube->entries.push_back({c(r) * alpha, c(g) * alpha, c(b) * alpha, alpha});
            }
    return cube;
}

} // namespace

std::shared_ptr<const KeyCube> keyCube(KeyMode mode, double strength) {
    if (mode == KeyMode::none) return nullptr;
    const double s = std::clamp(strength, 0.0, 1.0);
    const std::string key = std::string(modeName(mode)) + "|" + std::to_string(static_cast<int>(s * 50));
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const KeyCube>> cubes;
    {
        std::lock_guard guard(lock);
        if (auto found = cubes.find(key); found != cubes.end()) return found->second;
    }
    auto cube = buildCube(mode, static_cast<float>(s));  // built outside the lock
    std::lock_guard guard(lock);
    return cubes.emplace(key, std::move(cube)).first->second;
}

QImage keyed(const QImage& picture, KeyMode mode, double strength) {
    const auto cube = keyCube(mode, strength);
    if (!cube || picture.isNull()) return picture;
    QImage out = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = row[x];
            const int a = qAlpha(p);
            if (a == 0) continue;
            // The cube works on straight colour; the picture's own alpha multiplies the result.
            const float k = 1.0f / static_cast<float>(a);
            const auto c = cube->apply(qRed(p) * k, qGreen(p) * k, qBlue(p) * k);
            const float m = static_cast<float>(a) / 255.0f * 255.0f;
            auto byte = [&](float v) { return static_cast<int>(std::lround(std::clamp(v * m, 0.0f, 255.0f))); };
            row[x] = qRgba(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
        }
    }
    return out;
}

} // namespace korvessa::ShowGraphicRaster
