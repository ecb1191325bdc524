/*
 * Sends 16-bit speech samples to the translation service as base64 audio inside JSON messages and
 * turns the JSON frames that come back into transcript, sound and status callbacks. Each open()
 * builds a fresh State with its own client, carry and transcripts, so nothing of an earlier
 * connection reaches the next. The client's callbacks hold that State weakly and go quiet once its
 * stopped flag is set. push() collects samples in the carry and sends full chunks under sendMutex,
 * while incoming frames run through consume(). stop() sets the flag, takes the client out under
 * the same mutex and closes it.
 */
#include "KorvessaCore/Translation/TranslateSocket.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/WebSocketClient.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace korvessa {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into four characters and pads a rest of one or two bytes with "=". The single
// byte 0x4D gives v = 0x4D0000, digits 19 and 16, and so "TQ==".
std::string base64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for an input of fewer than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Where char is signed, a byte of 0x80 or more would be sign-extended over its neighbours
        // without these casts.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const auto left = bytes.size() - i; left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Characters outside the alphabet (padding, line breaks) are skipped.
std::string unbase64(const std::string& text) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (const unsigned char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else continue;
        // v is never cleared: older bits move up and out, and the mask below picks one byte. Bits
        // left over at the end, such as the last 4 of the 12 in "TQ==", are dropped.
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

// The result points into the object, so it holds only while that JSON value lives unchanged. A
// missing key or a value that is not a string gives null.
const std::string* stringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The first spelling wins when both are present, whatever its type, so callers still check the
// type of what they get.
const nlohmann::json* memberOf(const nlohmann::json& object, const char* key, const char* other) {
    auto it = object.find(key);
    if (it == object.end())
        it = object.find(other);
    return it == object.end() ? nullptr : &*it;
}

// A transcript piece: a non-empty text, or an object's non-empty "text" (else "transcript").
std::string pieceOf(const nlohmann::json* member) {
    if (!member)
        return {};
    if (member->is_string())
        return member->get<std::string>();
    if (!member->is_object())
        return {};
    if (const auto* text = stringMember(*member, "text"))
        return *text;
    if (const auto* transcript = stringMember(*member, "transcript"))
        return *transcript;
    return {};
}

// Walks arrays and objects depth first, so audio is found without a fixed path to it. play is
// called once for each blob that decodes to at least one byte.
template <class Play>
void walkAudio(const nlohmann::json& value, const Play& play) {
    if (value.is_array()) {
        for (const auto& element : value) walkAudio(element, play);
        return;
    }
    if (!value.is_object())
        return;
    const nlohmann::json* blob = &value;
    bool inline_ = false;
    // An object under either inline key becomes the blob and needs no audio type. Otherwise the
    // object itself is the candidate, and its type must mention "audio" or "pcm".
    if (const auto it = value.find("inlineData"); it != value.end() && it->is_object()) {
        blob = &*it;
        inline_ = true;
    } else if (const auto under = value.find("inline_data"); under != value.end() && under->is_object()) {
        blob = &*under;
        inline_ = true;
    }
    const auto* mime = stringMember(*blob, "mimeType");
    if (!mime)
        mime = stringMember(*blob, "mime_type");
    std::string type = mime ? *mime : std::string();
    // Lower case lets "Audio/PCM" match below. The lambda takes unsigned char because tolower is
    // undefined for negative values other than EOF.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (inline_ || type.find("audio") != std::string::npos || type.find("pcm") != std::string::npos) {
        if (const auto* data = stringMember(*blob, "data")) {
            auto bytes = unbase64(*data);
            if (!bytes.empty())
                play(std::move(bytes));
        }
    }
    // Going into the inline blob again would play the same sound twice, so its keys are left out
    // of the descent.
    for (const auto& [key, member] : value.items())
        if (key != "inlineData" && key != "inline_data" && key != "data")
            walkAudio(member, play);
}

} // namespace

// The cut only moves forward, past continuation bytes, so the result may be shorter than the
// limit. For "aé" (3 bytes) and limit 1 it starts at 2, inside "é", and ends at 3, which leaves an
// empty text.
void keepTail(std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    std::size_t cut = text.size() - limit;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) ++cut;
    text.erase(0, cut);
}

// All that belongs to one connection. A callback that has locked its weak pointer keeps the State
// alive until it returns, even if the socket is destroyed meanwhile.
struct TranslateSocket::State {
    // Starts true, so push() on a socket that was never opened returns at once.
    std::atomic<bool> stopped {true};

    std::mutex sendMutex;  // keeps chunks in push order; guards carry and client
    std::string carry;
    std::shared_ptr<WebSocketClient> client;

    // Taken at open; used on the network thread only, with the transcripts.
    std::function<void(std::string)> onPlayback, onSource, onTranslated, onStatus;
    std::function<void()> onDropped;
    std::string sourceText, translatedText;

    void status(std::string text) const {
        if (onStatus)
            onStatus(std::move(text));
    }

    // An error object ends the handling of its message. Otherwise the transcripts are reported
    // before the audio of the same message is played.
    void consume(const nlohmann::json& message) {
        if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
            // The service's own words go to the log; the user reads ours, in their language.
            const auto* text = stringMember(*error, "message");
            SystemLog::warning("translation service: " + (text ? text->substr(0, 300) : std::string("(no message)")));
            status(L10n::t("translate.status.serviceProblem"));
            return;
        }
        if (const auto* content = memberOf(message, "serverContent", "server_content"); content && content->is_object()) {
            if (auto piece = pieceOf(memberOf(*content, "inputTranscription", "input_transcription")); !piece.empty()) {
                // The callback gets the whole kept tail, not just the new piece, so a receiver
                // replaces its text instead of appending to it.
                sourceText += piece;
                keepTail(sourceText, transcriptTail);
                if (onSource)
                    onSource(sourceText);
            }
            if (auto piece = pieceOf(memberOf(*content, "outputTranscription", "output_transcription")); !piece.empty()) {
                translatedText += piece;
                keepTail(translatedText, transcriptTail);
                if (onTranslated)
                    onTranslated(translatedText);
            }
        }
        walkAudio(message, [this](std::string bytes) {
            if (onPlayback)
                onPlayback(std::move(bytes));
        });
    }
};

