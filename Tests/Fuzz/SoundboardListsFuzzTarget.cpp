// pads.json and jingles.json as another version or a damaged disk may have left them:
//   mode 0: the rest is pads.json     mode 1: the rest is jingles.json
// Whatever reads keeps only bare file names, and what is written back reads back the same.

#include "KorvessaCore/Soundboard/SoundPad.hpp"

#include "FuzzFolder.hpp"

#include <string>
#include <string_view>

using namespace korvessa;

namespace {

bool bareName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

template <typename Record, typename Write, typename Read>
void roundTrip(std::string_view text, Write write, Read read)
{
    const auto first = read(text);
    for (const Record& record : first.items)
        FUZZ_CHECK(bareName(record.file));
    const auto again = read(write(first.items));
    FUZZ_CHECK(again.whole());
    FUZZ_CHECK(again.items == first.items);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        roundTrip<SoundPad>(text, padsJSON, padsFrom);
    else
        roundTrip<Jingle>(text, jinglesJSON, jinglesFrom);
    return 0;
}
