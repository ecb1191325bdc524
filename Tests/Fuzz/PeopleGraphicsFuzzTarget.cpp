// The people list and the graphics document as the settings hold them:
//   mode 0: the rest is the people document     mode 1: the rest is the graphics document
// Every entry that reads is kept; what is written back from them reads back whole and the same.

#include "KorvessaCore/Graphics/ShowGraphicsCodec.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"

#include "FuzzFolder.hpp"

#include <cstdlib>
#include <string_view>

using namespace korvessa;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fuzz::seedFolder()) {
        // A graphics document as the studio writes it: a set with a title and a background.
        ShowSetGraphics set;
        ShowGraphic title;
        title.id = "title";
        set.overlays.push_back(title);
        if (auto text = ShowGraphicsCodec::writeDocument({{"scene-1", set}}))
            fuzz::writeSeed("graphics", std::string_view("\x01", 1), *text);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const auto read = PeopleCodec::readDocument(text);
        if (auto written = PeopleCodec::writeDocument(read.people)) {
            const auto again = PeopleCodec::readDocument(*written);
            FUZZ_CHECK(again.isClean());
            FUZZ_CHECK(again.people.size() == read.people.size());
            if (auto rewritten = PeopleCodec::writeDocument(again.people))
                FUZZ_CHECK(*rewritten == *written);
        }
    } else {
        const auto read = ShowGraphicsCodec::readDocument(text);
        FUZZ_CHECK(read.isClean() == read.rejected.empty() || read.error.has_value());
        if (auto written = ShowGraphicsCodec::writeDocument(read.sets)) {
            const auto again = ShowGraphicsCodec::readDocument(*written);
            FUZZ_CHECK(again.isClean());
            FUZZ_CHECK(again.sets.size() == read.sets.size());
            if (auto rewritten = ShowGraphicsCodec::writeDocument(again.sets))
                FUZZ_CHECK(*rewritten == *written);
        }
    }
    return 0;
}
