#pragma once
// How the presenter's pointer looks: the stored look with its change notice, the drawing of every
// built-in shape (installed as `PointerLook::painter` for the compositor, the decks and the
// overlays) and the operator's own pointer pictures. The look is read and written on the main
// thread; drawing and the custom pictures are safe from the compositor's queue too.

#include "KorvessaCore/Compositor/PointerLook.hpp"
#include "Platform/Expected.hpp"

#include <QColor>
#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace korvessa {

class UserDefaults;

namespace PointerLooks {

inline constexpr const char* didChange = "korvessa.pointer.look";

// Installs the drawing below as the pointer painter (once, at launch).
void install();
void draw(QPainter& painter, const PointerLook& look, QPointF center, QRectF bounds, double unit);
// A palette colour mixed toward white by `mix`, at `alpha`.
QColor tint(PointerPalette color, double mix, double alpha);

// The look in settings: unknown values fall back to laser, red, size 1, no custom pointer.
PointerLook load(const UserDefaults& defaults);
// The look in use (loaded on first use); setting another one stores it and posts `didChange`.
PointerLook current();
void setCurrent(const PointerLook& look);

} // namespace PointerLooks

namespace CustomPointers {

inline constexpr const char* listKey = "korvessa.pointer.customs";
inline constexpr std::uintmax_t maxFileBytes = 8'000'000;

struct Record {
    std::string id;    // "custom." + lower-case UUID
    std::string name;  // the imported file's name without extension
    std::string file;  // inside the pointers folder
    bool tip = false;  // the picture's top-left corner is the point; else its centre
    bool operator==(const Record&) const = default;
};

std::filesystem::path folder();
// The stored records whose files exist, in order.
std::vector<Record> all();
std::optional<Record> record(const std::string& id);
// The 256 x 256 picture of a custom pointer, prepared once.
std::optional<QImage> image(const std::string& id);
// Copies a picture file in ("pointer.tooLarge", "pointer.unreadable", "pointer.storeFailed").
Expected<Record> add(const std::filesystem::path& source, bool tip);
void remove(const std::string& id);

} // namespace CustomPointers
} // namespace korvessa
