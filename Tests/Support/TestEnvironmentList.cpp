// Compiled into a test program that names extra environment entries; the test main applies
// them before the first test.
#include <string_view>

namespace korvessa::test {
extern std::string_view extraEnvironment;
namespace {
struct Register {
    Register() { extraEnvironment = KORVESSA_TEST_ENVIRONMENT; }
} registerEnvironment;
} // namespace
} // namespace korvessa::test
