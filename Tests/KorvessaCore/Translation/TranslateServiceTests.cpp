// The translation service's requests and live socket against a loopback TLS service (python3
// websockets) behind a test authority, with espeak-ng speech.

#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateSocket.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/LoopbackTls.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <map>
#include <variant>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Runs the translation client's ticket, voices and usage requests and its socket against a Python
// service that records what it receives. The fixture stores the service's addresses, authority
// file and credentials, then builds the endpoint from them. Tests call the client and read the
// service's files back from the temporary folder: http.log for requests, ws.log for socket events
// and speech.raw for the audio. Socket callbacks arrive on another thread, so Heard collects them
// under a mutex and tests poll until the expected count is there. Answers that differ from the
// service's usual ones are posted with script() before the requests that use them.
constexpr const char* kCredentials = "tr-secret-7";

// A file that cannot be opened reads as an empty string, so a log can be polled before the service
// has created it.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<nlohmann::json> lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> out;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

// The log holds headers as name and value pairs. In the map a repeated name keeps its last value,
// and names compare case-sensitively.
std::map<std::string, std::string> headersOf(const nlohmann::json& entry) {
    std::map<std::string, std::string> out;
    for (const auto& pair : entry["headers"]) out[pair[0].get<std::string>()] = pair[1].get<std::string>();
    return out;
}

class TranslateServiceTest : public ::testing::Test {
protected:
    // The addresses and the credentials must be stored before TranslateEndpoint::current() runs,
    // or the endpoint would lack them. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        auto& defaults = UserDefaults::standard();
        defaults.set(TranslateEndpoint::ticketKey, service.base() + "/v1/ticket");
        defaults.set(TranslateEndpoint::voicesKey, service.base() + "/v1/voices");
        defaults.set(TranslateEndpoint::usageKey, service.base() + "/v1/usage");
        defaults.set(TranslateEndpoint::authorityKey, service.caFile());
        ASSERT_TRUE(Keychain::write(TranslateEndpoint::credentialsItem, kCredentials));
        endpoint = TranslateEndpoint::current();
    }

    // Takes an array of status and body pairs. Callers count on one answer being used per request,
    // in array order. The request needs the fixture's authority file because the service's
    // certificate comes from a test authority.
    void script(const nlohmann::json& answers) {
        HttpsRequest r;
        r.method = "POST";
        r.url = service.base() + "/_fixture/answers";
        r.body = answers.dump();
        r.extraCAFile = service.caFile();
        ASSERT_TRUE(Https::send(r));
    }

    // The logs are read from disk again on each call, which is what lets a polling condition see
    // new entries.
    std::vector<nlohmann::json> httpLog() const { return lines(folder / "http.log"); }
    std::vector<nlohmann::json> wsLog() const { return lines(folder / "ws.log"); }
    std::vector<nlohmann::json> wsLog(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (auto& e : wsLog())
            if (e["kind"] == kind) out.push_back(e);
        return out;
    }

    // The folder has to be declared before the service: members are initialised in declaration
    // order, and the service's arguments use the folder's path.
    std::filesystem::path folder = test::makeTempDir("translate-service");
    test::LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py", {folder.string(), kCredentials}};
    TranslateEndpoint endpoint;
};

// What one socket handed back, from the network thread.
struct Heard {
    // Guards the vectors and the counter below, which the socket's callbacks write while the test
    // thread reads.
    std::mutex mutex;
    std::vector<std::string> playback, sources, translated, statuses;
    int dropped = 0;

    // The callbacks capture this object's address, so a Heard must outlive the socket it listens
    // to; the tests declare it first. Call this before open(), so that no early event is missed.
    void listen(TranslateSocket& socket) {
        socket.onPlayback = [this](std::string b) { std::lock_guard l(mutex); playback.push_back(std::move(b)); };
        socket.onSource = [this](std::string t) { std::lock_guard l(mutex); sources.push_back(std::move(t)); };
        socket.onTranslated = [this](std::string t) { std::lock_guard l(mutex); translated.push_back(std::move(t)); };
        socket.onStatus = [this](std::string t) { std::lock_guard l(mutex); statuses.push_back(std::move(t)); };
        socket.onDropped = [this] { std::lock_guard l(mutex); ++dropped; };
    }
    // Runs f with the lock held and returns its result by value. The mutex is not recursive, so f
    // must not call with() again.
    template <class F>
    auto with(F f) {
        std::lock_guard l(mutex);
        return f(*this);
    }
};

