#pragma once
// A kind of picture the studio is not built with, made the way a built-in kind is: its source,
// its description and one registration, all in this folder. Its pictures are green on the left
// and red on the right, and a piece of it shows the green half.

#include <memory>

#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"

namespace korvessa::test {

class StripesKind final : public PictureKind {
public:
    static constexpr const char* name = "stripes";
    std::string title(const StageFill& fill) const override { return "Stripes " + fill.id(); }
    Rect look(const StageFill&) const override { return {0, 0, 0.5, 1}; }
    double aspect(const StageFill&) const override { return 1; }
    std::string pane() const override { return {}; }
    std::string tabSymbol() const override { return "star"; }
    std::string markSymbol() const override { return "star"; }
    QColor cardColour() const override { return QColor(250, 200, 10); }
    bool darkInk() const override { return true; }
    Rect addedPlace() const override { return {0.25, 0.25, 0.5, 0.5}; }
    std::string tileKind(const StageFill&) const override { return "stripes"; }
    std::string nameplateGroup() const override { return "media"; }
};

// The source of one stripes slot: a square picture, green on the left half, red on the right.
std::shared_ptr<LatestPicture> stripesSource();

// Registers the kind and the source of slot `id` with `pictures`; returns the slot's fill.
StageFill installStripes(PictureSources& pictures, const std::string& id);
// Takes the kind back.
void removeStripes(PictureSources& pictures, const std::string& id);

} // namespace korvessa::test
