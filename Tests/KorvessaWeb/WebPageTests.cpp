// One off-screen page on the real engine, fed loopback fixture pages: its colour in the picture,
// its 440 Hz tone through the tap, input reaching a field once, messages without the page's
// token ignored, a hidden page left unrendered, and popups held to their limit.

#include "FixtureServer.hpp"
#include "KorvessaWeb/PageProtocol.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Support/TestEnvironment.hpp"
#include "WebEngineTestSupport.hpp"

#include <QInputMethodEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <optional>
#include <vector>

namespace korvessa {
namespace {

// Drives a real WebPage from a fixture page and judges it by what comes back out: pictures from
// latest(), sound and messages through callbacks, and script answers. SetUp brings up the
// application before the server, and open() then serves a body, loads it and waits for the load to
// end. The engine works asynchronously, so tests turn the Qt loop with spinUntil, either until a
// condition holds or, with a condition that stays false, for a fixed time in which something
// unwanted could still turn up. Handlers that must hear what a page does while loading are set
// before open().
class WebPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any page or server is made: the call prepares the engine if no application
        // exists yet, and that can't be done afterwards.
        test::webApplication();
        server = std::make_unique<test::FixtureServer>();
        ASSERT_TRUE(server->listening());
    }
    // Loads a fixture page and waits for it to finish loading.
    void open(WebPage& page, const std::string& path, const std::string& body) {
        // The path has to be on the server before loadURL asks for it.
        server->add(path, body);
        bool ended = false;
        // Set before the load starts, so that even a very quick end is heard. It replaces an
        // onLoadEnd the test may have set earlier, so a test that wants its own must set it after
        // open().
        page.onLoadEnd = [&](bool) { ended = true; };
        page.loadURL(server->url(path));
        ASSERT_TRUE(test::spinUntil([&] { return ended; }, 30000)) << "the page did not load";
        // The handler writes to a local of this function, so it must not outlive the call.
        page.onLoadEnd = nullptr;
    }
    // The pages are locals of the test bodies, so they are gone before the fixture destroys the
    // server they load from.
    std::unique_ptr<test::FixtureServer> server;
};

WebPage::Options sized(int width, int height) {
    // Only the size is set here; the remaining options keep the defaults of WebPage::Options.
    WebPage::Options options;
    options.width = width;
    options.height = height;
    return options;
}

// The BGRA bytes at the picture's centre.
std::array<int, 4> centre(const SourceFrame& frame) {
    const auto plane = frame.buffer.plane(0);
    // Rows are found by bytesPerRow rather than width times 4, since a row may carry padding. For
    // 640x360 with 2560 bytes a row, the centre is row 180, column 320: 180 * 2560 + 320 * 4 =
    // 462080.
    const std::size_t at = static_cast<std::size_t>(frame.buffer.height() / 2) * frame.buffer.bytesPerRow(0) +
                           static_cast<std::size_t>(frame.buffer.width() / 2) * 4;
    // Returned as int so that callers can subtract an expected value and take the absolute
    // difference without wrapping below zero.
    return {plane[at], plane[at + 1], plane[at + 2], plane[at + 3]};
}

