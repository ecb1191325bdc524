// The document server: its routes and state (answered in process), then the real socket with
// curl, the refusals of strangers, and documents LibreOffice makes checked against poppler-utils.

#include "HostileDocuments.hpp"
#include "Korvessa/Decks/LocalDeckService.hpp"
#include "Korvessa/Decks/OfficeConvert.hpp"
#include "Korvessa/Decks/SlideNotes.hpp"
#include "Platform/ChildProcess.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/QtApplication.hpp"
#include "Support/Retake.hpp"
#include "Support/TestEnvironment.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>

namespace korvessa {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, which the PDFs written through here need, since their
// cross-reference tables count byte offsets. An existing file is replaced.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// One request as the viewer page sends it.
std::string ask(LocalDeckService& service, const std::string& method, const std::string& path) {
    // The path is appended straight to the secret, so it must begin with a slash. The head stops
    // after its last header line: answering in process needs no closing blank line, unlike the
    // socket.
    return service.response(method + " /" + service.secret() + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(service.port) + "\r\n");
}

// "HTTP/1.1 " takes nine characters, so the code stands at 9 to 11: "HTTP/1.1 204 No Content"
// gives 204. A reply too short to hold one gives 0, which equals no expected status.
int status(const std::string& reply) { return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0; }
std::string body(const std::string& reply) {
    // The first blank line ends the head, and the four characters of the two line ends are
    // skipped. A reply without one counts as having no body.
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}
// Parsing throws when the body is not JSON, so a refused request fails the test here and not in a
// later comparison of fields.
nlohmann::json info(LocalDeckService& service) { return nlohmann::json::parse(body(ask(service, "GET", "/info"))); }

TEST(DeckServiceRoutes, PostsChangeTheSharedStateAsTheTableSays) {
    // The page count is sent first, then the request; slide and scroll are the values expected in
    // the shared state afterwards.
    struct Case {
        std::int64_t pages;
        std::string method, path;
        std::int64_t slide;
        double scroll;
    };
    // With 5 pages slide 7 is held at the last index, 4; with 0 pages no count is known and 7
    // stands. Scroll may reach the count itself: y=3.5 of 2 pages gives scroll 2.0 but slide 1.
    // Otherwise the slide is the whole part of y, unless s names it. Text, negative and non-finite
    // values leave slide and scroll at 0.
    const Case cases[] = {
        {5, "POST", "/slide/7", 4, 4.0},
        {0, "POST", "/slide/7", 7, 7.0},
        {5, "POST", "/slide/x", 0, 0.0},
        {5, "POST", "/slide/-3", 0, 0.0},
        {2, "POST", "/scroll?y=3.5", 1, 2.0},
        {0, "POST", "/scroll?y=3.5", 1, 1.0}, // no count: scroll up to 1, slide its whole part
        {10, "POST", "/scroll?y=2.5", 2, 2.5},
        {10, "POST", "/scroll?y=2.5&s=7", 7, 2.5},
        {10, "POST", "/scroll?y=inf", 0, 0.0},
        {10, "POST", "/scroll?y=nan", 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " pages " + std::to_string(c.pages));
        // A new service for each case, so that slide and scroll start at 0 and a request without
        // effect can be told from one that took a value over.
        LocalDeckService service;
        // The count has to arrive before the request under test, because the limits on slide and
        // scroll are taken from it.
        service.response("POST /" + service.secret() + "/pages?n=" + std::to_string(c.pages) +
                         " HTTP/1.1\r\nHost: 127.0.0.1:8740\r\n");
        const auto reply = ask(service, c.method, c.path);
        // The whole reply is compared, so a change in the order or spelling of the headers fails
        // too. Values that cannot be used also get 204: the state shows their effect, not the
        // status.
        EXPECT_EQ(reply, "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                         "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
        const auto state = info(service);
        EXPECT_EQ(state["slide"].get<std::int64_t>(), c.slide);
        EXPECT_DOUBLE_EQ(state["scroll"].get<double>(), c.scroll);
    }
}

TEST(DeckServiceRoutes, PagesFindMediaAndSteps) {
    LocalDeckService service;
    // A negative count leaves 0, which means that no count is known.
    ask(service, "POST", "/pages?n=-3");
    EXPECT_EQ(info(service)["pages"], 0);
    ask(service, "POST", "/pages?n=4");
    // Without n the count reported before stays.
    ask(service, "POST", "/pages");
    EXPECT_EQ(info(service)["pages"], 4);

    // The two escapes C3 and A9 are the UTF-8 bytes of one letter, so the query must be decoded
    // byte by byte and kept as UTF-8.
    ask(service, "POST", "/find?q=caf%C3%A9%20bar&i=2&c=9");
    auto state = info(service);
    EXPECT_EQ(state["findQ"], "caf\xC3\xA9 bar");
    EXPECT_EQ(state["findI"], 2);
    EXPECT_EQ(state["findC"], 9);
    ask(service, "POST", "/find?q=a+b%zz");
    EXPECT_EQ(info(service)["findQ"], "a+b%zz"); // undecodable: the raw text, plus kept
    // The index was 2 after the search before. A search sent without i starts again at 0 and does
    // not keep the old index.
    EXPECT_EQ(info(service)["findI"], 0);

    // Playing is switched on by "1", so "true" counts as off. Of a repeated key the last value
    // holds, here 4.25, and a slide that is no number becomes 0.
    ask(service, "POST", "/media?playing=true&time=1.5&time=4.25&index=3&slide=x");
    state = info(service);
    EXPECT_EQ(state["mediaPlaying"], false);
    EXPECT_DOUBLE_EQ(state["mediaTime"].get<double>(), 4.25);
    EXPECT_EQ(state["mediaIndex"], 3);
    EXPECT_EQ(state["mediaSlide"], 0);
    // A time that is not finite is passed over while the rest of the same request takes effect:
    // playing turns on and the time stays 4.25.
    ask(service, "POST", "/media?playing=1&time=nan");
    EXPECT_EQ(info(service)["mediaPlaying"], true);
    EXPECT_DOUBLE_EQ(info(service)["mediaTime"].get<double>(), 4.25);

    // Steps stop at both ends: back from 0 stays at 0, and with the 4 pages reported above, a step
    // on from index 3 stays at 3. The scroll position follows the slide.
    service.step(-1);
    EXPECT_EQ(service.slide(), 0);
    service.jump(3);
    service.step(1);
    EXPECT_EQ(service.slide(), 3);
    EXPECT_DOUBLE_EQ(info(service)["scroll"].get<double>(), 3.0);
}

TEST(DeckServiceRoutes, NothingPublishedAndNotFoundAnswers) {
    LocalDeckService service;
    auto state = info(service);
    EXPECT_EQ(state["kind"], "");
    EXPECT_EQ(state["pages"], 0);
    // Counting the fields makes the test fail when one is added or dropped, even if nobody checks
    // its value here.
    EXPECT_EQ(state.size(), 14u);
    const std::string none = L10n::t("deckServer.notFound");
    // The route for the document has its own words when nothing is published; the other requests
    // share the general answer. A method the table does not know, such as PUT, is also answered
    // with 404.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /deck", L10n::t("deckServer.noDeck")}, {"GET /deck.html", none}, {"GET /../other.txt", none},
        {"GET /a/../b", none},          {"GET /no-such-file", none}, {"PUT /info", none},
        {"POST /other", none},          {"GET /pdf/page/0", none},   {"GET /pdf/thumb/2", none},
    };
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request);
        // Each request is written as "GET /deck" and cut at its space: the method before it, the
        // path after it.
        const auto space = request.find(' ');
        const auto reply = ask(service, request.substr(0, space), request.substr(space + 1));
        EXPECT_EQ(status(reply), 404);
        EXPECT_EQ(body(reply), expected);
    }
    // In the studio's language, whatever it is.
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::de, AppLanguage::ar}) {
        // The language is a setting of the whole process, and the same service must follow a
        // change between two requests. It is put back to English below, before a literal English
        // sentence is compared.
        AppLanguage::setCurrent(language);
        EXPECT_EQ(body(ask(service, "GET", "/no-such-file")), L10n::text(language, "deckServer.notFound"));
        EXPECT_EQ(body(ask(service, "GET", "/deck")), L10n::text(language, "deckServer.noDeck"));
    }
    AppLanguage::setCurrent(AppLanguage::en);
    EXPECT_EQ(body(ask(service, "GET", "/deck")), "No presentation is open.");
    // With no PDF open a search still answers with a JSON list, an empty one, so the caller can
    // parse it like any other result.
    EXPECT_EQ(body(ask(service, "GET", "/pdf/find?q=x")), "[]");
    // A request line without a path gets 404, whereas a path without the secret gets 403.
    EXPECT_EQ(status(service.response("GET\r\nHost: 127.0.0.1:8740\r\n")), 404);
    const auto index = ask(service, "GET", "/");
    EXPECT_EQ(status(index), 200);
    EXPECT_NE(index.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(body(index), body(ask(service, "GET", "/index.html")));
    EXPECT_NE(ask(service, "GET", "/viewer.js").find("Content-Type: application/javascript\r\n"), std::string::npos);
    EXPECT_NE(ask(service, "GET", "/viewer.css").find("Content-Type: text/css\r\n"), std::string::npos);
}

