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

#include "FuzzFolder.hpp"

#include <cstdlib>
#include <string>

using namespace korvessa;

namespace {

void sceneList(std::string_view text)
{
    const auto sets = ContainerSets::decodeList(text);
    const std::string once = ContainerSets::encodeList(sets);
    const std::string twice = ContainerSets::encodeList(ContainerSets::decodeList(once));
    FUZZ_CHECK(once == twice);
}

void box(std::string_view text)
{
    const auto decoded = ShowContainers::decode(text);
    if (!decoded)
        return;
    (void)ShowContainers::pieces({*decoded});
    const std::string once = ShowContainers::encode(*decoded);
    const auto again = ShowContainers::decode(once);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(ShowContainers::encode(*again) == once);
}

void field(std::string_view text)
{
    for (const auto specials : {FieldEscape::recordSeparators, FieldEscape::listSeparators}) {
        const std::string escaped = FieldEscape::escape(text, specials);
        for (char c : specials)
            FUZZ_CHECK(escaped.find(c) == std::string::npos);
        FUZZ_CHECK(FieldEscape::unescape(escaped, specials) == text);
        (void)FieldEscape::unescape(text, specials);
    }
}

void lists(std::string_view text)
{
    (void)ShowContainers::framing(text);
    (void)ShowContainers::masks(text);
    (void)ShowContainers::people(text);
}

void writeSeeds()
{
    // Scenes as the studio stores them: the first-start boxes, and a box with every field set.
    auto boxes = ShowContainers::corner();
    ShowContainer full = boxes[0];
    full.id = "b;1=2|%";
    full.title = "Talk\x1F with guests";
    full.fills = {StageFill::camera("cam1"), StageFill::slide(), StageFill::guest("g=1")};
    full.flow = ContainerFlow::vertical;
    full.fit = true;
    full.focus["camera:cam1"] = {0.25, 0.75};
    full.zoom["camera:cam1"] = 1.5;
    full.masks["slide"] = ShowImageMask::circle;
    full.maskStyles["slide"] = {0.1, 0.5, 2};
    full.order = 3;
    full.opacity = 0.5;
    full.people["guest:g=1"] = "Ana; guest";
    full.waiting = {StageFill::media()};
    full.melt = 0.25;
    full.frame.width = 4;
    full.frame.style = ContainerFrameStyle::solid;
    const std::vector<ContainerSet> sets {{"set1", "Opening", boxes}, {"set2", "Set 2", {full, boxes[1]}}};
    fuzz::writeSeed("scenes", std::string_view("\0", 1), ContainerSets::encodeList(sets));
    fuzz::writeSeed("box-corner", "\x01", ShowContainers::encode(boxes[1]));
    fuzz::writeSeed("box-full", "\x01", ShowContainers::encode(full));
    fuzz::writeSeed("field", "\x02", FieldEscape::escape("a%1Db\x1E=;", FieldEscape::listSeparators));
    fuzz::writeSeed("lists", "\x03", "camera:cam1=0.25,0.75,1.5;slide=circle,0.1,0.5,2");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fuzz::seedFolder()) {
        writeSeeds();
        std::exit(0);
    }
    return 0;
}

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