TEST_F(WebPageTest, ThePagePaintsItsColourIntoBgraPicturesThatStayAsTheyWere) {
    // The engine's libraries come with the first page, not with the application.
    if (!WebRuntime::isRunning()) {
        // Holds only while no page has started the engine in this process; when another test ran
        // first the libraries are already in, hence the condition around it.
        EXPECT_FALSE(test::browserEngineLoaded());
    }
    WebPage page(sized(640, 360));
    ASSERT_TRUE(page.isValid());
    EXPECT_TRUE(test::browserEngineLoaded());
    open(page, "/colour", "<html><body style='margin:0;background:#3366cc'></body></html>");
    auto blue = [&] {
        // latest() is empty until a first picture has been published, so each look has to allow
        // for that.
        auto frame = page.latest();
        if (!frame) return false;
        const auto px = centre(*frame);
        // The order is blue, green, red, alpha, so #3366cc reads as cc, 66, 33. A few steps of
        // difference are allowed for colour rounding, but alpha must be exactly 255 on this opaque
        // page.
        return std::abs(px[0] - 0xcc) < 4 && std::abs(px[1] - 0x66) < 4 && std::abs(px[2] - 0x33) < 4 && px[3] == 255;
    };
    ASSERT_TRUE(test::spinUntil(blue, 10000)) << "the page colour never reached the picture";
    // The profile the page runs in is the studio's: its user agent without the toolkit's token,
    // and the interface language first.
    std::optional<std::string> seen;
    // The answer comes through the callback while the loop runs. The optional tells "not answered
    // yet" apart from an answer that happens to be empty.
    page.evaluateJavaScript("navigator.userAgent + '|' + navigator.languages[0]", [&](const std::string& text) { seen = text; });
    ASSERT_TRUE(test::spinUntil([&] { return seen.has_value(); }, 10000));
    EXPECT_EQ(seen->find("QtWebEngine"), std::string::npos) << *seen;
    EXPECT_NE(seen->find("Chrome/"), std::string::npos) << *seen;
    EXPECT_TRUE(seen->ends_with("|en-US")) << *seen;
    // Taken while the page is still blue and kept across the colour change and the resize, so its
    // pixels can be compared afterwards.
    const SourceFrame held = *page.latest();
    EXPECT_EQ(held.buffer.width(), 640);
    EXPECT_EQ(held.buffer.height(), 360);
    EXPECT_EQ(held.buffer.format(), PixelFormat::bgra);
    EXPECT_GT(held.captureTime, 0);

    // A new colour is a new picture; the one held keeps its pixels.
    page.evaluateJavaScript("document.body.style.background = '#cc3300'");
    auto red = [&] {
        auto frame = page.latest();
        if (!frame) return false;
        const auto px = centre(*frame);
        // The old blue picture fails both halves of this test (red 33, blue cc), so passing it
        // means a picture of the new colour #cc3300 has arrived.
        return std::abs(px[2] - 0xcc) < 4 && std::abs(px[0]) < 4;
    };
    ASSERT_TRUE(test::spinUntil(red, 10000));
    const auto px = centre(held);
    // Blue is the telling channel: cc in the held picture and 00 in the new one. Had the engine
    // drawn into the same memory, this would read close to 0.
    EXPECT_NEAR(px[0], 0xcc, 4) << "a published picture was written again";

    page.resize(320, 180);
    // A resize shows only in a later picture, so pictures of the old width are passed over until
    // one 320 wide is published.
    ASSERT_TRUE(test::spinUntil([&] { auto f = page.latest(); return f && f->buffer.width() == 320; }, 10000));
    EXPECT_EQ(page.latest()->buffer.height(), 180);
}

// The engine's renderer processes working for this process: its descendants forked by a zygote
// (they keep the zygote's command line).
std::vector<pid_t> ourRenderers() {
    // Reads the parent from /proc/<pid>/stat, whose second field is the process name in brackets.
    // That name may itself hold spaces and brackets, so fields are counted from the last ')': "42
    // (a (b) c) S 17" leaves "S 17", giving parent 17. A process that has ended meanwhile reads as
    // empty text and gives 0.
    const auto parentOf = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) return pid_t(0);
        std::istringstream fields(text.substr(close + 2));
        char state;
        pid_t parent = 0;
        fields >> state >> parent;
        return parent;
    };
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // /proc also holds entries that aren't processes; only names made wholly of digits are
        // process ids, which also keeps stoi below from throwing on a word.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(in)), {});
        const pid_t pid = std::stoi(name);
        // Arguments in cmdline are separated by NUL bytes. The text is read by iterators into a
        // std::string, so the search runs on past them.
        const auto isZygote = [](pid_t of) {
            std::ifstream command("/proc/" + std::to_string(of) + "/cmdline");
            std::string text((std::istreambuf_iterator<char>(command)), {});
            return text.find("--type=zygote") != std::string::npos;
        };
        // A renderer is known either by its own switch or as a zygote whose parent is a zygote
        // too, which is what a forked child with an inherited command line looks like. A zygote
        // started by anything else is passed over.
        if (line.find("--type=renderer") == std::string::npos && !(isZygote(pid) && isZygote(parentOf(pid)))) continue;
        // Climbs from parent to parent until it meets this process, or ends at 1 or 0. Without
        // this check the test would also kill the renderers of a browser that someone has open on
        // the same machine.
        for (pid_t up = parentOf(pid); up > 1; up = parentOf(up))
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

