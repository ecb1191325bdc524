#include "KorvessaCore/Graphics/ShowMediaProbe.hpp"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace korvessa::ShowMediaProbe {

std::optional<double> duration(const std::filesystem::path& file) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) != 0) return std::nullopt;
    std::optional<double> seconds;
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        double value = static_cast<double>(context->duration) / AV_TIME_BASE;
        if (std::isfinite(value)) seconds = value;
    }
    avformat_close_input(&context);
    return seconds;
}

} // namespace korvessa::ShowMediaProbe
