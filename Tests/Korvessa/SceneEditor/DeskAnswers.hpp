#pragma once
// What a test answers for the graphics desk: the studio's scenes and the files the operator
// picks. `answersOf` hands the desk one the first time, for its scenes only when nobody answers
// them already (the running studio does).

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::test {

struct DeskAnswers final : GraphicsDesk::Scenes, graphicseditor::GraphicsDesk::Files {
    std::vector<std::string> setIDs;
    std::vector<std::pair<std::string, std::string>> titles;
    std::function<std::optional<std::filesystem::path>(graphicseditor::GraphicsDesk::FileKind)> pick;

    std::vector<std::string> allSetIDs() const override { return setIDs; }
    std::vector<std::pair<std::string, std::string>> sceneTitles() const override { return titles; }
    std::optional<std::filesystem::path> pickFile(graphicseditor::GraphicsDesk::FileKind kind) override {
        return pick ? pick(kind) : std::nullopt;
    }
};

inline DeskAnswers& answersOf(graphicseditor::GraphicsDesk& desk) {
    auto answers = std::dynamic_pointer_cast<DeskAnswers>(desk.files);
    if (!answers) {
        answers = std::make_shared<DeskAnswers>();
        desk.files = answers;
        if (!desk.scenes) desk.scenes = answers;
    }
    return *answers;
}

} // namespace korvessa::test