// Kills the renderer from outside and follows the page through the loss: the callback, the picture
// shown in place of the page, and the return by a mouse press. The same colour check serves before
// and after, so the last wait proves that the page was really loaded and painted again.
TEST_F(WebPageTest, APageWhoseRendererDiedSaysSoAndAClickLoadsItAgain) {
    WebPage page(sized(640, 360));
    ASSERT_TRUE(page.isValid());
    int ended = 0, back = 0;
    page.onRendererEnded = [&] { ++ended; };
    page.onRendererBack = [&] { ++back; };
    open(page, "/again", "<html><body style='margin:0;background:#3366cc'></body></html>");
    const auto blue = [&] {
        auto frame = page.latest();
        if (!frame) return false;
        const auto px = centre(*frame);
        return std::abs(px[0] - 0xcc) < 4 && std::abs(px[1] - 0x66) < 4 && std::abs(px[2] - 0x33) < 4;
    };
    // The page must be painting before the kill, or the later return to blue would prove nothing.
    ASSERT_TRUE(test::spinUntil(blue, 10000));
    const auto renderers = ourRenderers();
    ASSERT_FALSE(renderers.empty()) << "no renderer process found";
    // SIGKILL can't be caught or ignored, so the renderer gets no chance to say goodbye and the
    // page has to notice the loss itself.
    for (pid_t pid : renderers) ::kill(pid, SIGKILL);
    // Exactly one report is expected even if several processes were killed; a count that jumped
    // past 1 would run into the time limit.
    ASSERT_TRUE(test::spinUntil([&] { return ended == 1; }, 20000)) << "the loss was not noticed";
    EXPECT_TRUE(page.rendererStopped());
    // Not a white page: the picture says the page stopped (on a dark ground).
    ASSERT_TRUE(test::spinUntil([&] {
        auto frame = page.latest();
        if (!frame) return false;
        const auto px = centre(*frame);
        const auto corner = frame->buffer.plane(0);
        // The corner pixel must be the dark ground 2B2B2E, stored blue first, while the centre is
        // no longer the page's blue. Checking the corner avoids whatever is drawn in the middle.
        return corner[0] == 0x2E && corner[1] == 0x2B && corner[2] == 0x2B && !(px[0] == 0xcc);
    }, 10000));

    // A press alone, without a release, is enough to bring the page back.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(320, 180), QPointF(320, 180), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    page.sendEvent(&click);
    // Checked with no loop in between, so onRendererBack has to be called from within sendEvent.
    // Moving that call to a later turn of the loop would break this line.
    EXPECT_EQ(back, 1);
    EXPECT_FALSE(page.rendererStopped());
    EXPECT_TRUE(test::spinUntil(blue, 30000)) << "the page did not come back";
}

