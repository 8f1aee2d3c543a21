// The function list: one row per procedure text of the listing, "AllFunc"
// first. Double click or Enter shows the row's texts.
#pragma once
#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

class FunctionListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

public slots:
    // starts: the start-address column, one entry per name (may be shorter).
    void setRows(const QStringList& names, const QStringList& starts = {});

private:
    QStringList names_;
    QStringList starts_;
};

class CMyListView : public QTableView {
    Q_OBJECT
public:
    explicit CMyListView(QWidget* parent = nullptr);
    FunctionListModel* functionModel() const { return model_; }
    // The row a double click acts on: the current row, -1 when there is none.
    int selectionMark() const;

signals:
    void rowActivated(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FunctionListModel* model_;
};
