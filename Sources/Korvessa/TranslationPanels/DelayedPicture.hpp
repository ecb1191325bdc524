#pragma once
// A picture source held back by the video delay while translation takes its sound (the web
// page's): the dubbed voice then meets the picture it belongs to. Otherwise it is the source
// itself. Safe from any thread, like every picture source.

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Translation/FrameDelayLine.hpp"

#include <functional>
#include <memory>

namespace korvessa {

class DelayedPicture final : public PictureSource {
public:
    // `holding`: translation takes this source's sound; `delay` in seconds; `now` host seconds.
    DelayedPicture(std::shared_ptr<PictureSource> inner, std::function<bool()> holding, std::function<double()> delay,
                   std::function<double()> now);
    std::optional<SourceFrame> picture() override;
    void reset() { line_.reset(); }
    std::size_t held() const { return line_.size(); }
    // The line's own copy: a picture drawn in place is copied, one never written again is shared.
    static std::optional<SourceFrame> keep(const SourceFrame& frame);

private:
    std::shared_ptr<PictureSource> inner_;
    std::function<bool()> holding_;
    std::function<double()> delay_, now_;
    FrameDelayLine<SourceFrame> line_;
};

} // namespace korvessa
