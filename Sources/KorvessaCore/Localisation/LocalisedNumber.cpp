#include "KorvessaCore/Localisation/L10n.hpp"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvessa::L10n {

namespace {

namespace icunum = icu::number;

// One base formatter per language, made once; formatting with it is thread-safe.
const icunum::LocalizedNumberFormatter& base(AppLanguage language) {
    static const std::vector<icunum::LocalizedNumberFormatter> formatters = [] {
        std::vector<icunum::LocalizedNumberFormatter> out;
        for (AppLanguage each : AppLanguage::allCases()) {
            const std::string code(each.rawValue());
            out.push_back(icunum::NumberFormatter::withLocale(icu::Locale(code.c_str())));
        }
        return out;
    }();
    return formatters.at(static_cast<std::size_t>(language.index()));
}

std::string format(const icunum::LocalizedNumberFormatter& formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    std::string out;
    if (U_SUCCESS(status)) return text.toUTF8String(out);
    return out;
}

int digits(int n) { return std::clamp(n, 0, 15); }

} // namespace

std::string number(AppLanguage language, double value, int fractionDigits) {
    return number(language, value, fractionDigits, fractionDigits);
}

std::string number(AppLanguage language, double value, int minFraction, int maxFraction) {
    const int low = digits(minFraction);
    const int high = std::max(low, digits(maxFraction));
    return format(base(language).precision(icunum::Precision::minMaxFraction(low, high)), value);
}

std::string ungrouped(AppLanguage language, double value) {
    return format(base(language).precision(icunum::Precision::integer()).grouping(UNUM_GROUPING_OFF), value);
}

std::string signedNumber(AppLanguage language, double value, int fractionDigits) {
    const int n = digits(fractionDigits);
    return format(base(language).precision(icunum::Precision::fixedFraction(n)).sign(UNUM_SIGN_EXCEPT_ZERO), value);
}

std::string percent(double share) { return percent(AppLanguage::current(), share); }

std::string percent(AppLanguage language, double share) {
    const double whole = std::isfinite(share) ? std::round(share * 100) : 0;
    return format(base(language).unit(icu::MeasureUnit::getPercent()).precision(icunum::Precision::integer()), whole);
}

} // namespace korvessa::L10n
