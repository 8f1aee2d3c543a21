// The References pane: the current procedure's callers and callees, the
// program's strings, imports, globals and sections with the instructions
// that use each, and Find Everywhere over every procedure's listing and C.
// A double click (or Enter) on an entry leads to what it names.
#pragma once
#include <QHash>
#include <QTabWidget>

#include <memory>
#include <vector>

#include "backend/program_refs.h"

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
struct FoundLine;

class RefsPanel : public QTabWidget {
    Q_OBJECT
public:
    explicit RefsPanel(QWidget* parent = nullptr);

    // The tabs, in order.
    enum Tab { CallsTab, StringsTab, ImportsTab, GlobalsTab, SectionsTab, FindTab };

    // The program's references (null: none, as for results read from disk).
    void setRefs(std::shared_ptr<const ProgramRefs> refs);
    bool hasRefs() const { return refs_ != nullptr; }
    // The Calls tab follows the procedure shown (empty: none).
    void showCallsOf(const QString& procedure);
    // Selects the global named name (as the C names it) on its tab; false when there is none.
    bool showGlobal(const QString& name);
    // Find Everywhere's results, and whether some were left out.
    void setFindResults(const std::vector<FoundLine>& found, bool more, const QStringList& rowNames);
    void focusFind();

    QTreeWidget* tree(Tab tab) const { return trees_[tab]; }
    QLineEdit* findBox() const { return findEdit_; }
    QLineEdit* filterBox(Tab tab) const { return filters_[tab]; }

signals:
    // An instruction to show, in the procedure that holds it.
    void siteActivated(quint32 address);
    // A procedure (or import) to show, by name.
    void procedureActivated(const QString& name);
    // A line of a procedure's listing or C text.
    void lineActivated(int row, bool inC, int line);
    // Find Everywhere was asked for text.
    void findRequested(const QString& text);

private:
    QWidget* listTab(Tab tab, const QStringList& headers, bool withFilter);
    void fillStrings();
    void fillImports();
    void fillGlobals();
    void fillSections();
    void activate(QTreeWidgetItem* item);
    void applyFilter(Tab tab, const QString& text);

    std::shared_ptr<const ProgramRefs> refs_;
    QHash<QString, int> procIndex_;  // name -> index in refs_->procs
    QTreeWidget* trees_[6] = {};
    QLineEdit* filters_[6] = {};
    QLineEdit* findEdit_ = nullptr;
    QLabel* findCount_ = nullptr;
    QLabel* callsTitle_ = nullptr;
};
