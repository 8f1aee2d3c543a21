/*
 * A three-column table model, a proxy that sorts and filters it, and a view that reports which row
 * to show. setRows replaces the model's lists, the proxy orders and hides rows, and the view maps
 * proxy indexes back to file-order rows before it emits rowActivated. The view remembers the last
 * activated row in shownRow_, so that a filter change can make it current again without a second
 * signal. Row numbers passed into or out of the view are source rows, because proxy rows shift
 * with each sort or filter.
 */
#include "mylistview.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <limits>

#include "backend/result_state.h"

int FunctionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

int FunctionListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant FunctionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size()) return {};
    const int row = index.row();
    // The conditional yields a temporary QString here, and binding it to a const reference keeps
    // it alive to the end of the function. With 5 names and 3 starts, column 1 of row 4 is empty.
    const QString& column = index.column() == 0   ? names_.at(row)
                            : index.column() == 1 ? (row < starts_.size() ? starts_.at(row) : QString())
                                                  : (row < params_.size() ? params_.at(row) : QString());
    if (role == Qt::DisplayRole) return column;
    if (role == SortRole) {
        if (index.column() == 0) return column.toLower();
        bool ok = false;
        // Addresses are read in base 16 and counts in base 10, so "10" sorts as 16 in column 1 and
        // as 10 in column 2.
        qulonglong value = column.toULongLong(&ok, index.column() == 1 ? 16 : 10);
        // Empty cells sort after every number.
        return ok ? value : std::numeric_limits<qulonglong>::max();
    }
    return {};
}

QVariant FunctionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > 2) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(FUNCTION_LIST_COLUMNS[section]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

int FunctionListModel::rowOfName(const QString& name) const {
    // Row 0 is the whole file, not a procedure.
    return static_cast<int>(names_.indexOf(name, 1));
}

// All three lists change between the two reset calls, since the modelReset handlers run inside
// endResetModel and measure the new cells.
void FunctionListModel::setRows(const QStringList& names, const QStringList& starts, const QStringList& params) {
    beginResetModel();
    names_ = names;
    starts_ = starts;
    params_ = params;
    endResetModel();
}

bool FunctionListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (left.row() == right.row()) return false;
    // "AllFunc" leads in either order.
    if (left.row() == 0 || right.row() == 0) return (left.row() == 0) == (sortOrder() == Qt::AscendingOrder);
    QVariant a = left.data(FunctionListModel::SortRole), b = right.data(FunctionListModel::SortRole);
    // Equal keys fall back to file order, which gives rows a definite order; a descending sort
    // reverses it, so tied rows 3 and 5 come out as 5, 3.
    if (a == b) return left.row() < right.row();
    return QVariant::compare(a, b) == QPartialOrdering::Less;
}

// For " 0x401000h " the name text is "0x401000h" and the address text "401000". Both must be set
// before the filter is invalidated, because filterAcceptsRow reads them.
void FunctionListProxy::setFilterText(const QString& text) {
    name_ = text.trimmed();
    address_ = name_;
    if (address_.startsWith("0x", Qt::CaseInsensitive)) address_ = address_.mid(2);
    if (address_.endsWith('h', Qt::CaseInsensitive)) address_.chop(1);
    invalidateRowsFilter();
}

bool FunctionListProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceRow == 0 || name_.isEmpty()) return true;
    QAbstractItemModel* m = sourceModel();
    if (m->index(sourceRow, 0, sourceParent).data().toString().contains(name_, Qt::CaseInsensitive)) return true;
    // The text "h" or "0x" leaves an empty address, which every cell would contain, so it must not
    // count as a match.
    return !address_.isEmpty() &&
           m->index(sourceRow, 1, sourceParent).data().toString().contains(address_, Qt::CaseInsensitive);
}

CMyListView::CMyListView(QWidget* parent)
    : QTableView(parent), model_(new FunctionListModel(this)), proxy_(new FunctionListProxy(this)) {
    setObjectName("functionList");
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(FunctionListModel::SortRole);
    setModel(proxy_);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    // Tab moves to the next widget, as everywhere else, not to the next cell.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setDefaultSectionSize(80);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    // File order until a header is clicked; a third click returns to it.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setSortIndicatorClearable(true);
    // Enabling sorting sorts at once by the header's current indicator, so the indicator has to be
    // cleared before this line.
    setSortingEnabled(true);
    resizeColumnsToContents();
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { activate(selectionMark()); });
    // setModel created this selection model, so the connection has to follow it. The filtering_
    // test keeps a filter change from activating a row.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (current.isValid() && !filtering_) activate(proxy_->mapToSource(current).row());
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        shownRow_ = -1;
        // Every column as wide as its title and its widest cell: nothing cut off.
        resizeColumnsToContents();
    });
}

int CMyListView::selectionMark() const {
    QModelIndex current = proxy_->mapToSource(currentIndex());
    return current.isValid() ? current.row() : -1;
}

void CMyListView::showRow(int row) {
    QModelIndex source = model_->index(row, 0);
    if (!source.isValid()) return;
    // A row the filter hides maps to an invalid index. Clearing the filter changes the proxy's
    // rows, so the index is then mapped afresh.
    QModelIndex at = proxy_->mapFromSource(source);
    if (!at.isValid()) {
        setFilterText({});
        at = proxy_->mapFromSource(source);
    }
    if (at == currentIndex())
        activate(row);
    else
        setCurrentIndex(at);
    scrollTo(at);
}

// The row is recorded before the signal goes out, so a slot that changes the filter already finds
// the new one. It is -1 when Enter is pressed with no current row.
void CMyListView::activate(int row) {
    shownRow_ = row;
    emit rowActivated(row);
}

void CMyListView::setFilterText(const QString& text) {
    // Filtering only narrows the list: the row whose texts are shown stays
    // current while it is listed, and nothing else becomes current.
    filtering_ = true;
    proxy_->setFilterText(text);
    // With shownRow_ at -1 the source index is invalid, and so is its mapping; the selection is
    // then cleared.
    QModelIndex shown = proxy_->mapFromSource(model_->index(shownRow_, 0));
    if (shown.isValid())
        selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selectionModel()->clear();
    filtering_ = false;
    emit filterChanged(text);
}

void CMyListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && model_->rowCount() > 0) {
        activate(selectionMark());
        return;
    }
    QTableView::keyPressEvent(event);
}
