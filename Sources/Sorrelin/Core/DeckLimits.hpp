#pragma once
// What the reader takes from a package at most, so that a small hostile file (one text run of
// many megabytes, thousands of tiny slides) can neither hold a thread for minutes nor fill the
// memory: each bound is refused with its own error.

#include <QStringView>
#include <QtGlobal>

#include <cstdint>

namespace sorrelin::DeckLimits {

// Slides of one presentation.
inline constexpr std::int64_t kMaxSlides = 1000;
// Characters of text in one slide, layout or master (a full slide holds about 2,000).
inline constexpr qsizetype kMaxSlideText = 10000;
// Unpacked bytes of the slide parts together.
inline constexpr std::uint64_t kMaxSlideBytes = 128ull << 20;
// Shapes of one slide, layout or master, groups included (a busy slide holds a few hundred).
inline constexpr std::int64_t kMaxShapes = 10000;
// Elements open inside one another in any part (a slide's text sits some fifteen deep).
inline constexpr int kMaxNesting = 256;

// The elements counted against kMaxShapes.
inline bool isShape(QStringView name) {
    return name == u"p:sp" || name == u"p:pic" || name == u"p:cxnSp" || name == u"p:graphicFrame" || name == u"p:grpSp" ||
           name == u"p:contentPart";
}

} // namespace sorrelin::DeckLimits
