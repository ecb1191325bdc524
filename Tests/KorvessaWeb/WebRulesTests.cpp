// The pure rules of the web bridge: typed addresses, identities and host keys, refused ad
// navigations, the page message protocol, popup sizes, the page sound mix and engine switches.

#include "KorvessaWeb/AddressRules.hpp"
#include "KorvessaWeb/PageProtocol.hpp"
#include "KorvessaWeb/PageSoundMix.hpp"
#include "KorvessaWeb/WebEngine.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "KorvessaWeb/ZoomLink.hpp"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {
namespace {

// Checks rules that need no page and no running engine, mostly as tables of input and expected
// result that a loop walks through, with the input printed on failure. Text goes in and a plain
// value or an empty optional comes out, so refusal is tested the same way as success. Only the
// sound mix carries state from call to call. The last test depends on its process: the engine must
// not have been prepared there. This constant is the search address handed to
// AddressRules::resolve.
constexpr std::string_view kSearch = "https://search.example";

TEST(AddressRules, TypedTextLoadsAsAnAddressOrASearch) {
    struct Case {
        std::string typed;
        // Empty when there is nothing to load.
        std::optional<std::string> loads;
    };
    // A space inside decides for a search even when the text begins like a host: outer blanks are
    // trimmed and "example.com/a b" becomes q=example.com%2Fa%20b. A single word without a dot is
    // searched too, except localhost. An address with its own scheme is left alone, and upper case
    // in a host is kept.
    const std::vector<Case> cases {
        {"example.com", "https://example.com"},
        {"  example.com/a b", "https://search.example/search?q=example.com%2Fa%20b"},
        {"localhost:8080/x", "https://localhost:8080/x"},
        {"LocalHost", "https://LocalHost"},
        {"//news.example/today", "https://news.example/today"},
        {"http://127.0.0.1:9/p?q=1", "http://127.0.0.1:9/p?q=1"},
        {"korvessa", "https://search.example/search?q=korvessa"},
        {"two words", "https://search.example/search?q=two%20words"},
        {"a+b&c=d", "https://search.example/search?q=a%2Bb%26c%3Dd"},
        {" \n\t ", std::nullopt},
        {"", std::nullopt},
    };
    // The quotes in the failure text make leading and trailing blanks visible.
    for (const Case& c : cases) EXPECT_EQ(AddressRules::resolve(c.typed, kSearch), c.loads) << "'" << c.typed << "'";
}

TEST(AddressRules, IdentityAndHostKeys) {
    // The identity is for comparing, not for loading: blanks and the fragment go, everything
    // including the path is put in lower case, and trailing slashes are dropped. The fragment has
    // to go before the slashes, or the one in front of "#top" would stay.
    EXPECT_EQ(AddressRules::identity("  HTTPS://Example.com/Path/#top "), "https://example.com/path");
    EXPECT_EQ(AddressRules::identity("https://example.com///"), "https://example.com");
    EXPECT_EQ(AddressRules::identity("https://example.com"), AddressRules::identity("https://EXAMPLE.com/"));
    EXPECT_EQ(AddressRules::host("https://www.Video.example/watch?v=1"), "video.example");
    EXPECT_EQ(AddressRules::host("about:blank"), "");
}

TEST(AddressRules, AdClickNavigationsAreRefused) {
    struct Case {
        const char* address;
        bool blocked;
    };
    // Ad hosts are refused whatever the rest of the address says, and in any case of letters. The
    // click parameters count only for some sites: gclid is refused on tiktok.com but passes on
    // google.com. Their names are case-sensitive, so GCLID passes. Text that isn't an address
    // isn't blocked.
    const Case cases[] {
        {"https://pagead2.googlesyndication.com/pagead/x", true},
        {"https://AD.DOUBLECLICK.NET/ddm/clk", true},
        {"https://www.googleadservices.com/pagead/aclk?sa=L", true},
        {"https://www.google.com/search?q=x&gclid=abc", false},
        {"https://translate.google.com/?sl=auto", false},
        {"https://www.tiktok.com/@a?gclid=1", true},
        {"https://www.tiktok.com/@a?attr_medium=pmax", true},
        {"https://www.tiktok.com/@a?GCLID=1", false},
        {"https://www.tiktok.com/@a", false},
        {"not an address", false},
        {"https://news.example/story", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AddressRules::isBlockedAdNavigation(c.address), c.blocked) << c.address;
}

TEST(PageProtocol, OnlyWellFormedLinesWithTheTokenAreMessages) {
    const std::string token = PageProtocol::makeToken();
    ASSERT_EQ(token.size(), 32u);
    // Each call must give a new token; a fixed one could be learned from one page and used in
    // another.
    EXPECT_NE(token, PageProtocol::makeToken());
    const std::string good = "__KORVESSA__{\"t\":\"picked\",\"k\":\"" + token + "\"}";
    const auto message = PageProtocol::parse(good, token);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->value("t", ""), "picked");
    // The token is taken out once it has been checked, so code further on never sees it.
    EXPECT_FALSE(message->contains("k"));

    // In order: no token, a wrong one, one that isn't a string, text before the prefix, an array
    // in place of an object, broken JSON, and a line that is too long. The last carries the right
    // token and padding of maxMessageBytes, so its size alone must refuse it.
    const std::vector<std::string> refused {
        "__KORVESSA__{\"t\":\"picked\"}",
        "__KORVESSA__{\"t\":\"picked\",\"k\":\"other\"}",
        "__KORVESSA__{\"t\":\"picked\",\"k\":5}",
        "x__KORVESSA__{\"t\":\"picked\",\"k\":\"" + token + "\"}",
        "__KORVESSA__[\"" + token + "\"]",
        "__KORVESSA__{broken",
        "__KORVESSA__{\"k\":\"" + token + "\",\"pad\":\"" + std::string(PageProtocol::maxMessageBytes, 'x') + "\"}",
    };
    for (const std::string& line : refused) EXPECT_FALSE(PageProtocol::parse(line, token)) << line.substr(0, 80);
    EXPECT_FALSE(PageProtocol::parse("__KORVESSA__{\"k\":\"\"}", ""));
}

TEST(PageProtocol, ScriptLiteralsEscapeEverythingThatEndsALiteralOrALine) {
    // The result comes with its quotes and can be put straight into a script. A quote, a backslash
    // or a line break left as it is would end the literal early or break the script.
    EXPECT_EQ(PageProtocol::scriptLiteral("a'b\\c\nd\re"), "'a\\'b\\\\c\\nd\\re'");
    // U+2028 and U+2029 count as line ends in JavaScript, so they are written as escapes, while
    // other characters outside ASCII pass unchanged.
    EXPECT_EQ(PageProtocol::scriptLiteral("x\u2028y\u2029z"), "'x\\u2028y\\u2029z'");
    EXPECT_EQ(PageProtocol::scriptLiteral("ç€"), "'ç€'");
}

nlohmann::json pcm(const std::vector<float>& samples) {
    // Packs the raw bytes of the floats as base64, the form in which a page sends sound: 4 samples
    // become 16 bytes. Tests change single entries of the result to make bad blocks.
    const QByteArray bytes(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(samples.size() * sizeof(float)));
    return {{"t", "pcm"}, {"c", 1}, {"s", 7}, {"r", 44100}, {"d", bytes.toBase64().toStdString()}};
}

TEST(PageProtocol, SoundBlocksAreWholeStereoFramesAtASaneRate) {
    // Four samples are two stereo frames. The values are exact in binary, so they can be compared
    // for equality after the round trip.
    auto block = PageProtocol::soundBlock(pcm({0.5f, -0.5f, 0.25f, -0.25f}));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->samples, (std::vector<float> {0.5f, -0.5f, 0.25f, -0.25f}));
    EXPECT_EQ(block->rate, 44100);
    EXPECT_EQ(block->stream, 1);
    EXPECT_EQ(block->sequence, 7);

