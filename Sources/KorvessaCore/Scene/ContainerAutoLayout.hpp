#pragma once
// The arrangements of the editor's "Auto layout" menu.

#include <cstdint>
#include <string>
#include <vector>

#include "KorvessaCore/Scene/ContainerPlace.hpp"

namespace korvessa {

struct ContainerAutoLayout {
    enum class Kind : std::uint8_t {
        grid, pip, bandTop, bandBottom, full, columns, rows, splitH, splitV, mainRight, mainLeft,
        mainTop, mainBottom, mosaic
    };
    Kind kind = Kind::full;
    int columns = 0, rows = 0;                       // grid
    ContainerPlace place = ContainerPlace::bottomRight;  // pip
    int count = 0;                                   // bandTop, bandBottom

    static ContainerAutoLayout grid(int c, int r) { return {Kind::grid, c, r, ContainerPlace::bottomRight, 0}; }
    static ContainerAutoLayout pip(ContainerPlace p) { return {Kind::pip, 0, 0, p, 0}; }
    static ContainerAutoLayout bandTop(int n) { return {Kind::bandTop, 0, 0, ContainerPlace::bottomRight, n}; }
    static ContainerAutoLayout bandBottom(int n) { return {Kind::bandBottom, 0, 0, ContainerPlace::bottomRight, n}; }
    static ContainerAutoLayout simple(Kind k) { return {k, 0, 0, ContainerPlace::bottomRight, 0}; }

    // The menu entries for a scene with `count` boxes.
    static std::vector<ContainerAutoLayout> choices(int count);
    std::string titleKey() const;
    std::string title() const;

    bool operator==(const ContainerAutoLayout& other) const;
};

} // namespace korvessa