// espeak-ng speech as 16 kHz mono signed 16-bit samples.
std::vector<std::int16_t> speech(const std::filesystem::path& folder) {
    const auto wav = (folder / "speech.wav").string();
    const auto raw = (folder / "speech16k.raw").string();
    // If either tool cannot run or fails, the result is empty, and the caller's size check then
    // fails.
    const auto spoken = ChildProcess::run({"espeak-ng", "-v", "en", "-w", wav, "Good evening and welcome to the show"});
    if (!spoken || spoken->status != 0)
        return {};
    // The s16le format writes bare samples without a header, so the file's bytes can be copied
    // straight into 16-bit integers.
    const auto converted = ChildProcess::run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-ar", "16000", "-ac", "1",
                                              "-f", "s16le", raw});
    if (!converted || converted->status != 0)
        return {};
    const auto bytes = readFile(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Counts sign changes between neighbouring 16-bit samples, with zero counted as positive. A tone
// crosses zero twice per period, so 50 ms of 440 Hz gives about 2 x 440 x 0.05 = 44. An odd last
// byte is ignored.
int zeroCrossings(const std::string& bytes) {
    int crossings = 0;
    std::int16_t last = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        if (i > 0 && ((last < 0) != (v < 0)))
            ++crossings;
        last = v;
    }
    return crossings;
}

} // namespace

TEST_F(TranslateServiceTest, TicketVoicesAndUsageGoOutExactlyWithTheKeychainCredentials) {
    const auto withVoice = TranslateSession::mint(endpoint, "tr", "en", "Aoede");
    // The result's index tells the outcome: 0 is a ticket, 1 a refusal with a message, 2 a
    // transport error.
    ASSERT_EQ(withVoice.index(), 0u);
    const auto& ticket = std::get<0>(withVoice);
    EXPECT_TRUE(ticket.url.starts_with("wss://127.0.0.1:") && ticket.url.ends_with("/live")) << ticket.url;
    EXPECT_EQ(ticket.model, "models/test");
    EXPECT_EQ(ticket.voice, "Aoede");
    // With an empty voice the request body has no "voice" key at all, as the second expected entry
    // shows.
    ASSERT_EQ(TranslateSession::mint(endpoint, "en", "tr", "").index(), 0u);

    const std::vector<TranslateSession::Voice> voices {{"v1", "Aoede", "female"}, {"Puck", "Puck", "male"}};
    EXPECT_EQ(TranslateSession::loadVoices(endpoint), voices);

    TranslateSession::settle(endpoint, "tr", "en", 12);
    // Four entries are two tickets, one voices request and one usage report. settle() gives the
    // test no result to check, so the log shows when its report has arrived.
    ASSERT_TRUE(test::eventually([&] { return httpLog().size() == 4; }, 60s));

    const auto log = httpLog();
    struct Expected {
        const char* method;
        const char* path;
        std::map<std::string, std::string> headers;  // beside Host and Content-Length
        nlohmann::json body;                         // null: no body
    };
    const std::string bearer = std::string("Bearer ") + kCredentials;
    const std::vector<Expected> expected {
        {"POST", "/v1/ticket", {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", bearer}},
         {{"source_lang", "tr"}, {"target_lang", "en"}, {"voice", "Aoede"}}},
        {"POST", "/v1/ticket", {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", bearer}},
         {{"source_lang", "en"}, {"target_lang", "tr"}}},
        {"GET", "/v1/voices", {{"Accept", "application/json"}, {"Authorization", bearer}}, nullptr},
        {"POST", "/v1/usage", {{"Content-Type", "application/json"}, {"Authorization", bearer}},
         {{"source_lang", "tr"}, {"target_lang", "en"}, {"duration_sec", 12}}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i]["method"], expected[i].method);
        EXPECT_EQ(log[i]["path"], expected[i].path);
        auto headers = headersOf(log[i]);
        // Host and Content-Length are taken out because they follow from the address and the body.
        // The rest must match as a whole map, so an unexpected extra header fails too.
        headers.erase("Host");
        headers.erase("Content-Length");
        EXPECT_EQ(headers, expected[i].headers);
        if (expected[i].body.is_null())
            EXPECT_EQ(log[i]["body"], "");
        else
            EXPECT_EQ(nlohmann::json::parse(log[i]["body"].get<std::string>()), expected[i].body);
    }
}

TEST_F(TranslateServiceTest, ARefusalIsToldApartFromATransportError) {
    struct Case {
        const char* name;
        nlohmann::json answer;
        std::string message;  // empty: a ticket with the default model
    };
    // The refusal text is the answer's "message", else its "error", else a general text with the
    // HTTP status. So 403 with both fields gives "No plan", while a 500 in plain text gives
    // "Translation session failed (500)". A 200 without a usable wss address is a refusal too.
    const std::vector<Case> cases {
        {"only ok and an address", {{"status", 200}, {"body", {{"ok", true}, {"wss_url", "wss://127.0.0.1:9/x?k=1"}}}}, ""},
        {"busy", {{"status", 200}, {"body", {{"ok", false}, {"message", "Busy"}}}}, "Busy"},
        {"plain text error", {{"status", 500}, {"body", "Internal Server Error"}}, "Translation session failed (500)"},
        {"refused credentials", {{"status", 401}, {"body", {{"error", "unauthorized"}}}}, "unauthorized"},
        {"message before error", {{"status", 403}, {"body", {{"error", "e"}, {"message", "No plan"}}}}, "No plan"},
        {"no address", {{"status", 200}, {"body", {{"ok", true}}}}, "Translation session failed (200)"},
        {"a clear-text socket", {{"status", 200}, {"body", {{"ok", true}, {"wss_url", "ws://127.0.0.1:9/x"}}}},
         "Translation session failed (200)"},
        {"an array", {{"status", 200}, {"body", "[1,2]"}}, "Translation session failed (200)"},
    };
    // The answers are posted together, so the loop below must mint exactly once per case and in
    // the same order, or later cases would get another case's answer.
    nlohmann::json answers = nlohmann::json::array();
    for (const auto& c : cases) answers.push_back(c.answer);
    script(answers);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto minted = TranslateSession::mint(endpoint, "tr", "en", "Puck");
        if (c.message.empty()) {
            ASSERT_EQ(minted.index(), 0u);
            EXPECT_EQ(std::get<0>(minted).model, TranslateSession::defaultModel);
            // The answer named no voice, so the ticket carries the requested one.
            EXPECT_EQ(std::get<0>(minted).voice, "Puck");
        } else {
            ASSERT_EQ(minted.index(), 1u);
            EXPECT_EQ(std::get<1>(minted).message, c.message);
        }
    }

    // Nobody listening: a transport error the callers retry, never a refusal.
    auto unreachable = endpoint;
    unreachable.ticketURL = "https://127.0.0.1:1/v1/ticket";
    const auto minted = TranslateSession::mint(unreachable, "tr", "en", "");
    ASSERT_EQ(minted.index(), 2u);
    EXPECT_EQ(std::get<2>(minted).code, "https.transport");
    // The error's detail must not repeat the credentials sent with the request.
    EXPECT_EQ(std::get<2>(minted).detail.find(kCredentials), std::string::npos);

    // A voices answer that is not a list gives none.
    script(nlohmann::json::array({{{"status", 200}, {"body", {{"ok", true}, {"voices", "Aoede"}}}},
                                  {{"status", 500}, {"body", ""}}}));
    // Each call uses up one scripted answer: first a "voices" value that is a string, then a 500
    // with an empty body.
    EXPECT_TRUE(TranslateSession::loadVoices(endpoint).empty());
    EXPECT_TRUE(TranslateSession::loadVoices(endpoint).empty());
}

