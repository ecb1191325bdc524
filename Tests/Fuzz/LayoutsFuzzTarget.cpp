// The stored layout records as the settings hold them: the input is split at zero bytes into the
// custom layout records, the edited pieces, the per-aspect order and the current layout id. They
// are read as the layouts panel reads them, and each list written back must read back to what
// was written.

#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "Platform/UserDefaults.hpp"

#include "FuzzFolder.hpp"

#include <cstdlib>
#include <string>

using namespace korvessa;

namespace {

std::string stored(const char* key) { return UserDefaults::standard().string(key).value_or(""); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Before the first use of the standard settings: they live in the private folder.
    setenv("XDG_CONFIG_HOME", fuzz::privateFolder("layouts").c_str(), 1);
    if (fuzz::seedFolder()) {
        // The records as the layouts panel writes them: two custom layouts, an edit and an order.
        LayoutPiece crop;
        crop.fill = StageFill::camera("cam2");
        crop.rect = {0.5, 0.1, 0.4, 0.3};
        crop.cornerRound = 0.2;
        crop.crop = {0.1, 0.1, 0.8, 0.8};
        crop.keepsCrop = true;
        const auto first = ShowLayouts::addCustom("Interview", 16.0 / 9.0, {crop});
        ShowLayouts::addCustom("Tall\none", 9.0 / 16.0, ShowLayouts::catalog()[5].pieces);
        auto edits = ShowLayouts::edits();
        edits["camslide.16x9"] = {crop};
        // An entry without a readable piece reads as an empty list, which is written as no entry
    // at all (a known, deliberate reading): the promise holds for the rest.
    auto readable = edits;
    std::erase_if(readable, [](const auto& entry) { return entry.second.empty(); });
    ShowLayouts::writeEdits(readable);
        ShowLayouts::storeOrder({{"16x9", {first.id, "camslide.16x9", "web.16x9"}}, {"1x1", {"camera.1x1"}}});
        UserDefaults::standard().set(ShowLayouts::currentKey, first.id);
        std::string seed;
        for (const char* key : {ShowLayouts::customKey, ShowLayouts::editsKey, ShowLayouts::orderKey, ShowLayouts::currentKey})
            seed += stored(key) + std::string(1, '\0');
        fuzz::writeSeed("panel", "", seed);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const char* keys[] = {ShowLayouts::customKey, ShowLayouts::editsKey, ShowLayouts::orderKey, ShowLayouts::currentKey};
    std::size_t start = 0;
    auto& defaults = UserDefaults::standard();
    for (const char* key : keys) {
        const auto end = std::min(input.find('\0', start), input.size());
        const std::string text(input.substr(std::min(start, input.size()), end - std::min(start, end)));
        defaults.set(key, text);
        (void)CustomLayout::decodeList(text);
        start = end + 1;
    }

    const auto records = ShowLayouts::records();
    const auto edits = ShowLayouts::edits();
    const auto order = ShowLayouts::loadOrder();
    (void)ShowLayouts::customs();
    (void)ShowLayouts::current();
    for (double ratio : {16.0 / 9.0, 0.5625, 1.0})
        (void)ShowLayouts::forCamera(ratio);
    for (const auto& record : records)
        (void)ShowLayouts::resolved(record.id);
    for (const auto& [shape, ids] : order)
        (void)ShowLayouts::applyOrder(ShowLayouts::catalog(), shape);

    // What the panel writes back reads back the same.
    ShowLayouts::saveRecords(records);
    const std::string recordsOnce = stored(ShowLayouts::customKey);
    ShowLayouts::saveRecords(ShowLayouts::records());
    FUZZ_CHECK(stored(ShowLayouts::customKey) == recordsOnce);

    // An entry without a readable piece reads as an empty list, which is written as no entry
    // at all (a known, deliberate reading): the promise holds for the rest.
    auto readable = edits;
    std::erase_if(readable, [](const auto& entry) { return entry.second.empty(); });
    ShowLayouts::writeEdits(readable);
    const std::string editsOnce = stored(ShowLayouts::editsKey);
    ShowLayouts::writeEdits(ShowLayouts::edits());
    FUZZ_CHECK(stored(ShowLayouts::editsKey) == editsOnce);

    // Settings are UTF-8 text: bytes that are not UTF-8 are replaced once stored, so the
    // promise is that an order read back and written again stays as it is.
    ShowLayouts::storeOrder(order);
    const auto orderOnce = ShowLayouts::loadOrder();
    ShowLayouts::storeOrder(orderOnce);
    FUZZ_CHECK(ShowLayouts::loadOrder() == orderOnce);
    return 0;
}
