#pragma once
// The studio's status line: one short message in the user's language at a time. Every part of
// the studio that reports to the operator is handed this one interface. Main thread.
//
// A message given as text keys (`StatusText`) is written again in the new language when the
// language changes; one given as finished text cannot be, and goes at the change. A message
// that says how something stands (devices listed, a recording running) is taken back with
// `endStatus` when that stops being so.

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

struct StatusText {
    struct Part {
        std::string key;  // empty: `literal` as it is
        std::vector<FormatArg> args;
        std::string literal;
    };
    std::vector<Part> parts;

    static StatusText of(std::string key, std::vector<FormatArg> args = {});
    // Another key, after " · ".
    StatusText& then(std::string key, std::vector<FormatArg> args = {});
    // Text that needs no language, run on to the last part.
    StatusText& runOn(std::string literal);
    // The parts in the current language, keyed parts joined by " · ", sentences by a space.
    QString render() const;
    bool says(std::string_view key) const;

    // Sentences (" "-joined) instead of " · "-joined parts.
    bool sentences = false;
};

class StatusLine {
public:
    virtual ~StatusLine() = default;
    virtual void showStatus(const QString& text) = 0;
    virtual void showStatusText(const StatusText& text) { showStatus(text.render()); }
    // The shown message goes when it says `key`; another message stays.
    virtual void endStatus(std::string_view key) { (void)key; }
    // A feature whose part is not in this build: the one message for it.
    void notAvailable(const char* featureKey) {
        showStatus(QString::fromStdString(L10n::t("status.notAvailable", L10n::t(featureKey))));
    }
};

} // namespace korvessa
