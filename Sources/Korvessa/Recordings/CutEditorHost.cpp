#include "Korvessa/Recordings/CutEditorHost.hpp"

namespace korvessa::CutEditorHost {

namespace {
std::shared_ptr<Factory>& factory() {
    static std::shared_ptr<Factory> current;
    return current;
}
} // namespace

void setFactory(std::shared_ptr<Factory> f) { factory() = std::move(f); }
bool available() { return factory() != nullptr; }
std::unique_ptr<CutEditor> make(MoviePlayer& player) { return factory() ? factory()->make(player) : nullptr; }

} // namespace korvessa::CutEditorHost
