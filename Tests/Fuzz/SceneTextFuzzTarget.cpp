// The stored scene texts and their field escaping, read back as the studio reads its settings:
//   mode 0: the rest is a scene list (scenes, their boxes and every field of a box)
//   mode 1: the rest is one box record
//   mode 2: the rest is a field, escaped and unescaped with either separator set
//   mode 3: the rest is a framing, mask or people list of a box
// A text read once and written out again must read back to what it wrote: a save never loses
// or changes what the studio shows.

#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/FieldEscape.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <cstdlib>
#include <string>

using namespace korvessa;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void sceneList(std::string_view text)
{
    const auto sets = ContainerSets::decodeList(text);
    const std::string once = ContainerSets::encodeList(sets);
    const std::string twice = ContainerSets::encodeList(ContainerSets::decodeList(once));
    check(once == twice);
}

void box(std::string_view text)
{
    const auto decoded = ShowContainers::decode(text);
    if (!decoded)
        return;
    (void)ShowContainers::pieces({*decoded});
    const std::string once = ShowContainers::encode(*decoded);
    const auto again = ShowContainers::decode(once);
    check(again.has_value());
    check(ShowContainers::encode(*again) == once);
}

void field(std::string_view text)
{
    for (const auto specials : {FieldEscape::recordSeparators, FieldEscape::listSeparators}) {
        const std::string escaped = FieldEscape::escape(text, specials);
        for (char c : specials)
            check(escaped.find(c) == std::string::npos);
        check(FieldEscape::unescape(escaped, specials) == text);
        (void)FieldEscape::unescape(text, specials);
    }
}

void lists(std::string_view text)
{
    (void)ShowContainers::framing(text);
    (void)ShowContainers::masks(text);
    (void)ShowContainers::people(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        sceneList(text);
        break;
    case 1:
        box(text);
        break;
    case 2:
        field(text);
        break;
    case 3:
        lists(text);
        break;
    }
    return 0;
}
