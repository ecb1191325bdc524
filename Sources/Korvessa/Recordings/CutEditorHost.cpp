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
std::unique_ptr<CutEditor> make() { return factory() ? factory()() : nullptr; }

} // namespace korvessa::CutEditorHost