TEST(DeckServiceRoutes, StrangersAreRefusedAndChangeNothing) {
    LocalDeckService service;
    const std::string host = "Host: 127.0.0.1:8740\r\n";
    // Each entry breaks one condition and keeps the others right, so a 403 can be traced to the
    // secret, the Host or the Origin. The path would move to slide 3 if it were let through.
    const std::string refused[] = {
        "POST /slide/3 HTTP/1.1\r\n" + host,                                            // no secret
        "POST /" + std::string(32, '0') + "/slide/3 HTTP/1.1\r\n" + host,               // wrong secret
        "POST /" + service.secret() + "x/slide/3 HTTP/1.1\r\n" + host,                  // secret as a prefix
        "POST /" + service.secret() + "/slide/3 HTTP/1.1\r\nHost: evil.example:8740\r\n", // rebinding
        "POST /" + service.secret() + "/slide/3 HTTP/1.1\r\n",                          // no host
        "POST /" + service.secret() + "/slide/3 HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n",
        "POST /" + service.secret() + "/slide/3 HTTP/1.1\r\n" + host + "Origin: null\r\n",
    };
    for (const auto& request : refused) {
        SCOPED_TRACE(request);
        EXPECT_EQ(status(service.response(request)), 403);
    }
    // Read from the service directly, since the status alone would not show whether the slide had
    // moved before the refusal.
    EXPECT_EQ(service.slide(), 0);
    // The same request with the service's own origin passes. This shows that the refusals above
    // came from what was changed in them and not from the route.
    EXPECT_EQ(status(service.response("POST /" + service.secret() + "/slide/3 HTTP/1.1\r\n" + host +
                                      "Origin: http://127.0.0.1:8740\r\n")),
              204);
    EXPECT_EQ(service.slide(), 3);
}

