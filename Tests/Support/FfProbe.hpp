#pragma once
// ffprobe's reading of a file or of bytes handed on its standard input, as JSON: the one way
// the tests ask it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::test {

// Runs `ffprobe -v error <arguments> -of json`; none when it cannot run, fails or answers no
// JSON, with its error text in `error`. `input` goes to its standard input ("pipe:0").
std::optional<nlohmann::json> ffprobe(const std::vector<std::string>& arguments, std::string* error = nullptr,
                                      std::string_view input = {}, std::chrono::seconds limit = std::chrono::seconds(60));

// One entry (as "stream=codec_name" or "format=duration") of the first stream `streams` selects
// ("" for the format's), as text: "" when there is none.
std::string ffprobeEntry(const std::string& file, const std::string& streams, const std::string& entry);

// One number (as "packet=pts_time" or "frame=pts_time") of every packet or frame of the streams
// `streams` selects, in the file's order; NaN where ffprobe has none for one; empty when it
// cannot read the file.
std::vector<double> ffprobeValues(const std::string& file, const std::string& streams, const std::string& entry);

} // namespace korvessa::test
