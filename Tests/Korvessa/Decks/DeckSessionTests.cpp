// Document sessions as the window uses them: a deck opened from a file reaches the program's
// slide picture and deck state, slides step and resume, page documents go to the server.

#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Wiring/ProgramProviders.hpp"
#include "KorvessaCore/Compositor/PictureSource.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fstream>

namespace korvessa {
namespace {

using namespace sorrelin::test;

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(DeckSessions, ADeckReachesTheProgramStepsAndResumes) {
    test::ensureApplication();
    QWidget window;
    auto* host = new QWidget;
    auto* pane = new QVBoxLayout(&window);
    auto* body = new QHBoxLayout;
    body->addWidget(host, 1);
    pane->addLayout(body);
    window.resize(1400, 900);
    window.show();

    DeckDocuments documents;
    documents.attach(host, pane, body);
    std::pair<int, int> shown {-2, -2};
    documents.onSlide = [&](int current, int count) { shown = {current, count}; };
    EXPECT_FALSE(documents.programDecks()->deck()->isOpen);
    EXPECT_FALSE(documents.pictureSource()->picture());

    const auto deck = PackageBuilder::deck({textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("One")),
                                            textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("Two")),
                                            textShape(2, {}, xfrm(914400, 914400, 3657600, 914400), para("Three"))})
                          .write("session.pptx");
    ASSERT_TRUE(documents.open(deck));
    const auto state = documents.programDecks()->deck();
    EXPECT_TRUE(state->isOpen);
    EXPECT_TRUE(state->usingKit);
    EXPECT_FALSE(state->pageMode);
    EXPECT_NEAR(state->slideSize.width / state->slideSize.height, 16.0 / 9.0, 0.01);
    EXPECT_EQ(shown, std::make_pair(0, 3));
    ASSERT_TRUE(waitFor([&] { return documents.pictureSource()->picture().has_value(); }));
    const auto picture = documents.pictureSource()->picture();
    EXPECT_EQ(picture->buffer.width(), 1920);
    EXPECT_EQ(picture->buffer.height(), 1080);
    EXPECT_EQ(picture->buffer.format(), PixelFormat::bgra);
    EXPECT_EQ(documents.history()->store().items.front().path, deck.string());

    documents.step(1);
    EXPECT_EQ(shown, std::make_pair(1, 3));
    EXPECT_EQ(documents.activeOfficeSession().stageCanvas->index(), 2); // the audience canvas follows
    ASSERT_TRUE(waitFor([&] {
        auto now = documents.pictureSource()->picture();
        return now && now->buffer.plane(0).data() != picture->buffer.plane(0).data();
    }));
    EXPECT_EQ(DeckDocuments::savedDeckSlide(deck), 1);

    // Opened again later, the deck resumes where it was.
    DeckDocuments later;
    ASSERT_TRUE(later.open(deck));
    EXPECT_EQ(later.activeOfficeSession().canvas->index(), 2);

    const auto dir = test::makeTempDir("session");
    std::ofstream(dir / "old.key") << "x";
    auto refused = documents.open(dir / "old.key");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "deck.unsupported");
    EXPECT_TRUE(documents.programDecks()->deck()->usingKit); // the deck stays
}

} // namespace
} // namespace korvessa