TEST(DeckServiceRoutes, PublishChoosesKindByExtensionAndRefusesOthers) {
    const auto dir = test::makeTempDir("publish");
    // One byte is enough for these two, as they are to be refused by their extension. The PDF is a
    // real one because its pages are counted.
    writeText(dir / "a.ppt", "x");
    writeText(dir / "b.key", "x");
    writeText(dir / "Report.PDF", test::pagesPdf(3));
    LocalDeckService service;
    auto published = service.publish(dir / "Report.PDF");
    ASSERT_TRUE(published);
    EXPECT_EQ(*published, "Report.PDF");
    // Moves away from slide 0, so that a refused publish that reset the position would be noticed
    // below.
    ask(service, "POST", "/slide/2");
    for (const char* name : {"a.ppt", "b.key"}) {
        auto refused = service.publish(dir / name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "deck.unsupported");
    }
    EXPECT_FALSE(service.publish(dir / "missing.pdf"));
    const auto state = info(service);
    EXPECT_EQ(state["kind"], "pdf"); // the earlier document stays
    EXPECT_EQ(state["name"], "Report.PDF");
    // No page count was posted in this test: the 3 comes from the document itself.
    EXPECT_EQ(state["pages"], 3);
    EXPECT_EQ(state["slide"], 2);
    const auto deck = ask(service, "GET", "/deck");
    EXPECT_NE(deck.find("Content-Type: application/pdf\r\n"), std::string::npos);
    // The document is served byte for byte. The comparison relies on pagesPdf giving the same
    // bytes for the same count.
    EXPECT_EQ(body(deck), test::pagesPdf(3));
}

TEST(DeckServiceRoutes, StyleBlockGoesBeforeTheHeadEnd) {
    // The end of the head is found whatever its case and written back in small letters. HTML
    // without a head gets the style at its very front.
    const std::string style = OfficeConvert::styleBlock();
    EXPECT_EQ(OfficeConvert::withStyle("<html><HEAD><title>t</title></HEAD><body/></html>").toStdString(),
              "<html><HEAD><title>t</title>" + style + "</head><body/></html>");
    EXPECT_EQ(OfficeConvert::withStyle("<p>x</p>").toStdString(), style + "<p>x</p>");
}

// Notes come straight from the package, in the order of the slide list.
TEST(DeckSlideNotes, FollowTheSlideListAndKeepOnlyTheBody) {
    using namespace sorrelin::test;
    auto deck = PackageBuilder::deck({QString(), QString(), QString()});
    // List slide3 before slide1, and leave slide2 without notes.
    deck.add("ppt/presentation.xml", presentationXml({"rId12", "rId10", "rId11"}));
    // Each notes page holds a slide number placeholder with the text 7 before the body
    // placeholder. If the reader took text from every shape, the 7 would show up in the notes.
    auto notes = [](const QString& body) {
        return QByteArray("<?xml version=\"1.0\"?><p:notes ") + kDrawingNs + "><p:cSld><p:spTree>"
               "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"sldNum\"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>7</a:t></a:r></a:p></p:txBody></p:sp>"
               "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr></p:nvSpPr><p:txBody>" +
               body.toUtf8() + "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>";
    };
    const QString notesType = "notesSlide", layoutType = "slideLayout";
    // Paragraphs are trimmed and joined by line ends, and the empty last one adds nothing: the
    // three give "First\nSecond".
    deck.add("ppt/notesSlides/notesSlide1.xml", notes("<a:p><a:r><a:t>First</a:t></a:r></a:p><a:p><a:r><a:t>  Second </a:t></a:r></a:p><a:p/>"));
    // Two runs of one paragraph are joined with nothing between them, so "Hel" and "lo" make
    // "Hello".
    deck.add("ppt/notesSlides/notesSlide3.xml", notes("<a:p><a:r><a:t>Hel</a:t></a:r><a:r><a:t>lo</a:t></a:r></a:p>"));
    // The layout stands first in the relations, so the notes page has to be found by its type and
    // not by its position.
    deck.add("ppt/slides/_rels/slide1.xml.rels", relsXml({{"rId1", layoutType, "../slideLayouts/slideLayout1.xml"},
                                                         {"rId2", notesType, "../notesSlides/notesSlide1.xml"}}));
    // The leading "./" in the target must make no difference to the part it leads to.
    deck.add("ppt/slides/_rels/slide3.xml.rels", relsXml({{"rId1", layoutType, "../slideLayouts/slideLayout1.xml"},
                                                         {"rId2", notesType, "./../notesSlides/notesSlide3.xml"}}));
    const auto file = deck.write("notes.pptx");
    const auto list = SlideNotes::extract(file);
    // One entry for each listed slide, also for the one without notes; otherwise the notes after
    // it would belong to the wrong slide. The list order is slide3, slide1, slide2, hence "Hello"
    // first and the empty text last.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "Hello");
    EXPECT_EQ(list[1], "First\nSecond");
    EXPECT_EQ(list[2], "");

    // Targets are resolved from the folder of the slide: from ppt/slides, ".." leads to ppt, and
    // notesSlides follows. In "./a/../b.xml" the step into a is undone, which leaves
    // ppt/slides/b.xml.
    EXPECT_EQ(SlideNotes::resolve("ppt/slides/slide2.xml", "../notesSlides/notesSlide2.xml"), "ppt/notesSlides/notesSlide2.xml");
    EXPECT_EQ(SlideNotes::resolve("ppt/slides/slide2.xml", "./a/../b.xml"), "ppt/slides/b.xml");
    EXPECT_EQ(SlideNotes::relsFile("ppt/slides/slide2.xml"), "ppt/slides/_rels/slide2.xml.rels");

    const auto dir = test::makeTempDir("notzip");
    // A file that is no package gives an empty list and no exception.
    writeText(dir / "x.pptx", "not a zip");
    EXPECT_TRUE(SlideNotes::extract(dir / "x.pptx").empty());

    // Published, the current slide's note is in the shared state.
    LocalDeckService service;
    ASSERT_TRUE(service.publish(file));
    EXPECT_EQ(info(service)["note"], "Hello");
    // The note is looked up by the current slide, so moving to index 1 changes it without
    // publishing again.
    ask(service, "POST", "/slide/1");
    EXPECT_EQ(info(service)["note"], "First\nSecond");
    EXPECT_EQ(info(service)["kind"], "pptx");
}

