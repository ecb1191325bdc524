/*
 * Turns a guest's link figures into short texts and a health grade. The grade rounds loss and
 * round trip just as pathLines shows them, and detail and healthText are built from the smaller
 * texts. Rates and byte counts use fixed unit names and a full stop, while loss and round trip are
 * written by ICU in the interface language, with plain digits as the fallback when ICU fails.
 */
#include "Korvessa/Guests/GuestNetwork.hpp"

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace korvessa {

namespace {

// Whatever the process's locale: a full stop, never a comma.
std::string fixed(double value, int decimals) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // to_chars fails when the digits do not fit the 64 characters, as for 1e80 with its 81 digits;
    // the text is then a plain 0.
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

// A value with its unit in the interface language ("300 ms").
std::string measure(double value, icu::MeasureUnit* unit) {
    std::unique_ptr<icu::MeasureUnit> owned(unit);
    UErrorCode status = U_ZERO_ERROR;
    const icu::MeasureFormat format(icu::Locale(std::string(AppLanguage::current().rawValue()).c_str()), UMEASFMT_WIDTH_SHORT,
                                    status);
    // Also covers a unit that could not be created, so pathLines need not check its own status;
    // the text is then the number without a unit.
    if (U_FAILURE(status) || !owned) return fixed(value, 0);
    // Measure takes ownership of the unit, hence the release.
    const icu::Measure amount(icu::Formattable(value), owned.release(), status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(&amount, 1, text, position, status);
    if (U_FAILURE(status)) return fixed(value, 0);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A share in percent as the interface language writes it ("2.5%", "2,5 %", "%2,5").
std::string percent(double value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale(std::string(AppLanguage::current().rawValue()).c_str()), status));
    if (U_FAILURE(status) || !format) return fixed(value, 1) + "%";
    format->setMaximumFractionDigits(1);
    icu::UnicodeString text;
    // The percent style multiplies by 100 itself, so 2.5 goes in as 0.025.
    format->format(value / 100, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The loss as shown: one decimal for small shares, where it tells 0.4 % from 2.9 %.
double shownLoss(double loss) { return loss < 10 ? std::round(loss * 10) / 10 : std::round(loss); }

} // namespace

std::string GuestNetwork::rate(double x) {
    return x >= 1000000 ? fixed(x / 1000000, 1) + " Mbps" : fixed(x / 1000, 0) + " kbps";
}

std::string GuestNetwork::bytes(std::uint64_t count) {
    if (count == 0) return "Zero KB";
    if (count < 1000) return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(count) / 1000;
    int unit = 0;
    // The limits are where rounding would show 1000, so the next unit takes over there: 999499
    // bytes read "999 KB" and 999500 read "1.0 MB".
    while (unit < 4 && value >= (unit == 0 ? 999.5 : 999.95)) {
        value /= 1000;
        ++unit;
    }
    // Whole kilobytes; one decimal from megabytes on.
    return fixed(value, unit == 0 ? 0 : 1) + " " + units[unit];
}

GuestNetwork::Health GuestNetwork::health() const {
    // Graded as shown, so the tip never reads 10 % beside a weak grade.
    const double loss = shownLoss(lossPercent.value_or(0)), roundTrip = std::round(roundTripMs.value_or(0));
    // The worst grade is tested first. A loss of 9.96 rounds to 10 and is poor, 2.94 rounds to 2.9
    // and is not yet fair; unknown figures count as 0.
    if (loss >= kPoorLoss || roundTrip >= kPoorRoundTripMs) return Health::poor;
    if (loss >= kFairLoss || roundTrip >= kFairRoundTripMs) return Health::fair;
    return Health::good;
}

std::string GuestNetwork::line() const {
    return "\u2191 " + rate(downloadBps) + "   \u2193 " + rate(uploadBps);
}

std::string GuestNetwork::pathLines() const {
    std::string out;
    UErrorCode status = U_ZERO_ERROR;
    if (lossPercent) out += L10n::t("guest.net.lost", percent(shownLoss(*lossPercent))) + "\n";
    if (roundTripMs)
        out += L10n::t("guest.net.roundTrip", measure(std::round(*roundTripMs), icu::MeasureUnit::createMillisecond(status))) + "\n";
    return out;
}

std::string GuestNetwork::detail() const {
    return line() + "\n" + L10n::t("guest.net.total") + ": \u2191 " + bytes(downloadBytes) + "   \u2193 " + bytes(uploadBytes) + "\n" +
        pathLines() + L10n::t("guest.net.arrows");
}

std::string GuestNetwork::healthText() const {
    // Indexed by the enum's value, so the order must follow Health.
    static constexpr const char* keys[] = {"guest.net.good", "guest.net.fair", "guest.net.poor"};
    std::string out = L10n::t(keys[static_cast<int>(health())]);
    const std::string lines = pathLines();
    // Drops the last line feed, which pathLines puts after each line.
    if (!lines.empty()) out += "\n" + lines.substr(0, lines.size() - 1);
    return out;
}

} // namespace korvessa
