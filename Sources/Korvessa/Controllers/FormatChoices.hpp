#pragma once
// What the settings' picture section shows of the program's output format: the presets, the
// selection, whether a running output holds it, and the notes beside it. Read afresh on each
// notice of the program.

#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

struct FormatChoices {
    struct Preset {
        QString label, value;  // value: "WxH"
    };
    std::vector<Preset> sizes;
    std::vector<int> rates;
    QString size;  // the selected preset's value
    int fps = 0;
    bool locked = false;  // a recording or stream runs: the choices hold still
    QString shapeNote;
    // The quality tiers' menu texts (tier, text) and the record rate line; none without outputs.
    std::vector<std::pair<std::string, QString>> qualityTexts;
    std::optional<QString> rateText;
};

} // namespace korvessa
