#pragma once
// One of the two still layers of a scene's graphics around the cards of a column: the back part
// (background and brand under the cards) or the front part (the overlays over them). It draws
// the frame it was given, reusing it while the revision and content rectangle stay, and takes
// no clicks.

#include <optional>

#include <QWidget>

#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"

namespace korvessa {

class SceneStillView : public QWidget {
public:
    enum class Part : std::uint8_t { back, front };
    SceneStillView(Part part, QWidget* parent = nullptr);

    Part part() const { return part_; }
    long revision() const { return revision_; }
    // Shows the frame unless the same revision and content rectangle are shown already.
    void apply(const ShowGfxFrame& frame, long revision, const Rect& content);
    void clear();
    bool showsFrame() const { return frame_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Part part_;
    long revision_ = -1;
    std::optional<ShowGfxFrame> frame_;
    Rect content_;
};

} // namespace korvessa
