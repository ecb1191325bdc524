// The viewer kit: the presentation manager, the slide view and the two ready-made views.

#include "PackageBuilder.hpp"

#include "Sorrelin/UI/PPTXManager.hpp"
#include "Sorrelin/UI/PPTXPresentationView.hpp"
#include "Sorrelin/UI/PPTXSlideView.hpp"
#include "Sorrelin/UI/PPTXThumbnailGridView.hpp"
#include "Support/QtApplication.hpp"

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace sorrelin;
using namespace sorrelin::test;

namespace {

struct Recorder : PPTXManagerDelegate {
    std::vector<std::int64_t> loads;
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
    void didLoadPresentation(PPTXManager&, std::int64_t count) override { loads.push_back(count); }
    void didChangeSlide(PPTXManager&, std::int64_t previous, std::int64_t current) override {
        changes.emplace_back(previous, current);
    }
};

QString fourSlides() {
    static const QString path = [] {
        auto title = [](const QString& text) {
            return textShape(2, QStringLiteral("<p:ph type=\"title\"/>"), xfrm(0, 0, 9144000, 1270000), para(text));
        };
        auto body = [](const QString& text) { return textShape(3, {}, xfrm(0, 1270000, 9144000, 1270000), para(text)); };
        auto builder = PackageBuilder::deck({title(QStringLiteral("Alpha plan")) + body(QStringLiteral("intro")),
                                             body(QStringLiteral("The ROADMAP for Q3")),
                                             title(QStringLiteral("Gamma")) + body(QStringLiteral("gamma roadmap")),
                                             title(QStringLiteral("Delta"))});
        return QString::fromStdString(builder.write(QStringLiteral("four.pptx")).string());
    }();
    return path;
}

// The slide a presentation view shows (its slide view loads the slide when it draws).
QString shownSlide(PPTXPresentationView& view) {
    if (!view.slideView()) {
        return {};
    }
    view.slideView()->resize(160, 90);
    view.slideView()->renderToImage();
    return view.slideView()->slide() ? view.slideView()->slide()->id : QString();
}

class ViewerKit : public ::testing::Test {
protected:
    void SetUp() override { korvessa::test::ensureApplication(); }
};

} // namespace

TEST_F(ViewerKit, NewManagerRefusesNavigation) {
    PPTXManager manager;
    EXPECT_EQ(manager.currentSlideIndex(), 1);
    EXPECT_EQ(manager.slideCount(), 0);
    EXPECT_FALSE(manager.currentSlide());
    EXPECT_FALSE(manager.canGoPrevious());
    EXPECT_FALSE(manager.canGoNext());
    EXPECT_EQ(manager.progress(), 0);
    EXPECT_FALSE(manager.goToNext());
    EXPECT_FALSE(manager.goToPrevious());
    EXPECT_FALSE(manager.goToFirst());
    EXPECT_FALSE(manager.goToLast());
    EXPECT_FALSE(manager.execute(PPTXManager::NavigationCommand::last()));
    EXPECT_FALSE(manager.createSlideView(QRect(0, 0, 10, 10)));
}

TEST_F(ViewerKit, ManagerLoadsNavigatesAndSearches) {
    PPTXManager manager;
    auto recorder = std::make_shared<Recorder>();
    manager.delegate = recorder;
    int willChange = 0;
    std::vector<std::int64_t> published;
    QObject::connect(&manager, &PPTXManager::objectWillChange, [&] { ++willChange; });
    QObject::connect(&manager, &PPTXManager::currentSlideIndexPublished, [&](qint64 value) {
        EXPECT_NE(manager.currentSlideIndex(), value == 4 ? 4 : -1); // told before the assignment
        published.push_back(value);
    });

    ASSERT_FALSE(manager.loadPresentation(fourSlides()));
    EXPECT_EQ(manager.slideCount(), 4);
    EXPECT_EQ(recorder->loads, std::vector<std::int64_t>{4});
    EXPECT_GT(willChange, 4);
    EXPECT_FALSE(manager.isLoading());
    ASSERT_TRUE(manager.metadata());
    EXPECT_EQ(manager.metadata()->slideCount, 4);

    EXPECT_TRUE(manager.goToSlide(2));
    EXPECT_EQ(manager.progress(), 0.5);
    EXPECT_FALSE(manager.goToSlide(0));
    EXPECT_FALSE(manager.goToSlide(5));
    EXPECT_EQ(manager.currentSlideIndex(), 2);
    EXPECT_TRUE(manager.goToSlide(2));
    EXPECT_TRUE(manager.execute(PPTXManager::NavigationCommand::last()));
    EXPECT_EQ(manager.progress(), 1.0);
    EXPECT_FALSE(manager.canGoNext());
    EXPECT_FALSE(manager.goToNext());
    EXPECT_TRUE(manager.goToSlide(QStringLiteral("slide1")));
    EXPECT_FALSE(manager.goToSlide(QStringLiteral("slide9")));
    EXPECT_EQ(recorder->changes, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}, {2, 4}, {4, 1}}));
    EXPECT_EQ(published, (std::vector<std::int64_t>{1, 2, 2, 4, 1}));

    std::vector<QString> found;
    for (const auto& slide : manager.searchSlides(QStringLiteral("ROADMAP"))) {
        found.push_back(slide.id);
    }
    EXPECT_EQ(found, (std::vector<QString>{QStringLiteral("slide2"), QStringLiteral("slide3")}));
    EXPECT_EQ(manager.searchSlides(QStringLiteral("gamma")).size(), 1u); // title and text: listed once
    EXPECT_EQ(manager.slide(3)->title, QStringLiteral("Gamma"));
    EXPECT_FALSE(manager.slide(7));
    auto view = manager.createSlideView(2, QRect(0, 0, 40, 30));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->slide()->id, QStringLiteral("slide2"));
}

