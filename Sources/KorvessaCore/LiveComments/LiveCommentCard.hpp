#pragma once
// The featured comment on air: one text layer, a dark rounded card with the author's name in
// their colour above the text, near the bottom or the top of the canvas. The last few cards are
// cached. Any thread.

#include <cstddef>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/LiveComments/LiveComment.hpp"
#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"

namespace korvessa::LiveCommentCard {

ShowGraphic graphic(const LiveComment& comment, Size canvas, LiveCommentHub::Position position);
// The author's colour when it is six hex digits, else the platform's.
std::string nameColour(const LiveComment& comment);
std::size_t cacheSize();

} // namespace korvessa::LiveCommentCard