    EXPECT_FALSE(PageProtocol::soundBlock(pcm({0.5f})));               // half a frame
    EXPECT_FALSE(PageProtocol::soundBlock(pcm({0.5f, 0.5f, 0.5f})));   // not whole frames
    auto badRate = pcm({0.1f, 0.1f});
    // A rate of 0 is refused, while a missing rate, tested below, is read as 48000.
    badRate["r"] = 0;
    EXPECT_FALSE(PageProtocol::soundBlock(badRate));
    auto notBase64 = pcm({0.1f, 0.1f});
    notBase64["d"] = "%%%%";
    EXPECT_FALSE(PageProtocol::soundBlock(notBase64));
    auto noRate = pcm({0.1f, 0.1f});
    noRate.erase("r");
    EXPECT_EQ(PageProtocol::soundBlock(noRate)->rate, 48000);
}

// A page names the site whose media it cannot hear; only a plain host reaches the status line.
TEST(PageProtocol, UnheardMediaNamesAPlainHost) {
    const auto unheard = [](const nlohmann::json& host) { return PageProtocol::unheardHost({{"t", "unheard"}, {"h", host}}); };
    EXPECT_EQ(unheard("cdn.example.com"), "cdn.example.com");
    EXPECT_EQ(unheard("localhost:8080"), "localhost:8080");
    EXPECT_EQ(unheard("[::1]:8080"), "[::1]:8080");
    // A space, markup, a line break, 300 characters and a number are among the refused, since the
    // name is shown to the user as it stands.
    for (const nlohmann::json& refused : {nlohmann::json(""), nlohmann::json("a b"), nlohmann::json("<b>x</b>"),
                                          nlohmann::json("x\ny"), nlohmann::json(std::string(300, 'a')), nlohmann::json(42)})
        EXPECT_FALSE(unheard(refused)) << refused.dump();
    // A valid host isn't enough: the message must also be of the "unheard" kind.
    EXPECT_FALSE(PageProtocol::unheardHost({{"t", "pcm"}, {"h", "cdn.example.com"}}));
    EXPECT_FALSE(PageProtocol::unheardHost({{"t", "unheard"}}));
}