TEST_F(TranslateServiceTest, SpeechGoesOutInChunksAndTranscriptsAndSoundComeBack) {
    const auto samples = speech(folder);
    // More than 16,000 samples is over a second of speech, enough for at least 20 chunks. An empty
    // result from speech() also stops the test here.
    ASSERT_GT(samples.size(), 16000u) << "espeak-ng and ffmpeg make the speech";

    const auto minted = TranslateSession::mint(endpoint, "en", "tr", "Aoede");
    ASSERT_EQ(minted.index(), 0u);
    Heard heard;
    {
        TranslateSocket socket(std::get<0>(minted), "tr");
        heard.listen(socket);
        socket.open();
        // 10 ms blocks, as the desk pushes them; the tail under one chunk is never sent.
        for (std::size_t at = 0; at < samples.size(); at += 160)
            socket.push(std::span(samples).subspan(at, std::min<std::size_t>(160, samples.size() - at)));
        // Integer division leaves out the unsent tail: 16,100 samples are 32,200 bytes, which make
        // 20 chunks of 1600 with 200 bytes left over.
        const auto chunks = samples.size() * 2 / TranslateSocket::chunkBytes;
        ASSERT_TRUE(test::eventually([&] { return wsLog("audio").size() == chunks; }, 60s));
        // This is the last wait for callbacks. The playback, translation and status checks further
        // down count on those having arrived by the time the socket is stopped.
        ASSERT_TRUE(test::eventually([&] { return heard.with([](Heard& h) { return h.sources.size() == 3; }); }, 60s));
        socket.stop();
    }
    ASSERT_TRUE(test::eventually([&] { return wsLog("close").size() == 1; }, 60s));
    // 1001 is the WebSocket "going away" code. A stop from this side is not a drop, so the dropped
    // count checked at the end stays 0.
    EXPECT_EQ(wsLog("close")[0]["code"], 1001);

    const auto setup = wsLog("setup");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0]["path"], "/live");
    // The whole message is compared, so an extra field fails as well. The model and voice come
    // from the ticket, the target language from the socket's constructor.
    EXPECT_EQ(setup[0]["message"], nlohmann::json::parse(R"({"setup": {
        "model": "models/test",
        "generationConfig": {"responseModalities": ["AUDIO"],
                             "translationConfig": {"targetLanguageCode": "tr", "echoTargetLanguage": true},
                             "speechConfig": {"voiceConfig": {"prebuiltVoiceConfig": {"voiceName": "Aoede"}}}},
        "inputAudioTranscription": {}, "outputAudioTranscription": {}}})"));

    const auto chunks = samples.size() * 2 / TranslateSocket::chunkBytes;
    for (const auto& audio : wsLog("audio")) {
        // 1600 bytes are 800 samples, or 50 ms at 16 kHz, so five of the 320-byte blocks pushed
        // above fill one chunk.
        EXPECT_EQ(audio["bytes"], 1600);
        EXPECT_EQ(audio["mimeType"], "audio/pcm;rate=16000");
    }
    const auto sent = readFile(folder / "speech.raw");
    ASSERT_EQ(sent.size(), chunks * TranslateSocket::chunkBytes);
    // The service's recording must equal the start of the speech byte for byte, which rules out
    // lost, repeated or reordered chunks.
    EXPECT_EQ(std::memcmp(sent.data(), samples.data(), sent.size()), 0);

    heard.with([](Heard& h) {
        // Two blobs of 24 kHz tones (50 ms of 440 Hz, 100 ms of 660 Hz); the picture and the blob
        // that decodes to nothing are not sound.
        EXPECT_EQ(h.playback.size(), 2u);
        // EXPECT does not stop the test, so this check keeps the indexing below within range.
        if (h.playback.size() == 2) {
            // 2400 bytes are 1200 samples, or 50 ms at 24 kHz.
            EXPECT_EQ(h.playback[0].size(), 2400u);
            EXPECT_NEAR(zeroCrossings(h.playback[0]), 44, 2);
            EXPECT_EQ(h.playback[1].size(), 4800u);
            EXPECT_NEAR(zeroCrossings(h.playback[1]), 132, 2);
        }
        ASSERT_EQ(h.sources.size(), 3u);
        // Source texts are handed over accumulated: the second callback repeats "Good " and adds
        // to it.
        EXPECT_EQ(h.sources[0], "Good ");
        EXPECT_EQ(h.sources[1], "Good evening");
        // The long piece leaves only a tail, cut where a character starts.
        const std::string tail = h.sources[2];
        EXPECT_LE(tail.size(), TranslateSocket::transcriptTail);
        // "ş" takes two bytes in UTF-8. When the limit would split one, the cut moves on by a
        // byte, so the tail is either the full limit or one byte less.
        EXPECT_GT(tail.size(), TranslateSocket::transcriptTail - 2);
        EXPECT_EQ(tail.substr(0, 2), "ş");
        EXPECT_EQ(tail.back(), 'a');
        EXPECT_EQ(h.translated, std::vector<std::string> {"İyi akşamlar"});
        // The service's own notice ("Quota low") is told in the user's language, not as it came.
        EXPECT_EQ(h.statuses, std::vector<std::string> {L10n::t("translate.status.serviceProblem")});
        EXPECT_EQ(h.dropped, 0);
    });
}