// ---- The real socket -------------------------------------------------------------------

struct Curl {
    // Stays 0 when curl could not be run or no status line came back, so a failed connection
    // cannot pass for an answer.
    int status = 0;
    std::string head, body;
};

Curl curl(const std::vector<std::string>& extra) {
    // The -i option puts the head into the output, where it is split off below. With --path-as-is
    // curl sends "../" as written instead of folding it away. Its own limit of 20 seconds lies
    // below the 30 for the process, so curl normally gives up first.
    std::vector<std::string> args = {"curl", "-s", "-i", "--path-as-is", "--max-time", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = ChildProcess::run(args, {}, std::chrono::seconds(30));
    Curl out;
    if (!run) return out;
    const auto split = run->out.find("\r\n\r\n");
    // Keeps the line end of the last header and drops that of the blank line, so expected heads
    // end in a single line end.
    out.head = run->out.substr(0, split == std::string::npos ? run->out.size() : split + 2);
    out.body = split == std::string::npos ? std::string() : run->out.substr(split + 4);
    if (out.head.size() > 12) out.status = std::stoi(out.head.substr(9, 3));
    return out;
}

class DeckServiceSocket : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in here keeps the test body from running, so the tests can
        // count on a started service and a filled base.
        if (!test::haveProgram("curl")) GTEST_SKIP() << "curl missing";
        auto port = service.start();
        ASSERT_TRUE(port) << port.error().detail;
        // Ends in a slash behind the secret: tests append "slide/2" or "info" directly, and the
        // bare address is the index page.
        base = service.baseURL();
    }
    LocalDeckService service;
    std::string base;
};

TEST_F(DeckServiceSocket, AnswersWithTheExactLines) {
    auto post = curl({"-X", "POST", base + "slide/2"});
    EXPECT_EQ(post.head, "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                         "Cache-Control: no-store\r\nConnection: close\r\n");
    EXPECT_EQ(service.slide(), 2);
    // The expected length is taken from the translated text in bytes, since Content-Length counts
    // bytes and not letters.
    auto missing = curl({base + "deck"});
    const std::string noDeck = L10n::t("deckServer.noDeck");
    EXPECT_EQ(missing.head, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                std::to_string(noDeck.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n");
    EXPECT_EQ(missing.body, noDeck);
    // The path still starts with the secret, so it passes that check and is then answered as not
    // found. The dots are not resolved into another route.
    EXPECT_EQ(curl({base + "../" + service.secret() + "/x"}).body, L10n::t("deckServer.notFound"));
    auto page = curl({base});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("viewer.js"), std::string::npos);
    // The slide posted over an earlier connection is seen on this one: the state belongs to the
    // service, not to a connection.
    EXPECT_EQ(nlohmann::json::parse(curl({base + "info"}).body)["slide"], 2);
}

TEST_F(DeckServiceSocket, RefusesOtherHostsOriginsAndSecretlessPaths) {
    // The same address as base without the secret, for the requests that must fail for lack of it.
    const std::string root = "http://127.0.0.1:" + std::to_string(service.port) + "/";
    EXPECT_EQ(curl({"-X", "POST", root + "slide/4"}).status, 403);
    EXPECT_EQ(curl({root + "info"}).status, 403);
    EXPECT_EQ(curl({"-X", "POST", "-H", "Host: attacker.example", base + "slide/4"}).status, 403);
    EXPECT_EQ(curl({"-X", "POST", "-H", "Origin: http://attacker.example", base + "slide/4"}).status, 403);
    EXPECT_EQ(service.slide(), 0);
    EXPECT_EQ(curl({"-X", "POST", "-H", "Origin: http://127.0.0.1:" + std::to_string(service.port), base + "slide/4"}).status, 204);
    EXPECT_EQ(service.slide(), 4);
}

// Gives a connected socket that the caller has to close, or -1 with nothing left open.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Ten seconds at most for each receive, so a server that neither answers nor hangs up makes
    // the test fail and not hang.
    timeval limit {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Reads until the other side closes, which works for whole replies because the server closes after
// each. An error or the receive limit ends it too, and what came before is returned.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

TEST_F(DeckServiceSocket, HeadInPiecesIsAnsweredAndAnEndlessHeadIsDropped) {
    const int fd = connectTo(service.port);
    ASSERT_GE(fd, 0);
    // The head ends behind the Host line; the blank line that completes it is held back and sent
    // on its own further down.
    const std::string head = "POST /" + service.secret() + "/slide/5 HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(service.port) + "\r\n";
    // With MSG_NOSIGNAL a send to a closed connection returns an error. Without it the signal for
    // a broken pipe would end the whole test program.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Gives the server time to read the first piece, so that the check below would catch an answer
    // given too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(service.slide(), 0); // not answered before its blank line
    ASSERT_EQ(::send(fd, "\r\n", 2, MSG_NOSIGNAL), 2);
    // The 24 characters cover the status line and its carriage return. Reading to the end also
    // waits until the server is done, so the slide can be checked afterwards.
    EXPECT_EQ(readAll(fd).substr(0, 24), "HTTP/1.1 204 No Content\r");
    ::close(fd);
    EXPECT_EQ(service.slide(), 5);

    const int endless = connectTo(service.port);
    ASSERT_GE(endless, 0);
    // Holds one line end but never two in a row, also where one copy follows another. However
    // often it is sent, the head therefore never comes to its blank line.
    const std::string filler = "GET /" + service.secret() + "/info HTTP/1.1\r\nX-Fill: " + std::string(4096, 'a');
    std::size_t sent = 0;
    ssize_t n = 0;
    // A server that kept reading would take all 64 MiB; ours hangs up once the head passes its
    // cap, so sending fails after what the kernel's socket buffers hold (a few MiB at most).
    const std::size_t limit = std::size_t(64) << 20;
    while (sent < limit && (n = ::send(endless, filler.data(), filler.size(), MSG_NOSIGNAL)) > 0) sent += static_cast<std::size_t>(n);
    EXPECT_LT(sent, limit);
    // The connection is dropped without any reply, not even an error status.
    EXPECT_EQ(readAll(endless), "");
    ::close(endless);
}

TEST(DeckServiceBind, TwentyFiveBusyPortsGiveBindFailure) {
    std::mt19937 random(std::random_device {}());
    // Another program may hold a port of the row: another row is tried.
    test::Retakes takes("25 free ports in a row", 20);
    std::uint16_t first = 0;
    bool all = false;
    do {
        // The first port lies from 20000 to 49999, so the last of the row is at most 50023 and
        // fits into 16 bits.
        first = static_cast<std::uint16_t>(20000 + random() % 30000);
        std::vector<int> held;
        all = true;
        // Stops at the first port that cannot be taken, as the row is of no use without it.
        for (int i = 0; i < 25 && all; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(first + i));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Listening, and not just bound, makes the port as busy as one with a running server.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
                ::close(fd);
                all = false;
            } else {
                held.push_back(fd);
            }
        }
        if (all) {
            LocalDeckService service;
            // Both ends of the range belong to it: first to first + 24 are the 25 ports held here.
            auto result = service.start(first, static_cast<std::uint16_t>(first + 24));
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, "deck.bindFailure");
            EXPECT_FALSE(result.error().detail.empty());
            EXPECT_FALSE(service.listening());
            ::close(held.back());
            // Taken out of the list because it is already closed; the loop below would otherwise
            // close the same number a second time.
            held.pop_back();
            // The service that failed can be started again. With 24 ports still held it has to try
            // the row to its end, and it reports the port it got.
            auto last = service.start(first, static_cast<std::uint16_t>(first + 24));
            ASSERT_TRUE(last);
            EXPECT_EQ(*last, first + 24);
        }
        // Runs for a broken row as well, so the ports taken in vain are free before the next try.
        for (int fd : held) ::close(fd);
    } while (takes.again(!all, [&] { return "a port from " + std::to_string(first) + " was taken"; }));
    if (!all) GTEST_SKIP() << "no 25 free ports in a row";
}

