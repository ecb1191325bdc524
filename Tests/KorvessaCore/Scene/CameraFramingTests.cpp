#include <gtest/gtest.h>

#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/UserDefaults.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::expectRect;

TEST(CameraFraming, ClampFixesSizeThenOrigin) {
    expectRect(CameraFraming::clamp({0.5, 0.5, 0.9, 0.9}), {1 - 0.9, 1 - 0.9, 0.9, 0.9});
    expectRect(CameraFraming::clamp({-0.2, 0.3, 0.01, 2}), {0, 0, 0.08, 1});
}

TEST(CameraFraming, StoredTextIsShortestRoundTrip) {
    EXPECT_EQ(CameraFraming::storedText({0.1, 0, 0.8, 1}), "0.1,0.0,0.8,1.0");
    EXPECT_EQ(CameraFraming::storedText({0.5, 0.5, 0.9, 0.9}), "0.09999999999999998,0.09999999999999998,0.9,0.9");
    EXPECT_EQ(CameraFraming::storedText({0.00001, 0.0001, 0.5, 0.25}), "1e-05,0.0001,0.5,0.25");
    CameraFraming::store({0.1, 0, 0.8, 1}, "korvessa.camera.crop");
    EXPECT_EQ(UserDefaults::standard().string("korvessa.camera.crop"), "0.1,0.0,0.8,1.0");
    expectRect(CameraFraming::load("korvessa.camera.crop"), {0.1, 0, 0.8, 1});
}

TEST(CameraFraming, LoadToleratesBadText) {
    struct Case {
        const char* text;
        Rect expected;
    };
    const Case cases[] = {
        {"0.1,0.2,0.5", {0, 0, 1, 1}},
        {"0.1,,0.2,0.5,0.5", {0.1, 0.2, 0.5, 0.5}},
        {"x,0.1,0.2,0.5,0.5", {0.1, 0.2, 0.5, 0.5}},
        {"0.1,0.2,0.5,0.5,0.5", {0, 0, 1, 1}},
        {"", {0, 0, 1, 1}},
        {"0.9,0.9,0.5,0.5", {0.5, 0.5, 0.5, 0.5}},
    };
    for (const auto& c : cases) {
        UserDefaults::standard().set(CameraFraming::mediaCropKey, c.text);
        expectRect(CameraFraming::load(CameraFraming::mediaCropKey), c.expected);
    }
    UserDefaults::standard().remove(CameraFraming::mediaCropKey);
    expectRect(CameraFraming::load(CameraFraming::mediaCropKey), {0, 0, 1, 1});
}

TEST(CameraFraming, AspectsAndPlacement) {
    expectRect(CameraFraming::crop(16.0 / 9.0, 1), {0.21875, 0, 0.5625, 1});
    expectRect(CameraFraming::crop(4.0 / 3.0, 16.0 / 9.0), {0, 0.125, 1, 0.75});
    expectRect(CameraFraming::crop(1.7778, 1.7956), {0, 0, 1, 1});
    expectRect(CameraFraming::crop(10, 0.1), {0.495, 0, 0.08, 1});
    expectRect(CameraFraming::videoRect(16.0 / 9.0, {0, 0, 100, 100}), {0, 21.875, 100, 56.25});
    expectRect(CameraFraming::videoRect(16.0 / 9.0, {5, 5, 2, 100}), {5, 5, 2, 100});
    auto p = CameraFraming::placement({0.25, 0.25, 0.5, 0.5}, 16.0 / 9.0, {0, 0, 160, 90});
    expectRect(p.picture, {0, 0, 160, 90});
    expectRect(p.layer, {-80, -45, 320, 180});
    expectRect(CameraFraming::stretch({0.25, 0.25, 0.5, 0.5}, {0, 0, 100, 100}), {-50, -50, 200, 200});
}

TEST(CameraFraming, FullAndMatching) {
    EXPECT_TRUE(CameraFraming::matches({0, 0, 0.5, 0.5}, {0.0039, 0, 0.5, 0.5}));
    EXPECT_FALSE(CameraFraming::matches({0, 0, 0.5, 0.5}, {0, 0, 0.504, 0.5}));
    EXPECT_TRUE(CameraFraming::isFull({0, 0, 0.99995, 1}));
    EXPECT_FALSE(CameraFraming::isFull({0.001, 0, 1, 1}));
}

// What a box shows of a picture: the whole crop when fitting; else the cover crop inside the
// crop, zoomed and slid by the focus along what is hidden.
TEST(CameraFraming, TheShownPartOfAPictureInABox) {
    struct Case {
        const char* what;
        Rect look;
        double picture, box;
        bool fit;
        double focusX, zoom;
        Rect expected;
    };
    const Case cases[] = {
        {"square in a 9:16 box", {0, 0, 1, 1}, 1, 9.0 / 16, false, 0.5, 1, {0.21875, 0, 0.5625, 1}},
        {"square in a 16:9 box", {0, 0, 1, 1}, 1, 16.0 / 9, false, 0.5, 1, {0, 0.21875, 1, 0.5625}},
        {"fitted: the whole crop", {0.1, 0.2, 0.5, 0.5}, 1, 9.0 / 16, true, 0.5, 1, {0.1, 0.2, 0.5, 0.5}},
        {"slid to the left", {0, 0, 1, 1}, 1, 9.0 / 16, false, 0, 1, {0, 0, 0.5625, 1}},
        {"zoomed twice", {0, 0, 1, 1}, 1, 1, false, 0.5, 2, {0.25, 0.25, 0.5, 0.5}},
        {"inside the crop", {0.5, 0, 0.5, 1}, 1, 9.0 / 32, false, 0.5, 1, {0.609375, 0, 0.28125, 1}},
        {"same shape: whole", {0, 0, 1, 1}, 16.0 / 9, 16.0 / 9, false, 0.5, 1, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(CameraFraming::shownPart(c.look, c.picture, c.box, c.fit, c.focusX, 0.5, c.zoom), c.expected);
    }
}
