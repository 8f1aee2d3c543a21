#include "mylistview.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "backend/result_state.h"

int FunctionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

int FunctionListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant FunctionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size()) return {};
    // Start address and parameter count are never known to the shell; their
    // columns stay empty.
    if (role == Qt::DisplayRole && index.column() == 0) return names_.at(index.row());
    if (role == Qt::DisplayRole && index.column() == 1 && index.row() < starts_.size()) return starts_.at(index.row());
    return {};
}

QVariant FunctionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > 2) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(FUNCTION_LIST_COLUMNS[section]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void FunctionListModel::setRows(const QStringList& names, const QStringList& starts) {
    beginResetModel();
    names_ = names;
    starts_ = starts;
    endResetModel();
}

CMyListView::CMyListView(QWidget* parent) : QTableView(parent), model_(new FunctionListModel(this)) {
    setObjectName("functionList");
    setModel(model_);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setDefaultSectionSize(80);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        emit rowActivated(index.isValid() ? index.row() : selectionMark());
    });
}

int CMyListView::selectionMark() const {
    QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CMyListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && model_->rowCount() > 0) {
        emit rowActivated(selectionMark());
        return;
    }
    QTableView::keyPressEvent(event);
}
