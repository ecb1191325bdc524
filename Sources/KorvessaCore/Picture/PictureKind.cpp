#include "KorvessaCore/Picture/PictureKind.hpp"

#include <array>

namespace korvessa {

namespace {

// What the windows show of a kind the studio is built with.
struct Shown {
    const char* pane;
    const char* tabSymbol;
    PictureKind::Mark mark;
    const char* markSymbol;
    QColor cardColour;
    bool darkInk;
    Rect addedPlace;
    const char* tileKind;
    const char* nameplateGroup;
};

class BuiltInKind final : public PictureKind {
public:
    explicit BuiltInKind(const Shown& shown) : shown_(shown) {}
    std::string pane() const override { return shown_.pane; }
    std::string tabSymbol() const override { return shown_.tabSymbol; }
    Mark mark() const override { return shown_.mark; }
    std::string markSymbol() const override { return shown_.markSymbol; }
    QColor cardColour() const override { return shown_.cardColour; }
    bool darkInk() const override { return shown_.darkInk; }
    Rect addedPlace() const override { return shown_.addedPlace; }
    std::string tileKind(const StageFill&) const override { return shown_.tileKind; }
    std::string nameplateGroup() const override { return shown_.nameplateGroup; }

private:
    Shown shown_;
};

using Mark = PictureKind::Mark;
constexpr Rect whole {0, 0, 1, 1};

// In the order of `StageFill::Kind`.
const std::array<std::shared_ptr<const PictureKind>, 8>& builtIn() {
    static const std::array<std::shared_ptr<const PictureKind>, 8> kinds {
        std::make_shared<BuiltInKind>(Shown {"web", "globe", Mark::symbol, "globe", QColor::fromRgbF(0.27f, 0.5f, 0.95f), false,
                                             {0.05, 0.05, 0.9, 0.9}, "web", "web"}),
        std::make_shared<BuiltInKind>(Shown {"slide", "doc.richtext", Mark::deckBadge, "globe", QColor::fromRgbF(0.95f, 0.95f, 0.95f), true,
                                             {0.1, 0.1, 0.8, 0.8}, "slide", "slide"}),
        std::make_shared<BuiltInKind>(Shown {"camera", "video.fill", Mark::symbol, "video.fill", QColor::fromRgbF(0.16f, 0.58f, 0.42f), false,
                                             {0.64, 0.05, 0.3, 0.3}, "camera", "person"}),
        std::make_shared<BuiltInKind>(Shown {"screen", "display", Mark::symbol, "display", QColor::fromRgbF(0.85f, 0.45f, 0.12f), false, whole,
                                             "screen", "slide"}),
        std::make_shared<BuiltInKind>(Shown {"media", "play.rectangle.fill", Mark::playBadge, "globe", QColor::fromRgbF(0.55f, 0.32f, 0.78f),
                                             false, whole, "media", "media"}),
        std::make_shared<BuiltInKind>(Shown {"conference", "person.3.fill", Mark::symbol, "person.2.fill", QColor::fromRgbF(0.15f, 0.45f, 0.72f),
                                             false, whole, "conference", "person"}),
        std::make_shared<BuiltInKind>(Shown {"web", "pip.fill", Mark::symbol, "play.rectangle.fill", QColor::fromRgbF(0.2f, 0.62f, 0.95f),
                                             false, whole, "element", "web"}),
        std::make_shared<BuiltInKind>(Shown {"guest", "person.crop.square.fill", Mark::symbol, "person.crop.square.fill",
                                             QColor::fromRgbF(0.88f, 0.36f, 0.56f), false, whole, "guest", "person"}),
    };
    return kinds;
}

} // namespace

std::shared_ptr<const PictureKind> PictureKind::of(StageFill::Kind kind) {
    static const auto plain = std::make_shared<const PictureKind>();
    return kind == StageFill::Kind::open ? plain : builtIn()[static_cast<std::size_t>(kind)];
}

std::shared_ptr<const PictureKind> PictureKind::of(const StageFill& fill) {
    if (fill.kind() == StageFill::Kind::open)
        if (auto added = std::dynamic_pointer_cast<const PictureKind>(fill.openKind())) return added;
    return of(fill.kind());
}

} // namespace korvessa
