// What a local client sends the Stream Deck server, read as the server reads it:
//   mode 0: the rest is the bytes read so far on one connection (request line, head, body)
//   mode 1: the rest is a request target, its query read into items
//   mode 2: the rest is a command body
// Reading never goes past the bounds, and whatever is read is within them.

#include "KorvessaCore/Remote/StreamDeckWire.hpp"
#include "Platform/LoopbackHTTP.hpp"

#include "FuzzFolder.hpp"

#include <string>

using namespace korvessa;

namespace {

constexpr std::size_t maxHead = 16 * 1024, maxBody = 64 * 1024;

void request(std::string_view bytes)
{
    const LoopbackParse parsed = LoopbackParse::read(bytes, maxHead, maxBody);
    if (parsed.kind != LoopbackParse::Kind::complete)
        return;
    FUZZ_CHECK(parsed.request.body.size() <= maxBody);
    FUZZ_CHECK(!parsed.request.method.empty() && !parsed.request.target.empty() && !parsed.request.path.empty());
    FUZZ_CHECK(parsed.request.path.find('?') == std::string::npos);
    (void)queryItems(parsed.request.target);
}

void query(std::string_view target)
{
    for (const auto& [key, value] : queryItems(target)) {
        FUZZ_CHECK(!key.empty() && !value.empty());
        FUZZ_CHECK(key.find('&') == std::string::npos && key.find('=') == std::string::npos);
    }
}

void command(std::string_view body)
{
    const auto json = nlohmann::json::parse(body, nullptr, false);
    const auto read = StreamDeckCommand::fromJSON(json);
    if (!read)
        return;
    if (read->name)
        FUZZ_CHECK(!read->name->empty());
    (void)StreamDeckReply({false, read->name, {}}).toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: request(rest); break;
    case 1: query(rest); break;
    default: command(rest); break;
    }
    return 0;
}
