// The rows of the Duplicates list: group headers and file rows over the page's duplicate records, with their
// check marks. Texts are made only for the rows a view shows, so filling and refiltering large lists costs
// little more than the filter itself.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <vector>

#include "db/CacheDb.h"

namespace qf {

class TDupesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The data of a group header row; file rows hold their index in the records.
    static constexpr int HeaderRow = -1;
    static constexpr int ColumnCount = 8;

    explicit TDupesModel(const TDupArr& Dupes, QObject* Parent = nullptr);

    // New rows, all unchecked: Data holds HeaderRow or a record index per row; Group the number shown in
    // each header (ignored for file rows). A header is followed by the file rows of its group.
    void Reset(std::vector<int32_t> Data, std::vector<int32_t> Group);

    int Rows() const { return static_cast<int>(RowData.size()); }
    // HeaderRow for a header or a row that does not exist.
    int DataOf(int Row) const;
    bool IsChecked(int Row) const;
    // Changes one row; RowChecked follows when the mark changed.
    void SetChecked(int Row, bool Checked);
    // Every row at once, as one change for the views; no RowChecked. Marks has one entry per row.
    void SetAllChecked(std::vector<uint8_t> Marks);
    const std::vector<uint8_t>& Marks() const { return Checked; }

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

signals:
    // A row's check mark changed one by one (a click, the keyboard, SetChecked).
    void RowChecked(int Row);

private:
    QString Text(int Row, int Column) const;

    const TDupArr& Dupes;
    std::vector<int32_t> RowData;
    std::vector<int32_t> GroupNo;
    std::vector<uint8_t> Checked;
};

} // namespace qf