TEST(PageProtocol, PopupSizesAndFeedNames) {
    using Size = PageProtocol::PopupSize;
    EXPECT_EQ(PageProtocol::feedPopupSize(0, 0), (Size {1280, 720}));
    // Each side is limited by itself: 10 is raised to 64 and 5000 lowered to 2160, so the
    // proportions asked for aren't kept.
    EXPECT_EQ(PageProtocol::feedPopupSize(10, 5000), (Size {64, 2160}));
    EXPECT_EQ(PageProtocol::ordinaryPopupSize(2000, 100), (Size {1400, 360}));
    // A side that is zero or negative counts as not given and takes the default, not the minimum.
    EXPECT_EQ(PageProtocol::ordinaryPopupSize(0, -1), (Size {480, 640}));
    const std::string token = "abc";
    // A feed window's name is the prefix, the token, a number and an id, joined by underscores.
    // The token must match and the name must start with the prefix, so a page that doesn't know
    // the token can't pass a window off as a feed.
    EXPECT_TRUE(PageProtocol::isFeedWindowName("__korvessa_feed_abc_3_elem1", token));
    EXPECT_FALSE(PageProtocol::isFeedWindowName("__korvessa_feed_3_elem1", token));
    EXPECT_FALSE(PageProtocol::isFeedWindowName("__korvessa_feed_abc_3elem1", token));
    EXPECT_FALSE(PageProtocol::isFeedWindowName("x__korvessa_feed_abc_3_elem1", token));
    EXPECT_FALSE(PageProtocol::isFeedWindowName("__korvessa_feed_abd_3_elem1", token));
}

TEST(PageSoundMix, StreamsAreSummedInOrderAndAStaleOneStopsHoldingBack) {
    PageSoundMix mix;
    std::vector<float> out;
    mix.onMix = [&](std::span<const float> block, double) { out.insert(out.end(), block.begin(), block.end()); };
    // The arguments are stream, sequence number, samples, rate and time in seconds.
    mix.push(0, 0, std::vector<float> {1, 1, 1, 1}, 48000, 0.0);
    EXPECT_EQ(out, (std::vector<float> {1, 1, 1, 1}));  // one stream passes at once
    mix.push(1, 0, std::vector<float> {2, 2}, 48000, 0.01);
    // Stream 1 has one frame waiting, so only one frame can be summed: 1 + 2 = 3 on both channels.
    // The second frame of this block stays back until stream 1 delivers more or is given up.
    mix.push(0, 1, std::vector<float> {1, 1, 1, 1}, 48000, 0.02);
    EXPECT_EQ(out, (std::vector<float> {1, 1, 1, 1, 3, 3}));  // the two summed, not one after the other
    mix.push(0, 1, std::vector<float> {9, 9}, 48000, 0.03);    // a repeated sequence is dropped
    EXPECT_EQ(out.size(), 6u);
    // Stream 1 was last heard at 0.01, almost a second earlier, so it is no longer waited for. The
    // frame held back and the new one come out together, four samples of 1, and the 9s of the
    // repeated block never appear.
    mix.push(0, 2, std::vector<float> {1, 1}, 48000, 1.0);     // stream 1 went quiet long ago
    EXPECT_EQ(out, (std::vector<float> {1, 1, 1, 1, 3, 3, 1, 1, 1, 1}));
}

