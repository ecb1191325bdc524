/*
 * Builds the on-air card for a featured comment and keeps the finished graphics for reuse.
 * graphic() looks up a key of comment id, canvas size and position, and calls build() on a miss.
 * One mutex guards the cache, so render and main threads may both ask.
 */
#include "KorvessaCore/LiveComments/LiveCommentCard.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "KorvessaCore/Graphics/ShowTextFitting.hpp"

namespace korvessa::LiveCommentCard {

namespace {

std::mutex lock;
std::map<std::string, ShowGraphic> cache;

ShowGraphic build(const LiveComment& comment, Size canvas, LiveCommentHub::Position position) {
    const bool portrait = canvas.width < canvas.height;
    const double m = std::min(canvas.width, canvas.height);
    std::string author = comment.author;
    if (!comment.amount.empty()) author += "  \u00B7  " + comment.amount;
    // A space keeps the second line in place when the comment has no text.
    const std::string body = comment.text.empty() ? " " : comment.text;
    const std::string colour = nameColour(comment);
    // A 1920x1080 canvas gives 43.2, a 1080x1920 one 49.68; small canvases stop at 14.
    const double font = std::max(portrait ? 0.046 * canvas.width : 0.04 * canvas.height, 14.0);

    ShowGraphic g;
    g.id = "comment." + comment.id;
    g.kind = ShowGraphicKind::text;
    g.widget = ShowWidgetKind::titleCard;
    g.title = author + "\n" + body;
    // Joined, the two spans must spell out the title exactly.
    g.spans = {{author + "\n", "", 0.68 * font, colour}, {body, "", font, "FFFFFF"}};
    g.fontSize = font;
    g.colorHex = "FFFFFF";
    g.align = ShowTextAlign::left;
    g.z = 10000;
    g.animation = position == LiveCommentHub::Position::bottom ? ShowGraphicMotion::slide : ShowGraphicMotion::drop;
    g.motionSeconds = 0.45;
    g.name = comment.author;
    ShowTextLook look;
    look.box = ShowTextBox::solid;
    look.boxHex = "0B1220";
    look.boxOpacity = 0.9;
    look.corner = 0.022 * m;
    look.padding = 0.026 * m;
    look.border = std::max(0.0028 * m, 2.0);
    look.borderHex = colour;
    look.boxShadow = 0.5;
    g.textLook = look;

    // The card is fitted to a narrower canvas, then scaled back: 1920 wide gives 1920 * 0.5 / 0.96
    // = 1000, and a fitted width of 0.96 becomes 0.96 * 1000 / 1920 = 0.5 of the real canvas.
    const double fitWidth = canvas.width * (portrait ? 0.9 : 0.5) / 0.96;
    ShowTextFitting::hugText(g, Size {fitWidth, canvas.height});
    const double width = std::min(g.norm.width * fitWidth / canvas.width, 0.96);
    const double height = std::min(g.norm.height, 0.9);
    const double x = portrait ? (1 - width) / 2 : 0.04;
    const double q = portrait ? 0.16 : 0.07;
    // y is the card's lower edge counted upwards. In landscape at the top, a height of 0.2 gives 1
    // - 0.056 - 0.2 = 0.744; a very tall card is held at 0.
    const double y = position == LiveCommentHub::Position::bottom ? q : std::max(1 - 0.8 * q - height, 0.0);
    g.norm = {x, y, width, height};
    return g;
}

} // namespace

std::string nameColour(const LiveComment& comment) {
    // The colour comes from the chat: only six hex digits may reach the card's border.
    const bool hex = comment.color.size() == 6 &&
                     std::all_of(comment.color.begin(), comment.color.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (hex) return comment.color;
    return comment.platform == CommentPlatform::twitch ? "9146FF" : "FF3B30";
}

ShowGraphic graphic(const LiveComment& comment, Size canvas, LiveCommentHub::Position position) {
    // Text and colour are not in the key, so a comment id has to stand for unchanging content.
    const auto key = comment.id + "|" + std::to_string(static_cast<long long>(canvas.width)) + "x" +
                     std::to_string(static_cast<long long>(canvas.height)) + "|" +
                     (position == LiveCommentHub::Position::top ? "top" : "bottom");
    // Held through build(), so two threads asking for the same new card build it once.
    std::lock_guard guard(lock);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto card = build(comment, canvas, position);
    // Emptied as a whole once it holds nine cards, so the size never passes nine.
    if (cache.size() > 8) cache.clear();
    cache[key] = card;
    return card;
}

std::size_t cacheSize() {
    std::lock_guard guard(lock);
    return cache.size();
}

} // namespace korvessa::LiveCommentCard