// Premultiplied means that each colour is already scaled by alpha. Half of 255 is stored as about
// 128, so the blue of 204 should arrive as 204 * 128 / 255, about 102, green as 51 and red as 26.
// Unscaled colours would miss by far more than the tolerance of 4.
TEST_F(WebPageTest, AHalfTransparentPageComesPremultiplied) {
    WebPage::Options options = sized(160, 90);
    options.opaqueBackground = false;
    WebPage page(options);
    ASSERT_TRUE(page.isValid());
    open(page, "/half", "<html><body style='margin:0;background:rgba(51,102,204,0.5)'></body></html>");
    // Kept outside the wait so that the failure text can show the last alpha seen and the checks
    // below can use the same pixel.
    std::array<int, 4> px {};
    ASSERT_TRUE(test::spinUntil([&] {
        auto frame = page.latest();
        if (!frame) return false;
        px = centre(*frame);
        return std::abs(px[3] - 128) <= 3;
    }, 10000)) << "alpha " << px[3];
    const double alpha = px[3] / 255.0;
    EXPECT_NEAR(px[0], 204 * alpha, 4);
    EXPECT_NEAR(px[1], 102 * alpha, 4);
    EXPECT_NEAR(px[2], 51 * alpha, 4);
}

// Frequency from the rising zero crossings of the left channel.
double frequency(const std::vector<float>& stereo, double rate) {
    // The first crossing only starts the measure; each later one closes a period. Crossings at
    // frames 100, 209 and 318 count as 2 periods over 218 frames, which at 48000 gives 440.4 Hz.
    int first = -1, last = -1, crossings = 0;
    // Samples alternate left and right, so a step of 2 stays on the left channel, and starting at
    // 2 leaves a previous frame to compare with.
    for (std::size_t i = 2; i < stereo.size(); i += 2) {
        // Zero counts as already risen, so a wave that passes exactly through zero is counted once
        // and not twice.
        if (stereo[i - 2] < 0 && stereo[i] >= 0) {
            const int frame = static_cast<int>(i / 2);
            if (first < 0) first = frame;
            else ++crossings;
            last = frame;
        }
    }
    // With fewer than two crossings there is no period to measure. The 0 returned then also avoids
    // dividing by last - first, which would be zero.
    return crossings > 0 ? crossings * rate / (last - first) : 0;
}

TEST_F(WebPageTest, AToneOfThePageComesThroughTheTapAtPitchAndInOrder) {
    WebPage page(sized(320, 180));
    std::vector<float> sound;
    double rate = 0;
    // Set before open() because the page starts its oscillator while it loads. The blocks are
    // appended in the order they come, so lost or swapped ones would show in the measured wave.
    page.onAudio = [&](std::span<const float> block, double r) {
        sound.insert(sound.end(), block.begin(), block.end());
        rate = r;
    };
    open(page, "/tone", R"(<html><body><script>
        var c = new AudioContext({sampleRate: 44100});
        var o = c.createOscillator(); var g = c.createGain(); g.gain.value = 0.5;
        o.frequency.value = 440; o.connect(g); g.connect(c.destination); o.start();
        </script></body></html>)");
    // Two floats make a frame, so this waits for 48000 frames, one second of sound.
    ASSERT_TRUE(test::spinUntil([&] { return sound.size() >= 48000 * 2; }, 20000)) << "heard " << sound.size() / 2 << " frames";
    // The page asks for 44100 and the tap still has to deliver 48000. If samples were only
    // relabelled and not resampled, the tone would measure 440 * 48000 / 44100, about 479 Hz, and
    // fail the pitch check.
    EXPECT_EQ(rate, 48000);
    // Skip the start; the rest is a clean tone on both channels.
    std::vector<float> steady(sound.begin() + 9600 * 2, sound.end());
    EXPECT_NEAR(frequency(steady, rate), 440, 2);
    float peak = 0;
    for (std::size_t i = 0; i + 1 < steady.size(); i += 2) {
        peak = std::max(peak, std::abs(steady[i]));
        EXPECT_FLOAT_EQ(steady[i], steady[i + 1]);
        // Stops at the first frame whose channels differ, so a fault gives one failure and not
        // tens of thousands.
        if (steady[i] != steady[i + 1]) break;
    }
    EXPECT_NEAR(peak, 0.5, 0.05);
}