// ---- Documents LibreOffice makes, checked with poppler-utils -----------------------------

class DeckServiceDocuments : public ::testing::Test {
protected:
    // Shared by the tests of this suite. It stays empty when the programs are missing, and SetUp
    // takes that as the sign to skip.
    static fs::path dir;

    static bool convert(const fs::path& source, const std::string& filter, const fs::path& into) {
        // A profile of its own keeps this start apart from a LibreOffice already running for the
        // user, which would otherwise take over the request or hold the profile's lock.
        auto run = ChildProcess::run({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                      "--convert-to", filter, "--outdir", into.string(), source.string()},
                                     {}, std::chrono::seconds(180));
        return run && run->status == 0;
    }

    // The office documents, made by LibreOffice once for every process of this program (each test
    // runs in one of its own, and each start of LibreOffice takes seconds): kept in the build tree
    // under a name from their sources, made by whichever process comes first while the others
    // wait on the lock, and copied into this process's own folder.
    static void makeOfficeDocuments(const std::string& html, const std::string& csv) {
        // The order counts: sheet.xlsx is copied last, and its presence is what the next process
        // looks for.
        static constexpr const char* documents[] = {"doc.docx", "doc.pdf", "doc.doc", "sheet.xlsx"};
        const fs::path shared = test::binaryDir() / "Testing" / "office-documents";
        // Errors of the file steps are not reported here. A document that is missing afterwards
        // shows when a test looks for it or publishes it.
        std::error_code ignored;
        fs::create_directories(shared, ignored);
        // O_CLOEXEC matters for the lock: it belongs to the open file, so a LibreOffice process
        // that inherited the descriptor could hold it beyond the close below.
        const int lock = ::open((shared / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        // The zero byte marks where one source ends, so text moved from one to the other gives
        // another name. The name depends on the two sources alone: changed filters below go on
        // using a set already made.
        const fs::path made = shared / std::to_string(std::hash<std::string> {}(html + '\0' + csv));
        if (!fs::exists(made / "sheet.xlsx")) {
            const fs::path staging = dir / "made";
            fs::create_directories(staging, ignored);
            // The Word file comes first because the PDF and the .doc are made from it. The chain
            // stops at the first conversion that fails.
            const bool whole = convert(dir / "doc.html", "docx:MS Word 2007 XML", staging) &&
                               convert(staging / "doc.docx", "pdf:writer_pdf_Export", staging) &&
                               convert(staging / "doc.docx", "doc:MS Word 97", staging) &&
                               convert(dir / "sheet.csv", "xlsx:Calc MS Excel 2007 XML", staging);
            // Only a whole set is kept for the next processes; the last file marks it whole.
            if (whole) {
                fs::create_directories(made, ignored);
                for (const char* name : documents)
                    fs::copy_file(staging / name, made / name, fs::copy_options::overwrite_existing, ignored);
            }
            // Copied even when the set is not whole, so tests that need just the documents that
            // were made can still run.
            for (const char* name : documents)
                fs::copy_file(staging / name, dir / name, ignored);
            fs::remove_all(staging, ignored);
        } else {
            for (const char* name : documents)
                fs::copy_file(made / name, dir / name, ignored);
        }
        // Closing the file also gives up the lock, and the next waiting process goes on.
        if (lock >= 0) ::close(lock);
    }

    static void SetUpTestSuite() {
        if (!test::haveProgram("soffice") || !test::haveProgram("pdfinfo")) return;
        dir = test::makeTempDir("office");
        // The forced page break gives two pages, with the word once on the first and twice on the
        // second. The page count and the three search hits in the tests rest on this text.
        const std::string html =
            "<html><body><p>Alpha korvessa beta</p><p style=\"page-break-before:always\">Second page korvessa</p>"
            "<p>More korvessa text</p></body></html>";
        const std::string csv = "name,value\nkorvessa,2\n";
        writeText(dir / "doc.html", html);
        writeText(dir / "sheet.csv", csv);
        // Both sources must be on disk by now, since the conversions read them from there.
        makeOfficeDocuments(html, csv);
        // A page turned by 90 degrees, written by hand: the converter has no switch for it.
        std::string pdf = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        // Notes where the object starts before adding it, and numbers it by the count so far, so
        // the calls must come in the order of the numbers used in the references. The first starts
        // at byte 9, right behind the header line.
        auto object = [&](const std::string& text) {
            offsets.push_back(pdf.size());
            pdf += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
        };
        object("<< /Type /Catalog /Pages 2 0 R >>");
        object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        // An upright page of 612 by 792 that is shown lying, 792 wide and 612 high, because of its
        // rotation.
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>");
        // Taken before the table is added, as the end of the file has to name the byte where the
        // table starts.
        const auto xref = pdf.size();
        pdf += "xref\n0 4\n0000000000 65535 f \n";
        for (auto at : offsets) {
            char line[24];
            // A table entry must be exactly 20 bytes, the space before the line end included; the
            // first object gives "0000000009 00000 n ". The buffer of 24 has room for that and the
            // closing zero.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
            pdf += line;
        }
        pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        writeText(dir / "turned.pdf", pdf);
    }

    void SetUp() override {
        if (dir.empty()) GTEST_SKIP() << "soffice or poppler-utils missing";
        test::ensureApplication();
    }

    // Gives the sizes as the pages are shown. pdfinfo prints the unturned size and the rotation on
    // separate lines, so the two are matched by page and the sides swapped for 90 and 270 degrees.
    // If pdfinfo cannot be run the list is empty.
    static std::vector<std::pair<double, double>> pdfinfoSizes(const fs::path& file) {
        // Asking for a page range makes pdfinfo print numbered lines for the single pages, which
        // the patterns below look for.
        auto run = ChildProcess::run({"pdfinfo", "-f", "1", "-l", "99", file.string()});
        std::vector<std::pair<double, double>> sizes;
        std::vector<int> rotations;
        if (!run) return sizes;
        const std::regex size(R"re(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+))re"), rot(R"re(Page\s+\d+ rot:\s+(\d+))re");
        for (std::sregex_iterator it(run->out.begin(), run->out.end(), size), end; it != end; ++it)
            sizes.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
        for (std::sregex_iterator it(run->out.begin(), run->out.end(), rot), end; it != end; ++it)
            rotations.push_back(std::stoi((*it)[1]));
        for (std::size_t i = 0; i < sizes.size() && i < rotations.size(); ++i)
            if (rotations[i] % 180 != 0) std::swap(sizes[i].first, sizes[i].second);
        return sizes;
    }
};
fs::path DeckServiceDocuments::dir;

TEST_F(DeckServiceDocuments, PdfRatiosMatchPdfinfoAlsoForATurnedPage) {
    for (const char* name : {"doc.pdf", "turned.pdf"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir / name));
        LocalDeckService service;
        ASSERT_TRUE(service.publish(dir / name));
        const auto state = info(service);
        const auto sizes = pdfinfoSizes(dir / name);
        ASSERT_FALSE(sizes.empty());
        ASSERT_EQ(state["ratios"].size(), sizes.size());
        EXPECT_EQ(state["pages"], sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i)
            EXPECT_NEAR(state["ratios"][i].get<double>(), sizes[i].first / sizes[i].second, 1e-3);
    }
    LocalDeckService service;
    ASSERT_TRUE(service.publish(dir / "turned.pdf"));
    // Checked against plain numbers as well, about 1.294, so the result does not hang on the swap
    // in the helper. Without the rotation it would be about 0.773.
    EXPECT_NEAR(info(service)["ratios"][0].get<double>(), 792.0 / 612.0, 1e-3);
}

TEST_F(DeckServiceDocuments, PageJpegsMatchPdftoppmAndAreCached) {
    LocalDeckService service;
    ASSERT_TRUE(service.publish(dir / "doc.pdf"));
    const auto sizes = pdfinfoSizes(dir / "doc.pdf");
    ASSERT_EQ(sizes.size(), 2u);
    // The service counts pages from 0, so thumb 1 is the second page, which pdftoppm and the list
    // of sizes give as page 2 and entry 1.
    const auto thumb = ask(service, "GET", "/pdf/thumb/1");
    ASSERT_EQ(status(thumb), 200);
    EXPECT_NE(thumb.find("Content-Type: image/jpeg\r\n"), std::string::npos);
    const std::string jpeg = body(thumb);
    QImage ours = QImage::fromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG");
    ASSERT_FALSE(ours.isNull());
    // The height follows from the fixed width of 240 and the page's own ratio: a page of 612 by
    // 792 would give 310.6, rounded to 311.
    const int height = static_cast<int>(std::lround(240 * sizes[1].second / sizes[1].first));
    EXPECT_EQ(ours.size(), QSize(240, height));

    auto ppm = ChildProcess::run({"pdftoppm", "-f", "2", "-l", "2", "-jpeg", "-scale-to-x", "240", "-scale-to-y",
                                  std::to_string(height), (dir / "doc.pdf").string(), (dir / "ref").string()});
    ASSERT_TRUE(ppm && ppm->status == 0);
    // pdftoppm adds a page number and an ending to the prefix, and how many digits it uses depends
    // on the document, so the file is looked up by its start.
    fs::path refFile;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("ref", 0) == 0) refFile = entry.path();
    QImage ref(QString::fromStdString(refFile.string()));
    // Must hold before the comparison, as the loop uses the coordinates of one picture to read the
    // other.
    ASSERT_EQ(ref.size(), ours.size());
    // Same page, same size: the pictures agree but for JPEG and scaling noise, and not blank.
    double diff = 0, ink = 0;
    const QImage a = ours.convertToFormat(QImage::Format_Grayscale8), b = ref.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // The first sum measures how far the pictures differ, the second how far the reference
            // is from white. Without the second, two blank pages would agree perfectly and pass.
            diff += std::abs(int(a.pixelColor(x, y).red()) - int(b.pixelColor(x, y).red()));
            ink += 255 - b.pixelColor(x, y).red();
        }
    const double pixels = double(a.width()) * a.height();
    // On average less than 6 of 255 grey levels apart. The ink limit is low because a few words
    // cover little of a page: 0.2 over 240 by 311 pixels is about 59 black ones.
    EXPECT_LT(diff / pixels, 6.0);
    EXPECT_GT(ink / pixels, 0.2);

    // Widths are clamped; the same page and width comes from the cache, byte for byte.
    const auto small = ask(service, "GET", "/pdf/page/0?w=100");
    const auto smallJpeg = body(small);
    // A width of 100 is raised to 400, and 5000 is lowered to 3200 below.
    EXPECT_EQ(QImage::fromData(reinterpret_cast<const uchar*>(smallJpeg.data()), static_cast<int>(smallJpeg.size())).width(), 400);
    EXPECT_EQ(body(ask(service, "GET", "/pdf/page/0?w=100")), smallJpeg);
    const auto wide = body(ask(service, "GET", "/pdf/page/0?w=5000"));
    EXPECT_EQ(QImage::fromData(reinterpret_cast<const uchar*>(wide.data()), static_cast<int>(wide.size())).width(), 3200);
    EXPECT_EQ(status(ask(service, "GET", "/pdf/page/9")), 404);
}