TEST_F(ViewerKit, FailedLoadResetsTheDeckButKeepsMetadata) {
    PPTXManager manager;
    ASSERT_FALSE(manager.loadPresentation(fourSlides()));
    manager.goToSlide(3);
    auto recorder = std::make_shared<Recorder>();
    manager.delegate = recorder;
    auto error = manager.loadPresentation(QStringLiteral("/nonexistent/deck.pptx"));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, PPTXError::fileNotFound());
    EXPECT_EQ(manager.error(), PPTXError::fileNotFound());
    EXPECT_FALSE(manager.document());
    EXPECT_EQ(manager.slideCount(), 0);
    EXPECT_EQ(manager.currentSlideIndex(), 1);
    EXPECT_FALSE(manager.isLoading());
    EXPECT_TRUE(manager.metadata());
    EXPECT_TRUE(recorder->loads.empty() && recorder->changes.empty());
    EXPECT_FALSE(PPTXManager::create(QStringLiteral("/nonexistent/deck.pptx")));

    // A deck without slides leaves the number as it was and tells nobody.
    PPTXManager empty;
    empty.delegate = recorder;
    const auto path = PackageBuilder::deck({}).write(QStringLiteral("empty.pptx"));
    ASSERT_FALSE(empty.loadPresentation(QString::fromStdString(path.string())));
    EXPECT_EQ(empty.slideCount(), 0);
    EXPECT_TRUE(recorder->loads.empty());
}

TEST_F(ViewerKit, SlideViewErrorsAndRendering) {
    auto document = *PPTXDocument::open(fourSlides());

    PPTXSlideView bare(QRect(0, 0, 200, 150));
    bare.setRenderingScale(1);
    bare.renderToImage();
    ASSERT_TRUE(bare.renderingError());
    EXPECT_EQ(bare.renderingError()->description(), QStringLiteral("Document not set"));
    ASSERT_TRUE(bare.renderedImage()); // the error picture
    EXPECT_NE(bare.renderedImage()->pixelColor(100, 2), QColor(Qt::white));

    int reported = 0;
    PPTXSlideView missing(document, 99, QRect(0, 0, 200, 150));
    missing.errorHandler = [&](const SlideRenderError&) { ++reported; };
    missing.renderToImage();
    EXPECT_FALSE(missing.renderingError());
    EXPECT_EQ(reported, 0);
    EXPECT_TRUE(missing.renderedImage());

    PPTXSlideView quiet(QRect(0, 0, 200, 150));
    quiet.setShowErrorPlaceholder(false);
    quiet.errorHandler = [&](const SlideRenderError&) { ++reported; };
    const QImage white = quiet.renderToImage();
    EXPECT_GE(reported, 1);
    EXPECT_EQ(white.pixelColor(100, 75), QColor(Qt::white));
    EXPECT_FALSE(quiet.renderedImage());

    // A wide deck keeps its own shape: rendered at the view's size, drawn without a band.
    PPTXSlideView view(document, 1, QRect(0, 0, 320, 180));
    view.setRenderingScale(2);
    view.renderToImage();
    ASSERT_TRUE(view.renderedImage());
    EXPECT_EQ(view.renderedImage()->size(), QSize(640, 360));
    view.setRenderingScale(2);
    EXPECT_FALSE(view.renderedImage()); // the same value still renders again
    view.resize(160, 90);
    view.renderToImage();
    EXPECT_EQ(view.renderedImage()->size(), QSize(320, 180));
    EXPECT_EQ(qAlpha(view.renderedImage()->pixel(319, 179)), 255);
}

