#pragma once

#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

// The graphics frames of the board's scene thumbnails. A frame is drawn again when the scene's
// graphics, boxes, size or content change; a scene with a clock, date or countdown widget is
// also drawn again once its frame is `refreshSeconds` old, so the widget does not stand still.
// The revision changes exactly when the frame was drawn again.
class SceneStills {
public:
    static constexpr double refreshSeconds = 5;

    // `now` is a steady clock in seconds; none: the host's steady clock. `peopleStamp` counts
    // what else shows in the frames (the people directory's change stamp): a frame is drawn
    // again when it moved; none: nothing else shows.
    explicit SceneStills(ShowGraphicsStore& store, std::function<double()> now = {}, std::function<std::int64_t()> peopleStamp = {});

    std::pair<ShowGfxFrame, long> frame(const std::string& setID, const std::vector<ShowContainer>& boxes, Size canvas,
                                        const Rect& content);

private:
    struct Still {
        long storeRevision = -1;
        std::int64_t people = -1;
        std::vector<ShowContainer> boxes;
        Size canvas;
        Rect content;
        double at = 0;
        bool ticks = false;
        ShowGfxFrame frame;
        long revision = 0;
    };
    ShowGraphicsStore& store_;
    const std::function<double()> now_;
    const std::function<std::int64_t()> peopleStamp_;
    std::shared_ptr<long> storeRevision_ = std::make_shared<long>(0);
    std::map<std::string, Still> stills_;
    long next_ = 0;
};

} // namespace korvessa
