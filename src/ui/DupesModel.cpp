// The rows of the Duplicates list and their texts.
#include "ui/DupesModel.h"

#include "config/TextFormat.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"

namespace qf {

namespace {

// Indexed by column number, so the order must match the cases of Text's switch, from the path in
// column 0 to the format in column 7.
const std::string* const ColumnCaptions[TDupesModel::ColumnCount] = {
    &rscolpath,  &rscolfiledate, &rscolsize,    &rscolduration,
    &rscolwidth, &rscolheight,   &rscolbitrate, &rscolformat,
};

// A width or height of 0 or less shows as an empty cell rather than "0".
QString CountText(int32_t value) {
    return value >= 1 ? QString::number(value) : QString();
}

} // namespace

// Dupes is held by reference, so the record array must outlive the model. Text checks each stored
// index against its current size.
TDupesModel::TDupesModel(const TDupArr& dupes, QObject* parent) : QAbstractTableModel(parent), Dupes(dupes) {}

void TDupesModel::Reset(std::vector<int32_t> data, std::vector<int32_t> group) {
    beginResetModel();
    RowData = std::move(data);
    GroupNo = std::move(group);
    // Padded or cut to one entry per row, so GroupNo[row] in Text stays in range whatever length
    // the caller passed.
    GroupNo.resize(RowData.size());
    // Every row starts unchecked, so a reset always drops the previous marks.
    Checked.assign(RowData.size(), 0);
    endResetModel();
}

int TDupesModel::DataOf(int row) const {
    // A row out of range reads as a header, so a scan such as GroupEnd stops at the end of the
    // list as it would at a header.
    return row >= 0 && row < Rows() ? RowData[static_cast<size_t>(row)] : HeaderRow;
}

bool TDupesModel::IsChecked(int row) const {
    return row >= 0 && row < Rows() && Checked[static_cast<size_t>(row)] != 0;
}

void TDupesModel::SetChecked(int row, bool checked) {
    // An unchanged mark emits neither dataChanged nor RowChecked, so handlers that set other rows'
    // marks do not fire again for rows already set.
    if (row < 0 || row >= Rows() || IsChecked(row) == checked) return;
    Checked[static_cast<size_t>(row)] = checked ? 1 : 0;
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {Qt::CheckStateRole});
    emit RowChecked(row);
}

void TDupesModel::SetAllChecked(std::vector<uint8_t> marks) {
    // A short or empty vector is padded with 0, so SetAllChecked({}) clears every row; a longer
    // one is cut to the row count.
    marks.resize(RowData.size());
    Checked = std::move(marks);
    // One dataChanged over the whole of column 0 replaces one signal per row, and RowChecked is
    // not emitted.
    if (!Checked.empty()) emit dataChanged(index(0, 0), index(Rows() - 1, 0), {Qt::CheckStateRole});
}

int TDupesModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : Rows();
}

int TDupesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString TDupesModel::Text(int row, int column) const {
    const int data = DataOf(row);
    if (data == HeaderRow) {
        // Caption only; the size and duration are those of the group's first file.
        const int first = DataOf(row + 1);
        if (column != 0 || first < 0 || static_cast<size_t>(first) >= Dupes.size()) return {};
        const TDupRec& lead = Dupes[static_cast<size_t>(first)];
        return WideToStr(Format("  " + rsdupegroup + "   %s   %s", GroupNo[static_cast<size_t>(row)],
                                FormatSize(lead.Size), FormatDuration(lead.DurationMs)));
    }
    // A negative value other than HeaderRow becomes a huge size_t here, so it also gives an empty
    // cell.
    if (static_cast<size_t>(data) >= Dupes.size()) return {};
    const TDupRec& d = Dupes[static_cast<size_t>(data)];
    switch (column) {
    case 0:
        return FolderDisplayText(d.Path);
    case 1:
        return WideToStr(FormatFileTime(d.MTime));
    case 2:
        return WideToStr(FormatSize(d.Size));
    case 3:
        return WideToStr(FormatDuration(d.DurationMs));
    case 4:
        return CountText(d.Width);
    case 5:
        return CountText(d.Height);
    case 6:
        return d.VBitrateKbps >= 1 ? QString::number(d.VBitrateKbps) + QStringLiteral(" kbps") : QString();
    case 7:
        // Either "container / codec", as in "MPEG-4 / AVC", or the container alone when no codec
        // is stored.
        return WideToStr(d.VCodec.empty() ? d.Container : d.Container + " / " + d.VCodec);
    default:
        return {};
    }
}

QVariant TDupesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Rows()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return Text(index.row(), index.column());
    case Qt::CheckStateRole:
        // The check box exists only in column 0, for header rows as well as file rows.
        if (index.column() == 0) return IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::UserRole:
        // Gives callers the raw row data: a record index, or HeaderRow.
        return DataOf(index.row());
    default:
        break;
    }
    return {};
}

bool TDupesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
    // Any value other than Qt::Checked, including PartiallyChecked, clears the mark. The call
    // returns true even when nothing changed.
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TDupesModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TDupesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    // Each call returns the caption's current text.
    return WideToStr(*ColumnCaptions[section]);
}

} // namespace qf