TEST(ZoomLink, PastedTextBecomesOneMeeting) {
    struct Case {
        const char* pasted;
        // Both are empty when the text isn't a meeting. For a meeting both are set, which the loop
        // relies on when it reads them.
        std::optional<std::string> number, password;
    };
    // Bare text may group its digits with spaces or dashes; 8 digits are too few and 13 too many,
    // and a letter spoils it. Links must be on a Zoom host or use the zoommtg scheme, and a known
    // path must lead to the number. When pwd and password are both given, pwd wins, and parameter
    // names are case-sensitive.
    const Case cases[] = {
        {"123 456 7890", "1234567890", ""},
        {" 123-456-7890\n", "1234567890", ""},
        {"12345678", std::nullopt, std::nullopt},
        {"1234567890123", std::nullopt, std::nullopt},
        {"1234567890a", std::nullopt, std::nullopt},
        {"https://us02web.zoom.us/j/85012345678?pwd=AbC.1", "85012345678", "AbC.1"},
        {"zoommtg://elsewhere.example/join?action=join&confno=85012345678&pwd=x9", "85012345678", "x9"},
        {"https://zoom.us/j/987654321?confno=12345678", "987654321", ""},  // a short confno falls back to the path
        {"https://zoom.us/my/jane.doe_1", "jane.doe_1", ""},
        {"https://zoom.us/my/jane%20doe", std::nullopt, std::nullopt},
        {"https://app.zoom.us/wc/join/85012345678", "85012345678", ""},
        {"https://app.zoom.us/wc/85012345678/join?prefer=1", "85012345678", ""},
        {"https://zoom.us/meeting/85012345678", std::nullopt, std::nullopt},
        {"https://example.com/j/85012345678", std::nullopt, std::nullopt},
        {"zoom.us/j/85012345678", "85012345678", ""},
        {"https://zoom.us/j/85012345678?pwd=first&password=second", "85012345678", "first"},
        {"https://zoom.us/j/85012345678?PWD=caps", "85012345678", ""},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto meeting = ZoomLink::parse(c.pasted);
        // Stops the test here on a mismatch, because the lines below read both optionals.
        ASSERT_EQ(meeting.has_value(), c.number.has_value()) << c.pasted;
        if (!meeting) continue;
        EXPECT_EQ(meeting->number, *c.number) << c.pasted;
        EXPECT_EQ(meeting->password, *c.password) << c.pasted;
    }
    // Whatever form was pasted, the result is one web client address, with pwd added only when a
    // password is known.
    EXPECT_EQ(ZoomLink::parse("https://zoom.us/j/85012345678?pwd=AbC1")->url,
              "https://app.zoom.us/wc/85012345678/join?prefer=1&pwd=AbC1&uname=Korvessa");
    EXPECT_EQ(ZoomLink::parse("850 1234 5678")->url, "https://app.zoom.us/wc/85012345678/join?prefer=1&uname=Korvessa");
}

TEST(WebRuntime, SwitchesLanguageAndAgent) {
    WebRuntime::Setup setup;
    setup.language = "tr";
    auto switches = WebRuntime::engineSwitches(setup);
    EXPECT_NE(std::find(switches.begin(), switches.end(), "--lang=tr-TR"), switches.end());
    // rfind with position 0 matches only at the start, so this counts switches that begin with
    // --enable-features.
    EXPECT_EQ(std::count_if(switches.begin(), switches.end(), [](const std::string& s) { return s.rfind("--enable-features", 0) == 0; }), 0);
    setup.enableFeatures = "";
    EXPECT_EQ(WebRuntime::engineSwitches(setup).size(), switches.size());
    setup.enableFeatures = "FeatureA,FeatureB";
    EXPECT_EQ(WebRuntime::engineSwitches(setup).back(), "--enable-features=FeatureA,FeatureB");
    setup.enableFeatures = "A --no-sandbox";  // may not smuggle in another switch
    // The count stays the same, so a value with a space in it is dropped whole and not trimmed to
    // its first part.
    EXPECT_EQ(WebRuntime::engineSwitches(setup).size(), switches.size());
    for (const std::string& s : switches) EXPECT_EQ(s.find("sandbox"), std::string::npos) << s;

    // The form with a region comes first, then the bare language, then English as a fallback.
    // English isn't listed twice, and Arabic is given without a region.
    EXPECT_EQ(WebRuntime::acceptLanguage("tr"), "tr-TR,tr,en-US,en");
    EXPECT_EQ(WebRuntime::acceptLanguage("en"), "en-US,en");
    EXPECT_EQ(WebRuntime::acceptLanguage("ar"), "ar,en-US,en");
    // Only the QtWebEngine token and its space are taken out; the Chrome version stays, as pages
    // read it.
    EXPECT_EQ(WebRuntime::userAgent("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                    "QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36"),
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0.5005.177 Safari/537.36");
}

// A process whose application was made without the engine's preparation gets an error for every
// use of the engine, where opening it would end the process.
TEST(WebRuntime, AnUnpreparedProcessIsRefusedTheEngine) {
    // A condition for the rest: if anything in this process had prepared the engine, the calls
    // below would really open it.
    ASSERT_FALSE(WebRuntime::isPrepared());
    // The refusal comes back as an error value with a code, not as an exception, and start() below
    // must give the same code.
    const auto engine = WebEngine::open();
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().code, "web.engineUnavailable");
    const auto profile = WebRuntime::start();
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().code, "web.engineUnavailable");
    // A refused start must leave no trace of a running engine.
    EXPECT_FALSE(WebRuntime::isRunning());
}

} // namespace
} // namespace korvessa
