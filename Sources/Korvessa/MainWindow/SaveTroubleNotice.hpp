#pragma once
// Says, once while it lasts, that files the studio writes on its own cannot be saved: at once in
// the status line and in a notice over the main window, why, and since when changes are kept
// only in memory; and says when saving works again. Main thread.

#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Platform/SaveTrouble.hpp"

#include <QPointer>

#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace korvessa {

class SaveTroubleNotice {
public:
    explicit SaveTroubleNotice(StatusLine& status) : status_(status) {}
    ~SaveTroubleNotice();

    // Follows SaveTrouble::current(): a new trouble is said over `parent`, an ended one taken back.
    void refresh(QWidget* parent);
    // The notice while it is open; null otherwise.
    QMessageBox* notice() const { return notice_; }

    // The reason of a failed write (errno) in the current language.
    static std::string reason(int error);
    // The time of day in the current language.
    static std::string timeOfDay(std::chrono::system_clock::time_point when);
    // The message for the troubles (the oldest one's reason and time), under `key`
    // ("saveTrouble.message", or "saveTrouble.quit" for what is left at quit); empty when none.
    static std::string text(const std::vector<SaveTrouble::Trouble>& troubles, const char* key = "saveTrouble.message");

private:
    StatusLine& status_;
    QPointer<QMessageBox> notice_;
    bool said_ = false;
};

} // namespace korvessa
