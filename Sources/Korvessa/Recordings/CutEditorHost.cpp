#include "Korvessa/Recordings/CutEditorHost.hpp"

namespace korvessa::CutEditorHost {

namespace {
Factory& factory() {
    static Factory current;
    return current;
}
} // namespace

void setFactory(Factory f) { factory() = std::move(f); }
bool available() { return static_cast<bool>(factory()); }
std::unique_ptr<CutEditor> make(MoviePlayer& player) { return factory() ? factory()(player) : nullptr; }

} // namespace korvessa::CutEditorHost