TEST_F(DeckServiceDocuments, FindRectanglesMatchPdftotextBoxes) {
    LocalDeckService service;
    ASSERT_TRUE(service.publish(dir / "doc.pdf"));
    auto bbox = ChildProcess::run({"pdftotext", "-bbox", (dir / "doc.pdf").string(), "-"});
    ASSERT_TRUE(bbox && bbox->status == 0);
    // Every "korvessa" word pdftotext sees, page by page.
    std::vector<std::pair<int, std::array<double, 4>>> words;
    const std::regex page(R"re(<page width="([\d.]+)" height="([\d.]+)\">)re"),
        word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">korvessa</word>)re");
    // Starts at -1 because each page line raises it before its words are read; the first page
    // becomes 0, as the service counts.
    int pageIndex = -1;
    double pw = 1, ph = 1;
    std::istringstream lines(bbox->out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, page)) {
            ++pageIndex;
            pw = std::stod(m[1]);
            ph = std::stod(m[2]);
        } else if (std::regex_search(line, m, word)) {
            const double x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = std::stod(m[3]), y1 = std::stod(m[4]);
            // From corners in points to left, top, width and height as parts of the page. On a
            // page 612 wide, a word from 61.2 to 122.4 gets left 0.1 and width 0.1.
            words.push_back({pageIndex, {x0 / pw, y0 / ph, (x1 - x0) / pw, (y1 - y0) / ph}});
        }
    }
    // One on the first page and two on the second, as the HTML source has them. Fewer would mean
    // that the pattern missed some and the comparison below proved less.
    ASSERT_EQ(words.size(), 3u);
    // Asked for in capitals while the text has small letters: the search must not mind the case.
    const auto hits = nlohmann::json::parse(body(ask(service, "GET", "/pdf/find?q=KORVESSA")));
    ASSERT_EQ(hits.size(), words.size());
    // Compared one by one, so the hits must also come in the order in which pdftotext lists the
    // words.
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hits[i]["p"], words[i].first);
        // A hit holds a list of rectangles; a word that stands on one line has a single one.
        ASSERT_EQ(hits[i]["r"].size(), 1u);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(hits[i]["r"][0][k].get<double>(), words[i].second[k], 0.01);
    }
    EXPECT_EQ(body(ask(service, "GET", "/pdf/find?q=")), "[]");
}

