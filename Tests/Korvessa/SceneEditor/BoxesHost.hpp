#pragma once
// The editor's side of the history in the scene editor tests: the test's own boxes, handed back
// as they are; no chrome to refresh.

#include "Korvessa/SceneEditor/EditorHistory.hpp"

#include <vector>

namespace korvessa::test {

class BoxesHost final : public EditorHistory::Host {
public:
    explicit BoxesHost(std::vector<ShowContainer>& boxes) : boxes_(boxes) {}
    std::vector<ShowContainer> boxes() const override { return boxes_; }
    void apply(const std::vector<ShowContainer>& boxes) override { boxes_ = boxes; }
    void refreshChrome() override {}
    void refreshFocus() override {}

private:
    std::vector<ShowContainer>& boxes_;
};

} // namespace korvessa::test
