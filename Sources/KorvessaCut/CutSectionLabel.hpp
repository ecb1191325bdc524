#pragma once
// The upper-case heading of an editor panel, with an optional detail (a count, a duration)
// beside it; it keeps to the leading edge and fills the width it is given.

#include <QString>
#include <QWidget>

#include <optional>

namespace korvessa {

class CutSectionLabel : public QWidget {
public:
    explicit CutSectionLabel(QString title, std::optional<QString> detail = std::nullopt, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setDetail(std::optional<QString> detail);
    // As drawn: the title in capitals.
    QString shownTitle() const;
    const std::optional<QString>& detail() const { return detail_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::optional<QString> detail_;
};

// A one-point separator: vertical between side-by-side views, horizontal between stacked ones.
class CutDivider : public QWidget {
public:
    explicit CutDivider(bool vertical, QWidget* parent = nullptr);
    bool isVertical() const { return vertical_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool vertical_;
};

} // namespace korvessa
