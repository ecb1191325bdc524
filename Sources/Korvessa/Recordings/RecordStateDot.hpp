#pragma once
// The small recording light of the main window: a pulsing red dot while recording, an amber
// square while paused, nothing when idle. Shown while the program preview (with its badge) is
// hidden.

#include "KorvessaCore/Recording/RecordBadge.hpp"

#include <QWidget>

class QVariantAnimation;

namespace korvessa {

class RecordStateDot : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal side = 12;

    explicit RecordStateDot(QWidget* parent = nullptr);

    void set(RecordBadge state);
    RecordBadge state() const { return state_; }
    bool pulsing() const;
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RecordBadge state_ = RecordBadge::none;
    qreal opacity_ = 1.0;
    QVariantAnimation* pulse_ = nullptr;
};

} // namespace korvessa