TEST_F(TranslateServiceTest, ADroppedConnectionIsToldAndAClearTextAddressNeverConnects) {
    const auto minted = TranslateSession::mint(endpoint, "en", "tr", "");
    ASSERT_EQ(minted.index(), 0u);
    struct Case {
        const char* name;
        std::string url;
        bool connects;
    };
    const auto& ticket = std::get<0>(minted);
    // substr(3) drops "wss" and keeps the rest, so the second address differs from the first in
    // its scheme alone.
    const std::vector<Case> cases {
        {"the service goes away", ticket.url + "/drop", true},
        {"a clear-text address", "ws" + ticket.url.substr(3) + "/drop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = ticket;
        t.url = c.url;
        Heard heard;
        TranslateSocket socket(t, "tr");
        heard.listen(socket);
        socket.open();
        ASSERT_TRUE(test::eventually([&] { return heard.with([](Heard& h) { return h.dropped == 1; }); }, 60s));
        heard.with([](Heard& h) {
            // This is checked as soon as the dropped count is 1, so the status has to be reported
            // no later than the drop. Both cases give the same text.
            ASSERT_EQ(h.statuses.size(), 1u);
            EXPECT_EQ(h.statuses[0], L10n::t("translate.status.dropped"));
        });
        socket.stop();
    }
    // Only the verified connection reached the service; without a voice its setup asks for none.
    const auto setup = wsLog("setup");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_FALSE(setup[0]["message"]["setup"]["generationConfig"].contains("speechConfig"));
}