TEST_F(ViewerKit, DescribedViewsKeepTheirSlideOnUpdate) {
    auto document = *PPTXDocument::open(fourSlides());
    auto ui = PPTXSlideViewUI::forDocument(document, 2).renderingScale(1.5).renderingQuality(RenderingQuality::high);
    std::unique_ptr<PPTXSlideView> view(ui.body().makeView());
    view->resize(80, 45);
    EXPECT_EQ(view->renderingScale(), 1.5);
    EXPECT_EQ(view->renderingQuality(), RenderingQuality::high);
    view->renderToImage();
    EXPECT_EQ(view->slide()->id, QStringLiteral("slide2"));
    PPTXSlideViewUI::forDocument(document, 3).renderingScale(1).body().updateView(*view);
    view->renderToImage();
    EXPECT_EQ(view->slide()->id, QStringLiteral("slide2"));
    EXPECT_EQ(view->renderingScale(), 1.0);
}

TEST_F(ViewerKit, PresentationViewFollowsTheManager) {
    PPTXManager manager;
    PPTXPresentationView view(manager);
    view.resize(640, 480);
    EXPECT_EQ(view.statusText(), QStringLiteral("No presentation loaded"));
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("1 / 0"));
    EXPECT_FALSE(view.previousButton()->isEnabled());
    EXPECT_FALSE(view.nextButton()->isEnabled());
    EXPECT_EQ(view.progressBar()->value(), 0);
    EXPECT_TRUE(view.goToSlideMenu()->actions().isEmpty());

    std::vector<std::int64_t> changes;
    view.onSlideChange([&](std::int64_t n) { changes.push_back(n); });
    auto recorder = std::make_shared<Recorder>();
    manager.delegate = recorder;
    ASSERT_FALSE(manager.loadPresentation(fourSlides()));
    ASSERT_TRUE(view.slideView());
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("1 / 4"));
    EXPECT_FALSE(view.previousButton()->isEnabled());
    EXPECT_EQ(view.goToSlideMenu()->actions().size(), 4);

    QTest::mouseClick(view.nextButton(), Qt::LeftButton);
    EXPECT_EQ(manager.currentSlideIndex(), 2);
    EXPECT_EQ(shownSlide(view), QStringLiteral("slide2"));
    view.goToSlideMenu()->actions().at(3)->trigger();
    EXPECT_FALSE(view.nextButton()->isEnabled());
    EXPECT_EQ(changes, (std::vector<std::int64_t>{2, 4}));

    manager.goToFirst();
    const auto heard = recorder->changes.size();
    view.slideMenu()->actions().at(0)->trigger(); // First Slide while on slide 1
    EXPECT_EQ(recorder->changes.size(), heard + 1);
    EXPECT_EQ(recorder->changes.back(), (std::pair<std::int64_t, std::int64_t>(1, 1)));
    EXPECT_EQ(changes, (std::vector<std::int64_t>{2, 4, 1}));

    manager.loadPresentation(QStringLiteral("/nonexistent.pptx"));
    EXPECT_EQ(view.statusText(), QStringLiteral("PPTX file not found"));
    EXPECT_FALSE(view.slideView());
}

TEST_F(ViewerKit, ThumbnailGridSelectsSlides) {
    PPTXManager manager;
    PPTXThumbnailGridView empty(manager);
    EXPECT_TRUE(empty.cells().empty());

    ASSERT_FALSE(manager.loadPresentation(fourSlides()));
    PPTXThumbnailGridView grid(manager);
    grid.resize(700, 500);
    PPTXPresentationView presentation(manager);
    std::vector<std::int64_t> changes;
    presentation.onSlideChange([&](std::int64_t n) { changes.push_back(n); });

    ASSERT_EQ(grid.cells().size(), 4u);
    EXPECT_GE(grid.columnCount(), 2);
    EXPECT_EQ(grid.cells()[0]->caption(), QStringLiteral("Slide 1\nAlpha plan"));
    EXPECT_EQ(grid.cells()[1]->caption(), QStringLiteral("Slide 2"));
    EXPECT_TRUE(grid.cells()[0]->isSelected());

    QTest::mouseClick(grid.cells()[2], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(manager.currentSlideIndex(), 3);
    EXPECT_FALSE(grid.cells()[0]->isSelected());
    EXPECT_TRUE(grid.cells()[2]->isSelected());
    EXPECT_EQ(changes, std::vector<std::int64_t>{3});
    EXPECT_EQ(shownSlide(presentation), QStringLiteral("slide3"));
}