TEST_F(WebPageTest, OnlyMessagesCarryingThePagesTokenArrive) {
    WebPage page(sized(320, 180));
    std::vector<nlohmann::json> messages;
    // The owner receives the message as JSON text. Handlers must be in place before the load, as
    // the page's script sends right away.
    page.onConsoleMessage = [&](const std::string& text) { messages.push_back(nlohmann::json::parse(text)); };
    open(page, "/messages", R"(<html><body><script>
        console.log('__KORVESSA__{"t":"forged"}');
        console.log('__KORVESSA__{"t":"forged","k":"0123456789abcdef0123456789abcdef"}');
        console.log = function() {};
        window.__korvessaSend({t: 'picked', id: 'elem1'});
        </script></body></html>)");
    // The two forged lines are logged before the real message, so by the time one arrives they
    // have had their chance. The page also replaces console.log first, which shows that
    // __korvessaSend doesn't rely on the page's current one.
    ASSERT_TRUE(test::spinUntil([&] { return !messages.empty(); }, 10000));
    // Turns the loop for 300 ms with a condition that never holds, so that a message too many
    // would still be counted. The result is meant to be ignored.
    test::spinUntil([] { return false; }, 300);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].value("t", ""), "picked");
    EXPECT_FALSE(messages[0].contains("k")) << "the token reached the owner";
}

// Pages see the browser the user agent names, as sites that turn embedded browsers away check:
// its brands at the agent's version, this platform, and no automation.
TEST_F(WebPageTest, ThePageSeesTheBrowserItsUserAgentNames) {
    WebPage page(sized(320, 180));
    // getHighEntropyValues answers through a promise, after the load may have ended, so the page
    // stores its findings in window.seen for the test to fetch. webdriver is turned into a string
    // because JSON.stringify leaves out undefined values.
    open(page, "/agent", "<html><body><script>window.seen = null;"
                         "navigator.userAgentData.getHighEntropyValues(['uaFullVersion', 'platformVersion']).then(function (v) {"
                         "  window.seen = JSON.stringify({ agent: navigator.userAgent, webdriver: String(navigator.webdriver),"
                         "    brands: navigator.userAgentData.brands, platform: navigator.userAgentData.platform,"
                         "    mobile: navigator.userAgentData.mobile, full: v.uaFullVersion, chrome: typeof window.chrome });"
                         "});</script></body></html>");
    std::string answer;
    // Asks again on each pass, then runs the loop 100 ms for the reply. Until the promise is
    // settled the answer is "null", which the length and the comparison both reject.
    ASSERT_TRUE(test::spinUntil([&] {
        page.evaluateJavaScript("String(window.seen)", [&](const std::string& text) { answer = text; });
        test::spinUntil([] { return false; }, 100);
        return answer.size() > 4 && answer != "null";
    }, 10000)) << answer;
    const nlohmann::json seen = nlohmann::json::parse(answer);
    const std::string agent = seen.value("agent", "");
    const auto at = agent.find("Chrome/");
    ASSERT_NE(at, std::string::npos) << agent;
    // Cuts from after "Chrome/" (7 characters) to the next space. "Chrome/102.0.5005.177 Safari"
    // gives "102.0.5005.177", and the part before the first dot gives the major version "102".
    const std::string full = agent.substr(at + 7, agent.find(' ', at) - at - 7);
    const std::string major = full.substr(0, full.find('.'));
    EXPECT_EQ(seen.value("full", ""), full);
    // JSON arrays compare element by element, so the order of the brands matters as well as their
    // names and versions.
    EXPECT_EQ(seen["brands"], nlohmann::json::parse(R"([{"brand":"Google Chrome","version":")" + major + R"("},{"brand":"Chromium","version":")" +
                                                  major + R"("},{"brand":"Not=A?Brand","version":"99"}])"));
    EXPECT_EQ(seen.value("platform", ""), "Linux");
    // The default is the opposite of what is expected, so a missing entry fails too.
    EXPECT_EQ(seen.value("mobile", true), false);
    EXPECT_EQ(seen.value("webdriver", ""), "undefined");
    EXPECT_EQ(seen.value("chrome", ""), "object");
}