TEST_F(DeckServiceDocuments, OfficeFilesBecomeStyledHtmlOncePerPublish) {
    // Conversions work under TMPDIR: a private one shows what they leave behind, and no other
    // program's folders.
    const fs::path tmp = test::makeTempDir("tmp");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // An empty text means an empty folder. The names are collected so that a failure shows what
    // was left.
    const auto left = [&tmp] {
        std::string names;
        for (const auto& entry : fs::directory_iterator(tmp)) names += " " + entry.path().filename().string();
        return names;
    };
    LocalDeckService service;
    for (const char* name : {"doc.docx", "sheet.xlsx"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(dir / name));
        ASSERT_TRUE(service.publish(dir / name));
        const auto reply = ask(service, "GET", "/deck.html");
        ASSERT_EQ(status(reply), 200);
        const auto html = body(reply);
        const auto style = html.find(OfficeConvert::styleBlock());
        ASSERT_NE(style, std::string::npos);
        // The style must stand directly before the end of the head, the seven characters
        // "</head>".
        EXPECT_EQ(html.compare(style + OfficeConvert::styleBlock().size(), 7, "</head>"), 0);
        EXPECT_NE(html.find("korvessa"), std::string::npos);
        // Checked after the HTML has been delivered, so the work folder must be gone by then while
        // the result lives on in the service.
        EXPECT_EQ(left(), "");
    }
    EXPECT_EQ(info(service)["kind"], "xlsx");
    // Made once: the second answer is the first, even with the file gone.
    const auto first = body(ask(service, "GET", "/deck.html"));
    // A copy is published and deleted, so that the shared sheet stays for the rest of the suite.
    fs::copy_file(dir / "sheet.xlsx", dir / "gone.xlsx");
    ASSERT_TRUE(service.publish(dir / "gone.xlsx"));
    // Asked for while the file still exists. The same answer after the removal cannot have been
    // made from the file again.
    const auto made = body(ask(service, "GET", "/deck.html"));
    fs::remove(dir / "gone.xlsx");
    EXPECT_EQ(body(ask(service, "GET", "/deck.html")), made);

    // A .doc is served as its HTML at /deck.
    ASSERT_TRUE(service.publish(dir / "doc.doc"));
    // The kind tells the viewer how the document is shown: a .docx keeps its own kind, while a
    // .doc is already HTML once published.
    EXPECT_EQ(info(service)["kind"], "html");
    const auto deck = ask(service, "GET", "/deck");
    EXPECT_NE(deck.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(body(deck).find("korvessa"), std::string::npos);
    EXPECT_EQ(left(), "");

    // A file the conversion fails on is not published, and no work folder is left behind.
    const auto unconvertible = test::wordFile(dir, "garbled.docx", "&x;", "<!DOCTYPE w:document [<!ENTITY x \"y\">]>");
    ASSERT_FALSE(service.publish(unconvertible));
    EXPECT_EQ(info(service)["kind"], "html");
    EXPECT_EQ(left(), "");
}

// Word, Excel and PDF files that cannot be shown are refused with their reason, before anything
// of them is served: the document before stays, where it was, and a Word file's external entity
// is never fetched. Good files of each kind still publish.
TEST_F(DeckServiceDocuments, DocumentsThatCannotBeShownAreRefusedAndTheOneBeforeStays) {
    // Stands in for the outside server that the entity points to. It does not block, so the accept
    // at the end returns at once when nobody has called.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address leaves the port at 0, so the system picks a free one, which getsockname then
    // reads for the entity's URL.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog the system completes connections by itself. A fetch during the loop would
    // wait in the queue and be found by the accept afterwards.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string entity = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/outside";

    const fs::path folder = test::makeTempDir("hostile");
    const auto hostile = test::hostileDocuments(folder, entity);
    EXPECT_EQ(hostile.size(), 9u) << "the locked PDF was not made";
    LocalDeckService service;
    ASSERT_TRUE(service.publish(dir / "doc.pdf"));
    // Moved off the first slide, so a refusal that reset the position would show in the loop.
    ask(service, "POST", "/slide/1");
    for (const auto& [file, code] : hostile) {
        SCOPED_TRACE(file.filename().string());
        const auto refused = service.publish(file);
        // Must come before the error is read, since a publish that worked has none.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, code) << refused.error().detail;
        // A code without a text of its own gets the same words as an unknown code, so equal words
        // mean that the reason is missing from the translations.
        EXPECT_NE(L10n::errorText(code), L10n::errorText("no.such.code")) << "no words for the reason";
        const auto state = info(service);
        EXPECT_EQ(state["name"], "doc.pdf");
        EXPECT_EQ(state["pages"], 2);
        EXPECT_EQ(state["slide"], 1);
        // Draws a page as well, since the state could still name the PDF after the document itself
        // had been let go.
        EXPECT_EQ(status(ask(service, "GET", "/pdf/page/0")), 200);
    }
    // Comes after all refusals, so one call covers them all: a negative result means that no
    // connection was waiting.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the entity was fetched";
    ::close(listener);

    test::writeBytes(folder / "page.pdf", test::pagesPdf());
    // The Word file goes last, because the check after the loop asks for the HTML of the document
    // published at that time.
    for (const fs::path& good : {folder / "page.pdf", test::wordFile(folder, "fine.docx", "A fine korvessa letter")}) {
        SCOPED_TRACE(good.filename().string());
        ASSERT_TRUE(service.publish(good));
        EXPECT_EQ(info(service)["name"], good.filename().string());
    }
    EXPECT_NE(body(ask(service, "GET", "/deck.html")).find("A fine korvessa letter"), std::string::npos);
}

} // namespace
} // namespace korvessa
