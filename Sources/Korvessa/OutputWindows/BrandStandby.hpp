#pragma once
// The branded standby picture: the maker's name in white on a dark blue-black, centred, with a
// slow shimmer while it is in a window when asked for.

#include <QWidget>

class QVariantAnimation;

namespace korvessa {

class BrandStandby : public QWidget {
public:
    BrandStandby(bool showsOpenApp, QWidget* parent = nullptr);
    bool showsOpenApp() const { return showsOpenApp_; }
    bool shimmering() const;
    QColor tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool showsOpenApp_;
    QColor tint_ = Qt::white;
    QVariantAnimation* shimmer_ = nullptr;
};

} // namespace korvessa
