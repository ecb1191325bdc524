/*
 * Checks and decodes what page scripts report through console lines, and makes the tokens and
 * string literals used towards the page. parse() is the gate: soundBlock() and unheardHost() read
 * the object it returns and answer none when the type or shape does not fit, so a caller can try
 * them in turn. isFeedWindowName() asks for a token in window names as well. Nothing is remembered
 * between calls.
 */
#include "KorvessaWeb/PageProtocol.hpp"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <random>

namespace korvessa::PageProtocol {

std::string makeToken() {
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    // Eight words give four digits each. Only the low 16 bits of a word are used, which makes 128
    // random bits in all.
    for (int i = 0; i < 8; ++i) {
        std::uint32_t word = device();
        for (int j = 0; j < 4; ++j, word >>= 4) token.push_back(digits[word & 0xF]);
    }
    return token;
}

std::optional<nlohmann::json> parse(std::string_view line, std::string_view token) {
    // An empty token is refused because a message with an empty "k" would match it. The size is
    // checked before the JSON is parsed, so an oversized line costs no parsing.
    if (token.empty() || line.size() > maxMessageBytes || line.substr(0, tag.size()) != tag) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests.
    auto message = nlohmann::json::parse(line.substr(tag.size()), nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto key = message.find("k");
    if (key == message.end() || !key->is_string() || key->get_ref<const std::string&>() != token) return std::nullopt;
    message.erase("k");
    return message;
}

std::string scriptLiteral(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // These are the UTF-8 bytes E2 80 A8 and E2 80 A9. Two bytes are skipped here and the
            // loop's own step passes the third.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else out += c;
    }
    return out + "'";
}

std::optional<SoundBlock> soundBlock(const nlohmann::json& message) {
    if (message.value("t", "") != "pcm") return std::nullopt;
    const auto data = message.find("d");
    if (data == message.end() || !data->is_string()) return std::nullopt;
    const auto& text = data->get_ref<const std::string&>();
    // fromRawData() wraps the text without copying it, so the message must outlive the decoding.
    // Invalid Base64 yields an empty array, which the size check refuses.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    // A stereo frame is two 4-byte floats: 32768 bytes make 4096 frames, while 12 bytes would
    // leave half a frame and are refused.
    if (bytes.size() < 8 || bytes.size() % 8 != 0) return std::nullopt;
    SoundBlock block;
    block.samples.resize(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(block.samples.data(), bytes.data(), static_cast<std::size_t>(bytes.size()));
    // A NaN or infinity would spoil each sum it is later mixed into.
    for (float& s : block.samples)
        if (!std::isfinite(s)) s = 0;
    const auto rate = message.find("r");
    if (rate != message.end() && rate->is_number()) block.rate = rate->get<double>();
    // Written as a negation so that NaN, which fails both comparisons, is refused as well.
    if (!(block.rate >= 8000 && block.rate <= 192000)) return std::nullopt;
    const auto stream = message.find("c");
    if (stream != message.end() && stream->is_number_integer()) block.stream = stream->get<int>();
    const auto sequence = message.find("s");
    if (sequence != message.end() && sequence->is_number_integer()) block.sequence = sequence->get<std::int64_t>();
    return block;
}

std::optional<std::string> unheardHost(const nlohmann::json& message) {
    if (message.value("t", "") != "unheard") return std::nullopt;
    const auto host = message.find("h");
    if (host == message.end() || !host->is_string()) return std::nullopt;
    const auto& text = host->get_ref<const std::string&>();
    // A host with its port, or a bracketed IPv6 address: nothing a status line could be fooled by.
    const bool plain = !text.empty() && text.size() <= 261 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
    return plain ? std::optional<std::string>(text) : std::nullopt;
}

PopupSize feedPopupSize(int askedWidth, int askedHeight) {
    // Each side is handled on its own: 30 by 0 gives 64 by 720.
    return {askedWidth > 0 ? std::clamp(askedWidth, 64, 3840) : 1280, askedHeight > 0 ? std::clamp(askedHeight, 36, 2160) : 720};
}

PopupSize ordinaryPopupSize(int askedWidth, int askedHeight) {
    return {askedWidth > 0 ? std::clamp(askedWidth, 320, 1400) : 480, askedHeight > 0 ? std::clamp(askedHeight, 360, 900) : 640};
}

bool isFeedWindowName(std::string_view name, std::string_view token) {
    // "__korvessa_feed_<token>_<seq>_<id>": a page without the token cannot open a feed.
    if (name.substr(0, feedPrefix.size()) != feedPrefix) return false;
    name.remove_prefix(feedPrefix.size());
    // The length is tested before name[token.size()] is read, which keeps the index inside the
    // name.
    if (token.empty() || name.substr(0, token.size()) != token || name.size() <= token.size() || name[token.size()] != '_')
        return false;
    name.remove_prefix(token.size() + 1);
    const auto split = name.find('_');
    // Both parts around the first '_' must be non-empty: "3_ab" passes, "_ab" and "3_" do not.
    return split != std::string_view::npos && split > 0 && split + 1 < name.size();
}

} // namespace korvessa::PageProtocol
