// The function list: one row per procedure text of the listing, "AllFunc"
// first, with its start address and its number of parameters. Headers sort
// (AllFunc stays on top), the filter box above the list narrows it by name
// or address without changing what is shown, and moving the current row, a
// double click or Enter shows the row's texts.
#pragma once
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTableView>

class FunctionListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The role whose values the headers sort by: text for names, numbers for
    // the address and the parameter count.
    static constexpr int SortRole = Qt::UserRole;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The row (in file order) of the procedure called name; -1 when none.
    int rowOfName(const QString& name) const;

public slots:
    // starts and params: the second and third columns, one entry per name
    // (either may be shorter; missing entries are empty).
    void setRows(const QStringList& names, const QStringList& starts = {}, const QStringList& params = {});

private:
    QStringList names_;
    QStringList starts_;
    QStringList params_;
};

// Sorting and filtering that keep "AllFunc" (row 0) first and visible. A
// row passes the filter when its name or its start address holds the text
// (case ignored; "0x" before and "h" after an address are allowed).
class FunctionListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setFilterText(const QString& text);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString name_;
    QString address_;
};

class CMyListView : public QTableView {
    Q_OBJECT
public:
    explicit CMyListView(QWidget* parent = nullptr);
    FunctionListModel* functionModel() const { return model_; }
    FunctionListProxy* proxy() const { return proxy_; }
    // The file-order row a double click acts on: the current row, -1 when there is none.
    int selectionMark() const;
    // Makes file-order row current (clearing a filter that hides it), which shows its texts.
    void showRow(int row);

public slots:
    void setFilterText(const QString& text);

signals:
    // A file-order row to show.
    void rowActivated(int row);
    void filterChanged(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void activate(int row);

    int shownRow_ = -1;     // the file-order row whose texts are shown
    bool filtering_ = false;  // the current row moves because the filter changed
    FunctionListModel* model_;
    FunctionListProxy* proxy_;
};
