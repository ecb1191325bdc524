#pragma once
// Small builders shared by the scene tests.

#include <gtest/gtest.h>

#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa::test {

inline ShowContainer box(std::string id, Rect r, std::vector<StageFill> fills = {}) {
    ShowContainer b;
    b.id = std::move(id);
    b.setRect(r);
    b.fills = std::move(fills);
    return b;
}

inline void expectRect(const Rect& actual, const Rect& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

} // namespace korvessa::test
