#pragma once
// A program wiring over state of the test's own, without compositors unless a test makes them.

#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "ProviderFakes.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/QtApplication.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

// The program state with the tests' defaults, under the short names the tests use.
struct TestProgramState : korvessa::ProgramState {
    TestProgramState() {
        setOutput(1280, 720, outputFPS);
        setActiveSetID("set1");
        setLensOn(true);
        setSourceTab(-1);
        setSourceFills({StageFill::camera("cam1"), StageFill::slide(), StageFill::media(), StageFill::web(),
                        StageFill::screen("scr1"), StageFill::conference(), StageFill::guest("guest1")});
    }
    const int& width = outputWidth;
    const int& height = outputHeight;
    const int& fps = outputFPS;
    const std::vector<ContainerSet>& sets = containerSets;
    const std::string& activeID = activeSetID;
};

inline ShowContainer box(const std::string& id, std::vector<StageFill> fills, double x = 0, double y = 0, double w = 0.5,
                         double h = 0.5) {
    ShowContainer b;
    b.id = id;
    b.x = x;
    b.y = y;
    b.w = w;
    b.h = h;
    b.fills = std::move(fills);
    return b;
}

// Providers whose answers a test sets.
struct TestDecks final : ProgramDecks {
    std::function<std::optional<DeckState>()> deckFn;
    std::optional<DeckState> deck() override { return deckFn ? deckFn() : std::nullopt; }
};
struct TestMedia final : ProgramMedia {
    std::function<std::optional<Rect>()> zoomFn;
    std::optional<Rect> zoom() override { return zoomFn ? zoomFn() : std::nullopt; }
    std::optional<double> pictureAspect;
    std::optional<double> aspect() override { return pictureAspect; }
    std::vector<Rect> shownParts;
    void setShownPart(const Rect& part) override { shownParts.push_back(part); }
};
class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void makeProgram(ProgramWiring::Compositors compositors = {}, std::function<double()> clock = {}) {
        ProgramProviders providers;
        providers.decks = decks;
        providers.media = media;
        providers.web = web;
        providers.graphics = graphics;
        providers.guests = guests;
        providers.phone = phone;
        providers.captions = captions;
        providers.sourceTabs = sourceTabs;
        providers.shell = shell;
        providers.captureSlots = captureSlots;
        providers.outputs = outputs;
        shell->statusFn = [this](const QString& text) { statuses.push_back(text.toStdString()); };
        program = std::make_unique<ProgramWiring>(state, std::move(compositors), std::move(providers), std::move(clock));
    }
    // Runs what the main queue and Qt have pending.
    static void settle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            DispatchQueue::main().drain();
            QCoreApplication::processEvents();
        }
    }

    TestProgramState state;
    std::shared_ptr<TestDecks> decks = std::make_shared<TestDecks>();
    std::shared_ptr<TestMedia> media = std::make_shared<TestMedia>();
    std::shared_ptr<TestWeb> web = std::make_shared<TestWeb>();
    std::shared_ptr<TestGraphics> graphics = std::make_shared<TestGraphics>();
    std::shared_ptr<TestGuests> guests = std::make_shared<TestGuests>();
    std::shared_ptr<TestPhone> phone = std::make_shared<TestPhone>();
    std::shared_ptr<TestCaptions> captions = std::make_shared<TestCaptions>();
    std::shared_ptr<TestSourceTabs> sourceTabs = std::make_shared<TestSourceTabs>();
    std::shared_ptr<TestShell> shell = std::make_shared<TestShell>();
    std::shared_ptr<TestSlots> captureSlots = std::make_shared<TestSlots>();
    std::shared_ptr<TestOutputs> outputs = std::make_shared<TestOutputs>();
    std::unique_ptr<ProgramWiring> program;
    std::vector<std::string> statuses;
};

} // namespace korvessa::test
