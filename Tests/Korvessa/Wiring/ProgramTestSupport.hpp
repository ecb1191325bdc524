#pragma once
// A program wiring over state of the test's own, without compositors unless a test makes them.

#include "Korvessa/Wiring/ProgramWiring.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/QtApplication.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

struct ProgramState {
    int width = 1280, height = 720, fps = 30;
    bool previewHidden = false;
    std::vector<ContainerSet> sets;
    std::string activeID = "set1";
    bool pointerOn = true, lensOn = true;
    int sourceTab = -1;
    std::vector<StageFill> sourceFills {StageFill::camera("cam1"), StageFill::slide(), StageFill::media(), StageFill::web(),
                                        StageFill::screen("scr1"), StageFill::conference(), StageFill::guest("guest1")};
    int activeWebTab = 0, airWebTab = -1;

    ProgramWiring::Shared shared() {
        return {width, height, fps, previewHidden, sets, activeID, pointerOn, lensOn, sourceTab, sourceFills, activeWebTab, airWebTab};
    }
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

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void makeProgram(ProgramWiring::Compositors compositors = {}) {
        program = std::make_unique<ProgramWiring>(state.shared(), std::move(compositors));
        program->hooks.showStatus = [this](const QString& text) { statuses.push_back(text.toStdString()); };
    }
    // Runs what the main queue and Qt have pending.
    static void settle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            DispatchQueue::main().drain();
            QCoreApplication::processEvents();
        }
    }

    ProgramState state;
    std::unique_ptr<ProgramWiring> program;
    std::vector<std::string> statuses;
};

} // namespace korvessa::test