// Beginning with a stopped State means state_ is never null, so push() and stop() load it without
// a check.
TranslateSocket::TranslateSocket(TranslateSession::Ticket ticket, std::string target)
    : ticket_(std::move(ticket)), target_(std::move(target)), state_(std::make_shared<State>()) {}

TranslateSocket::~TranslateSocket() { stop(); }

std::string TranslateSocket::setupMessage(const TranslateSession::Ticket& ticket, const std::string& target) {
    nlohmann::json config {{"responseModalities", {"AUDIO"}},
                           {"translationConfig", {{"targetLanguageCode", target}, {"echoTargetLanguage", true}}}};
    // Without a voice name the whole speechConfig entry is left out rather than sent empty.
    if (!ticket.voice.empty())
        config["speechConfig"] = {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", ticket.voice}}}}}};
    nlohmann::json setup {{"setup",
                           {{"model", ticket.model},
                            {"generationConfig", config},
                            {"inputAudioTranscription", nlohmann::json::object()},
                            {"outputAudioTranscription", nlohmann::json::object()}}}};
    // A default dump() throws on invalid UTF-8 in a string; this handler writes the replacement
    // character instead.
    return setup.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TranslateSocket::open() {
    stop();  // a socket opened again starts afresh
    auto state = std::make_shared<State>();
    // The callbacks are copied here, so one assigned to the socket later takes effect only at the
    // next open().
    state->onPlayback = onPlayback;
    state->onSource = onSource;
    state->onTranslated = onTranslated;
    state->onStatus = onStatus;
    state->onDropped = onDropped;
    state->stopped = false;

    auto client = std::make_shared<WebSocketClient>();
    // The State owns the client and the client owns these callbacks; a strong pointer in them
    // would form a cycle lasting until stop() takes the client out.
    std::weak_ptr<State> weak = state;
    client->onFrame = [weak](std::string frame, bool) {
        const auto s = weak.lock();
        if (!s || s->stopped)
            return;
        // Binary frames count only when they hold UTF-8 JSON; the parser refuses anything else.
        const auto message = nlohmann::json::parse(frame, nullptr, false);
        // With exceptions turned off, a failed parse yields a discarded value, which is not an
        // object. Bare arrays and numbers are ignored the same way.
        if (message.is_object())
            s->consume(message);
    };
    // An end that follows stop() is silent here, because stop() sets the flag before it closes the
    // client.
    client->onEnd = [weak](std::string reason, int) {
        const auto s = weak.lock();
        if (!s || s->stopped)
            return;
        SystemLog::warning("translation connection dropped: " + reason.substr(0, 300));
        s->status(L10n::t("translate.status.dropped"));
        if (s->onDropped)
            s->onDropped();
    };
    {
        std::lock_guard lock(state->sendMutex);
        state->client = client;
    }
    // Published only once the callbacks, the flag and the client are set, so push() cannot load a
    // half-filled State.
    state_.store(state);

    const auto address = secureSocketAddress(ticket_.url);
    if (!address) {
        // Speech and the ticket's secret travel only over a verified TLS connection.
        client->refuse("The translation address is not a secure WebSocket address.");
        return;
    }
    WebSocketClient::Endpoint endpoint;
    endpoint.tls = true;
    endpoint.host = address->host;
    endpoint.port = address->port;
    endpoint.target = address->target;
    endpoint.extraCAFile = ticket_.extraCAFile;
    client->open(endpoint);
    client->send(setupMessage(ticket_, target_));
}

void TranslateSocket::push(std::span<const std::int16_t> samples) {
    const auto state = state_.load();
    if (state->stopped || samples.empty())
        return;
    std::lock_guard lock(state->sendMutex);
    // Checked again under the lock, since stop() may have run after the first check and taken the
    // client away.
    if (state->stopped || !state->client)
        return;
    for (const auto sample : samples) {
        // Puts the low byte first whatever the machine's byte order: -2 becomes 0xFFFE and leaves
        // as FE FF.
        const auto v = static_cast<std::uint16_t>(sample);
        state->carry += static_cast<char>(v & 0xff);
        state->carry += static_cast<char>(v >> 8);
    }
    std::size_t at = 0;
    // With 1000 bytes carried, a push of 640 samples makes 2280: one chunk is sent and 680 bytes
    // wait for the next push. What still waits at stop() is discarded.
    for (; state->carry.size() - at >= chunkBytes; at += chunkBytes) {
        nlohmann::json message {
            {"realtimeInput",
             {{"audio", {{"data", base64(state->carry.substr(at, chunkBytes))}, {"mimeType", "audio/pcm;rate=16000"}}}}}};
        state->client->send(message.dump());
    }
    state->carry.erase(0, at);
}

// A second call finds no client and closes nothing, so open() and the destructor can both call it
// at any point.
void TranslateSocket::stop() {
    const auto state = state_.load();
    state->stopped = true;
    std::shared_ptr<WebSocketClient> client;
    {
        std::lock_guard lock(state->sendMutex);
        client = std::move(state->client);
        state->carry.clear();
    }
    // Closed after the mutex is released, so a push() on another thread does not wait for the
    // close.
    if (client)
        client->close(1001);  // the client's release waits for the closing handshake, bounded
}

} // namespace korvessa
