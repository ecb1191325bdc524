#pragma once
// The studio's status line: one short message in the user's language at a time. Every part of
// the studio that reports to the operator is handed this one interface. Main thread.

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QString>

namespace korvessa {

class StatusLine {
public:
    virtual ~StatusLine() = default;
    virtual void showStatus(const QString& text) = 0;
    // A feature whose part is not in this build: the one message for it.
    void notAvailable(const char* featureKey) {
        showStatus(QString::fromStdString(L10n::t("status.notAvailable", L10n::t(featureKey))));
    }
};

} // namespace korvessa
