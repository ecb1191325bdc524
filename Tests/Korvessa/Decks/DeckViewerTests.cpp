// The viewer page in two real web views on a private X server: the page-audio script and the
// playback bridge, a position one viewer reports reaching the other through the document
// server, and a page document's off-screen viewer feeding the program's slide picture.

#include "../../KorvessaWeb/WebEngineTestSupport.hpp"
#include "../AudioDesk/PlaybackHeard.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Decks/DeckWebView.hpp"
#include "Korvessa/Decks/LocalDeckService.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Decks/OfficeWebFeed.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <fstream>
#include <optional>

namespace korvessa {
namespace {

const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

QVariant run(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result;
}

::testing::AssertionResult waitFor(const std::function<bool()>& done, int ms = 30000) {
    return test::eventually(done, std::chrono::milliseconds(ms), test::qtEventsBetween);
}

// A PDF of `pages` blank portrait pages.
std::filesystem::path blankPdf(int pages) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const auto xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (auto at : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const auto file = test::makeTempDir("viewer") / "pages.pdf";
    std::ofstream(file, std::ios::binary) << pdf;
    return file;
}

TEST(DeckViewer, APositionOneViewerReportsReachesTheOther) {
    test::webApplication();
    LocalDeckService service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.publish(blankPdf(6)));

    std::unique_ptr<QWidget> control(makeDeckWebView()), stage(makeDeckWebView());
    auto* a = static_cast<QWebEngineView*>(control.get());
    auto* b = static_cast<QWebEngineView*>(stage.get());
    for (QWebEngineView* v : {a, b}) {
        v->resize(800, 600);
        v->show();
    }
    b->move(820, 0);
    const QString base = QString::fromStdString(service.baseURL());
    a->load(QUrl(base + "?control=1&t=1"));
    b->load(QUrl(base + "?t=1"));
    // Both pages show the six pages.
    for (QWebEngineView* v : {a, b})
        ASSERT_TRUE(waitFor([&] { return run(v, "document.querySelectorAll('.page').length").toInt() == 6; }));

    // The page-audio script ran once per page; a second run changes nothing.
    EXPECT_TRUE(run(a, "window.__korvessaAudio === true && window.__korvessaTranslate === false").toBool());
    run(a, "window.__firstApply = window.__korvessaApply");
    run(a, QString::fromUtf8(deckPageAudioScript()));
    EXPECT_TRUE(run(a, "typeof window.__korvessaApply === 'function' && window.__firstApply === window.__korvessaApply").toBool());

    // Switching live translation tells both pages, and back.
    for (const bool translating : {true, false}) {
        AppPlayback::shared().setTranslating(translating);
        const QString check = QStringLiteral("window.__korvessaTranslate === %1").arg(translating ? "true" : "false");
        for (QWebEngineView* v : {a, b}) EXPECT_TRUE(waitFor([&] { return run(v, check).toBool(); }, 10000)) << translating;
    }

    // The page's "appAudio" messages reach the translation while translating.
    std::vector<std::pair<std::vector<float>, double>> heard;
    std::optional<test::PlaybackHeard> listening;
    listening.emplace(AppPlayback::shared());
    listening->untranslated = [&](std::span<const float> stereo, double rate, bool) {
        heard.emplace_back(std::vector<float>(stereo.begin(), stereo.end()), rate);
    };
    const QString post = QStringLiteral(
        "new QWebChannel(qt.webChannelTransport, function (c) {"
        "  var f = new Float32Array([0.5, -0.5, 0.25, 0.25]);"
        "  c.objects.appAudio.postMessage({rate: 44100, pcm: btoa(String.fromCharCode.apply(null, new Uint8Array(f.buffer)))});"
        "}); true");
    run(b, post);
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(heard.empty()) << "not translating: ignored";
    AppPlayback::shared().setTranslating(true);
    run(b, post);
    ASSERT_TRUE(waitFor([&] { return !heard.empty(); }, 10000));
    EXPECT_EQ(heard.front().first, (std::vector<float> {0.5f, -0.5f, 0.25f, 0.25f}));
    EXPECT_EQ(heard.front().second, 44100);
    AppPlayback::shared().setTranslating(false);
    listening.reset();

    // The operator scrolls to the fourth page; the stage view follows. (The page's first poll
    // may put it back at the shared position, so the scroll is repeated until it is reported.)
    ASSERT_TRUE(waitFor([&] {
        run(a, "var d = document.getElementById('doc'); d.scrollTop = document.querySelectorAll('.page')[3].offsetTop;");
        return waitFor([&] { return service.slide() == 3; }, 1500);
    }));
    ASSERT_TRUE(waitFor([&] {
        return run(b, "var d = document.getElementById('doc'); d.scrollTop >= document.querySelectorAll('.page')[3].offsetTop - 2").toBool();
    }));
    // And a step of the studio's own slide controls moves both.
    service.step(1);
    for (QWebEngineView* v : {a, b})
        EXPECT_TRUE(waitFor([&] {
            return run(v, "var d = document.getElementById('doc'); Math.abs(d.scrollTop - document.querySelectorAll('.page')[4].offsetTop) < 3").toBool();
        }));
}

TEST(DeckViewer, APageDocumentReachesTheProgramThroughItsOffScreenViewer) {
    test::webApplication();
    DeckDocuments documents;
    ASSERT_TRUE(documents.open(blankPdf(3)));
    ASSERT_TRUE(waitFor([&] { return documents.pictureSource()->picture().has_value(); }, 90000))
        << "no picture of the viewer page";
    const auto picture = documents.pictureSource()->picture();
    EXPECT_EQ(picture->buffer.width(), 1440);
    EXPECT_EQ(picture->buffer.height(), 1080);
    EXPECT_TRUE(documents.programDecks()->deck()->pageMode);

    // The same address is not loaded again, another size only resizes, a stopped feed loads anew.
    OfficeWebFeed& web = documents.activeOfficeSession().feed.web();
    ASSERT_TRUE(web.loaded());
    const std::string address = *web.loaded();
    EXPECT_NE(address.find(documents.activeOfficeSession().service.baseURL()), std::string::npos);
    EXPECT_EQ(web.loads(), 1);
    web.show(address, 1440, 1080);
    EXPECT_EQ(web.loads(), 1);
    documents.activeOfficeSession().feed.showWeb(address, "xlsx");
    EXPECT_EQ(web.loads(), 1);
    EXPECT_EQ(web.width(), 1920);
    EXPECT_EQ(web.height(), 1080);
    web.stop();
    EXPECT_FALSE(web.running());
    web.show(address, 1440, 1080);
    EXPECT_EQ(web.loads(), 2);
    EXPECT_TRUE(web.running());
}

} // namespace
} // namespace korvessa
