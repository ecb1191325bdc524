#pragma once
// The editor rows of one stream's extra destinations (three for the main stream, two for the
// vertical one): a check box, a service menu, a server field and a secret key field per slot.
// Every change loads the stored list, changes one field of one slot and saves it at once.

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace korvessa {

struct StreamDestination;

class StreamDestinationRows : public QWidget {
    Q_OBJECT

public:
    explicit StreamDestinationRows(bool vertical, QWidget* parent = nullptr);

    // The server and key text of every row, also text not yet confirmed, into the list; the
    // owner calls it when the stream has started and before its destinations are added.
    void commitFields();
    void applyLanguage();

    bool vertical() const { return vertical_; }
    int rows() const { return static_cast<int>(rows_.size()); }
    QCheckBox* checkBox(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).on; }
    QComboBox* serviceMenu(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).service; }
    QLineEdit* serverField(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).server; }
    QLineEdit* keyField(int slot) const { return rows_.at(static_cast<std::size_t>(slot)).key; }
    // The rows of the vertical list are told apart by slot + 100.
    int tag(int slot) const { return vertical_ ? slot + 100 : slot; }

private:
    struct Row {
        QCheckBox* on = nullptr;
        QComboBox* service = nullptr;
        QLineEdit* server = nullptr;
        QLineEdit* key = nullptr;
    };
    void change(int slot, const std::function<void(StreamDestination&)>& edit);
    void serviceChosen(int slot);

    bool vertical_;
    std::vector<Row> rows_;
};

} // namespace korvessa
