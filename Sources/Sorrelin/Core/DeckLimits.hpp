#pragma once
// What the reader takes from a package at most, so that a small hostile file (one text run of
// many megabytes, thousands of tiny slides) can neither hold a thread for minutes nor fill the
// memory: each bound is refused with its own error.

#include <QtGlobal>

#include <cstdint>

namespace sorrelin::DeckLimits {

// Slides of one presentation.
inline constexpr std::int64_t kMaxSlides = 1000;
// Characters of text in one slide, layout or master (a full slide holds about 2,000).
inline constexpr qsizetype kMaxSlideText = 10000;
// Unpacked bytes of the slide parts together.
inline constexpr std::uint64_t kMaxSlideBytes = 128ull << 20;

} // namespace sorrelin::DeckLimits