TEST_F(WebPageTest, KeysAnImeCommitAndAClickReachAFieldOnce) {
    WebPage page(sized(400, 200));
    std::string value;
    int clicks = 0;
    bool ready = false;
    page.onConsoleMessage = [&](const std::string& text) {
        const auto message = nlohmann::json::parse(text);
        // Stays true once set, because later messages are of another kind and would otherwise
        // reset it.
        ready = ready || message.value("t", "") == "ready";
        if (message.value("t", "") != "value") return;
        value = message.value("v", "");
        clicks = message.value("clicks", 0);
    };
    open(page, "/field", R"(<html><body style='margin:0'>
        <input id=f style='position:absolute;left:0;top:0;width:400px;height:200px;font-size:40px'>
        <script>window.clicks = 0;
        requestAnimationFrame(function() { requestAnimationFrame(function() { window.__korvessaSend({t: 'ready'}); }); }); document.getElementById('f').addEventListener('click', function(){ window.clicks++; });
        document.getElementById('f').addEventListener('input', function(){
            window.__korvessaSend({t: 'value', v: this.value, clicks: window.clicks}); });</script></body></html>)");
    // The engine ignores input for a short while after a page first shows (against stray clicks
    // on a page that just appeared): a person's first click comes later than that.
    ASSERT_TRUE(test::spinUntil([&] { return ready; }, 10000));
    test::spinUntil([] { return false; }, 1500);
    const QPointF at(100, 100);
    // The click also gives the field the focus, without which the keys below would have nowhere to
    // go. Following Qt, the press lists the left button as held and the release lists none.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    page.sendEvent(&press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    page.sendEvent(&release);
    for (char c : std::string("ab")) {
        // The key code and the text are separate: 'b' gives Key_A + 1, which is Key_B, with the
        // text "b".
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
        page.sendEvent(&down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
        page.sendEvent(&up);
    }
    // An input method hands over finished text without any key event, so this takes a different
    // way into the page than the two keys before it.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ç"));
    page.sendEvent(&commit);
    ASSERT_TRUE(test::spinUntil([&] { return value == "abç"; }, 10000)) << "the field holds '" << value << "'";
    // The expected value has been seen once already; this pause lets a second delivery, such as a
    // doubled letter, show itself before the value is checked again.
    test::spinUntil([] { return false; }, 300);
    EXPECT_EQ(value, "abç");
    // The count travels with each input message, so it tells how many clicks the page had seen at
    // its last input.
    EXPECT_EQ(clicks, 1);
}

// The pointer shape the page shows follows the pointer; text dropped from elsewhere reaches the
// page's drop handler at the drop point.
TEST_F(WebPageTest, ThePointerShapeAndADropReachTheOwnerAndThePage) {
    WebPage page(sized(400, 200));
    std::vector<Qt::CursorShape> shapes;
    page.onCursorChange = [&](Qt::CursorShape shape) { shapes.push_back(shape); };
    std::string dropped;
    bool ready = false;
    page.onConsoleMessage = [&](const std::string& text) {
        const auto message = nlohmann::json::parse(text);
        ready = ready || message.value("t", "") == "ready";
        // If the page sent no position the text would end in "@-1", which keeps a missing x apart
        // from a real one.
        if (message.value("t", "") == "drop") dropped = message.value("v", "") + "@" + std::to_string(message.value("x", -1));
    };
    open(page, "/cursor", R"(<html><body style='margin:0'>
        <div id=link style='position:absolute;left:0;top:0;width:200px;height:200px;cursor:pointer'></div>
        <div id=drop style='position:absolute;left:200px;top:0;width:200px;height:200px;cursor:text'></div>
        <script>var d = document.getElementById('drop');
        d.addEventListener('dragenter', function(e){ e.preventDefault(); });
        d.addEventListener('dragover', function(e){ e.preventDefault(); });
        d.addEventListener('drop', function(e){ e.preventDefault();
            window.__korvessaSend({t: 'drop', v: e.dataTransfer.getData('text/plain'), x: e.clientX}); });
        requestAnimationFrame(function() { requestAnimationFrame(function() { window.__korvessaSend({t: 'ready'}); }); });
        </script></body></html>)");
    ASSERT_TRUE(test::spinUntil([&] { return ready; }, 10000));
    test::spinUntil([] { return false; }, 1500);
    // Moves with no button held, so the page sees plain pointing and not a drag.
    auto moveTo = [&](QPointF at) {
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        page.sendEvent(&move);
    };
    // The first move enters the page; the shape follows the moves after it.
    moveTo({100, 100});
    moveTo({101, 101});
    // The left half asks for the hand and the right half for the text beam. Only the newest shape
    // is compared, since others may be reported on the way.
    ASSERT_TRUE(test::spinUntil([&] { return !shapes.empty() && shapes.back() == Qt::PointingHandCursor; }, 10000));
    moveTo({300, 100});
    ASSERT_TRUE(test::spinUntil([&] { return shapes.back() == Qt::IBeamCursor; }, 10000));

    // The drag events only point to this data and don't own it, so it has to live until the drop
    // has been sent.
    QMimeData data;
    data.setText(QStringLiteral("dropped words"));
    const QPoint at(300, 100);
    // A drop must follow an enter and a move, as in a real drag. The page cancels dragenter and
    // dragover; without that, HTML doesn't deliver a drop to the element.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    page.sendEvent(&enter);
    QDragMoveEvent over(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    page.sendEvent(&over);
    // Gives the page time to answer the move and accept the drag before the drop is sent.
    test::spinUntil([] { return false; }, 300);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    page.sendEvent(&drop);
    EXPECT_TRUE(test::spinUntil([&] { return !dropped.empty(); }, 10000));
    // The drop was sent at x = 300 in the page, and clientX must give the same number, so the
    // position arrives unshifted and unscaled.
    EXPECT_EQ(dropped, "dropped words@300");
}

// The page moves a box on every animation frame, so it has something new to draw all the time. A
// count that stands still can then only come from hiding.
TEST_F(WebPageTest, AHiddenPageIsNotRenderedAndShowsAgainWhenShown) {
    WebPage page(sized(320, 180));
    open(page, "/moving", R"(<html><body><div id=d style='width:50px;height:50px;background:red'></div><script>
        var n = 0; function step() { document.getElementById('d').style.marginLeft = (n++ % 200) + 'px';
        requestAnimationFrame(step); } requestAnimationFrame(step);</script></body></html>)");
    ASSERT_TRUE(test::spinUntil([&] { return page.framesRendered() > 5; }, 10000));
    page.setPaintHidden(true);
    // Lets a picture already under way finish before the count is taken; otherwise it would be
    // mistaken for rendering while hidden.
    test::spinUntil([] { return false; }, 100);
    const long hidden = page.framesRendered();
    test::spinUntil([] { return false; }, 700);
    EXPECT_EQ(page.framesRendered(), hidden);
    page.setPaintHidden(false);
    EXPECT_TRUE(test::spinUntil([&] { return page.framesRendered() > hidden + 3; }, 10000));
}

TEST_F(WebPageTest, PicturesAreHandedOverOnTheMainThreadAndADroppedOneStaysDropped) {
    WebPage page(sized(1920, 1080));  // a large picture: its copy is still running at the drop
    open(page, "/moving", R"(<html><body><div id=d style='width:50px;height:50px;background:red'></div><script>
        var n = 0; function step() { document.getElementById('d').style.marginLeft = (n++ % 200) + 'px';
        requestAnimationFrame(step); } requestAnimationFrame(step);</script></body></html>)");
    int handed = 0;
    bool offMain = false;
    std::optional<SourceFrame> last;
    page.onFrame = [&](const SourceFrame& frame) {
        ++handed;
        // Remembers a single call on a wrong thread, even if all later ones come on the main
        // thread.
        offMain = offMain || QThread::currentThread() != qApp->thread();
        last = frame;
    };
    ASSERT_TRUE(test::spinUntil([&] { return handed > 10; }, 10000));
    EXPECT_FALSE(offMain) << "owners hear of pictures on the main thread";
    // A picture being copied out when the page's picture is dropped never comes back.
    ASSERT_TRUE(test::spinUntil([&] {
        // renderNow may find nothing new to draw, so the count before and after tells whether this
        // pass really started a picture. If not, the next pass tries again.
        const long rendered = page.framesRendered();
        page.renderNow();
        if (page.framesRendered() == rendered) return false;  // nothing new to draw yet
        // Follows the render with no turn of the loop between them, so the new picture can't yet
        // have been handed over. Hiding the page next keeps a fresh picture from filling latest()
        // and being taken for the dropped one.
        page.dropPicture();
        page.setPaintHidden(true);
        return true;
    }, 10000));
    test::spinUntil([] { return false; }, 300);
    EXPECT_FALSE(page.latest()) << "a dropped picture came back";
    // The handler writes to locals that are destroyed before the page is.
    page.onFrame = nullptr;
}

TEST_F(WebPageTest, PopupsOpenThroughTheOwnerUpToTheLimit) {
    WebPage page(sized(320, 180));
    // The owner holds each popup, and a popup lives as long as its entry here. Declared after the
    // page, the list is destroyed before it.
    std::vector<std::unique_ptr<WebPage>> popups;
    std::vector<std::pair<int, int>> sizes;
    page.onPopupReady = [&](std::unique_ptr<WebPage> popup, const std::string&, int width, int height) {
        popups.push_back(std::move(popup));
        sizes.emplace_back(width, height);
    };
    server->add("/child", "<html><body>child</body></html>");
    // Ten different names ask for ten separate windows; a repeated name would reuse one that is
    // open.
    open(page, "/opener", "<html><body><script>for (var i = 0; i < 10; i++) window.open('/child', 'w' + i, "
                          "i == 0 ? 'width=100,height=100' : 'popup');</script></body></html>");
    ASSERT_TRUE(test::spinUntil([&] { return popups.size() >= static_cast<std::size_t>(WebPage::maxPopups); }, 15000));
    // The limit has been reached; this waits for popups beyond it to turn up before the exact
    // count is checked.
    test::spinUntil([] { return false; }, 500);
    EXPECT_EQ(popups.size(), static_cast<std::size_t>(WebPage::maxPopups));
    // The first window asked for 100x100 and is raised to the smallest ordinary size, 320x360.
    EXPECT_EQ(sizes.front(), std::make_pair(320, 360));
    // A closed popup frees its place.
    popups.pop_back();
    bool ended = false;
    page.onLoadEnd = [&](bool) { ended = true; };
    page.evaluateJavaScript("window.open('/child', 'again', 'popup')");
    EXPECT_TRUE(test::spinUntil([&] { return popups.size() == static_cast<std::size_t>(WebPage::maxPopups); }, 10000));

    // A blank popup over the limit is refused, and the page stays where it is (it was once loaded
    // into the page, wiping it).
    const std::string before = page.currentURL();
    std::string answer;
    // String() turns any result of window.open, null included, into text, so a filled answer means
    // that the script has run. What it says isn't checked; the address and the count below are.
    page.evaluateJavaScript("String(window.open('about:blank', 'blank', 'popup=yes,width=64,height=36'))",
                            [&](const std::string& text) { answer = text; });
    ASSERT_TRUE(test::spinUntil([&] { return !answer.empty(); }, 10000));
    test::spinUntil([] { return false; }, 500);
    EXPECT_EQ(page.currentURL(), before);
    EXPECT_EQ(popups.size(), static_cast<std::size_t>(WebPage::maxPopups));
}

} // namespace
} // namespace korvessa
