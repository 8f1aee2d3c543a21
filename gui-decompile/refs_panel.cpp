/*
 * Shows a program's cross-references as trees in tabs and turns the activation of an entry into a
 * signal. setRefs takes the shared data, indexes its procedures by name and refills the trees, and
 * showCallsOf fills the calls tab for one procedure. Each entry that leads somewhere carries its
 * kind of target and the values for it in column 0, and activate reads them back to choose the
 * signal. The find tab does not depend on that data: its box emits findRequested, and
 * setFindResults lists the lines it is given.
 */
#include "refs_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backend/result_state.h"

namespace {

// What an entry leads to.
enum Target { NoTarget, SiteTarget, ProcTarget, LineTarget };
// An item without this role reads as 0, which is NoTarget, so group rows need no data of their
// own. What ValueRole holds depends on this role: an address for a site, a name for a procedure, a
// row for a line.
constexpr int TargetRole = Qt::UserRole;
constexpr int ValueRole = Qt::UserRole + 1;  // address, name or row
constexpr int InCRole = Qt::UserRole + 2;
constexpr int LineRole = Qt::UserRole + 3;

// Eight upper-case digits without a prefix: 0x40a0 becomes "000040A0". Filters compare against
// this form.
QString hex(uint32_t v) { return QString("%1").arg(v, 8, 16, QChar('0')).toUpper(); }

const char* kindText(RefKind kind) {
    switch (kind) {
        case RefKind::Call: return "call";
        case RefKind::Read: return "read";
        case RefKind::Write: return "write";
        case RefKind::Address: return "address";
    }
    return "";
}

// The item has no parent yet, so the caller must hand it to one that will own it.
QTreeWidgetItem* siteItem(const RefSite& site) {
    auto* item = new QTreeWidgetItem(
        QStringList{QString::fromStdString(site.proc), hex(site.address), QString::fromLatin1(kindText(site.kind))});
    item->setData(0, TargetRole, SiteTarget);
    item->setData(0, ValueRole, site.address);
    return item;
}

void addSites(QTreeWidgetItem* parent, const std::vector<RefSite>& sites) {
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(sites.size()));
    for (const RefSite& s : sites) children << siteItem(s);
    // The children go in as one batch rather than one insertion each, and parent owns them from
    // here on.
    parent->addChildren(children);
}

// Enter on an entry acts as a double click does.
class RefsTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    // Returning after the signal keeps the base class from handling the same key press and
    // activating the entry a second time.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
            emit itemActivated(currentItem(), 0);
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }
};

}  // namespace

RefsPanel::RefsPanel(QWidget* parent) : QTabWidget(parent) {
    setObjectName("refsPanel");
    setDocumentMode(true);
    // Calls: a title naming the procedure over its two lists.
    {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(2, 2, 2, 2);
        callsTitle_ = new QLabel;
        callsTitle_->setObjectName("callsTitle");
        layout->addWidget(callsTitle_);
        layout->addWidget(listTab(CallsTab, {"Procedure", "Address", "Kind"}, false), 1);
        addTab(page, "Calls");
    }
    // The tabs must be added in the order of the Tab values, because showGlobal, setFindResults
    // and focusFind pass those values to setCurrentIndex.
    addTab(listTab(StringsTab, {"Address", "String", "Users"}, true), "Strings");
    addTab(listTab(ImportsTab, {"Import", "Slot", "Callers"}, true), "Imports");
    addTab(listTab(GlobalsTab, {"Global", "Address", "Uses"}, true), "Globals");
    addTab(listTab(SectionsTab, {"Section", "Start", "Virtual size", "Raw size", "Access"}, false), "Sections");
    {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(2, 2, 2, 2);
        auto* row = new QHBoxLayout;
        findEdit_ = new QLineEdit;
        findEdit_->setObjectName("findEverywhereBox");
        findEdit_->setPlaceholderText("Find in every procedure's listing and C (Enter)");
        findEdit_->setClearButtonEnabled(true);
        findCount_ = new QLabel;
        findCount_->setObjectName("findEverywhereCount");
        row->addWidget(findEdit_, 1);
        row->addWidget(findCount_);
        layout->addLayout(row);
        layout->addWidget(listTab(FindTab, {"Procedure", "Pane", "Line", "Text"}, false), 1);
        addTab(page, "Find");
        // The search starts on Enter, not while typing, and the text is passed on as typed,
        // without trimming.
        connect(findEdit_, &QLineEdit::returnPressed, this, [this] { emit findRequested(findEdit_->text()); });
    }
    // This puts the panel in its state without data. It has to come last, as it walks all the
    // trees and sets the calls title.
    setRefs(nullptr);
}

// Returns the widget to place in the tab: the tree itself, or a page with a filter box above it.
// Either way the tree is registered in trees_, but filters_ gets an entry only when there is a
// box, which is why its readers test for null.
QWidget* RefsPanel::listTab(Tab tab, const QStringList& headers, bool withFilter) {
    auto* tree = new RefsTree;
    // The Tab value becomes part of the object name, for example "refsTree2" for the value 2, so
    // renumbering Tab renames the widgets.
    tree->setObjectName(QString("refsTree%1").arg(tab));
    tree->setHeaderLabels(headers);
    // Sections and find results are flat lists, so they need no room for expand marks.
    tree->setRootIsDecorated(tab != SectionsTab && tab != FindTab);
    // The tree may then take one row's height for all of them instead of measuring each, which
    // matters for long lists.
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->header()->setStretchLastSection(true);
    connect(tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { activate(item); });
    trees_[tab] = tree;
    if (!withFilter) return tree;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* filter = new QLineEdit;
    filter->setObjectName(QString("refsFilter%1").arg(tab));
    filter->setPlaceholderText("Filter");
    filter->setClearButtonEnabled(true);
    // textChanged also fires when the box is cleared by code, so showGlobal needs no filter call
    // of its own.
    connect(filter, &QLineEdit::textChanged, this, [this, tab](const QString& text) { applyFilter(tab, text); });
    filters_[tab] = filter;
    layout->addWidget(filter);
    layout->addWidget(tree, 1);
    return page;
}

// A null refs is allowed: the trees are emptied, each fill function returns at once, and the calls
// title says how to get data. Find results are kept, since they do not come from refs.
void RefsPanel::setRefs(std::shared_ptr<const ProgramRefs> refs) {
    refs_ = std::move(refs);
    procIndex_.clear();
    for (QTreeWidget* t : trees_)
        if (t != trees_[FindTab]) t->clear();
    if (refs_)
        for (size_t k = 0; k < refs_->procs.size(); ++k)
            procIndex_.insert(QString::fromStdString(refs_->procs[k].name), static_cast<int>(k));
    fillStrings();
    fillImports();
    fillGlobals();
    fillSections();
    // New items start visible while the filter text stays as it was and sends no textChanged, so
    // the filter has to be applied again.
    for (Tab tab : {StringsTab, ImportsTab, GlobalsTab})
        if (filters_[tab] && !filters_[tab]->text().isEmpty()) applyFilter(tab, filters_[tab]->text());
    // The procedure shown before may not exist in the new data, so the calls tab starts without
    // one.
    showCallsOf({});
}

void RefsPanel::showCallsOf(const QString& procedure) {
    QTreeWidget* tree = trees_[CallsTab];
    // Clearing comes before the early returns, so that no entries of the previous procedure stay
    // under a new title.
    tree->clear();
    if (!refs_) {
        callsTitle_->setText("Cross-references come with a run in this session: decompile (F5).");
        return;
    }
    auto at = procIndex_.find(procedure);
    if (at == procIndex_.end()) {
        callsTitle_->setText(procedure.isEmpty() ? "Pick a procedure." : procedure + ": no code of its own");
        return;
    }
    // The index is in range because setRefs replaces refs_ and procIndex_ together.
    const ProcRefs& p = refs_->procs[static_cast<size_t>(*at)];
    callsTitle_->setText(QString("%1 at %2").arg(procedure, hex(p.entry)));
    auto* callers = new QTreeWidgetItem(QStringList{QString("Called by (%1)").arg(p.callers.size())});
    addSites(callers, p.callers);
    auto* callees = new QTreeWidgetItem(QStringList{QString("Calls (%1)").arg(p.callees.size())});
    for (const std::string& name : p.callees) {
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(name)});
        // A callee leads to a procedure by name, whereas a caller is a site and leads to the
        // address of the reference.
        item->setData(0, TargetRole, ProcTarget);
        item->setData(0, ValueRole, QString::fromStdString(name));
        callees->addChild(item);
    }
    tree->addTopLevelItems({callers, callees});
    // Expanding works only on items that are already in a tree, so it follows addTopLevelItems.
    callers->setExpanded(true);
    callees->setExpanded(true);
    tree->resizeColumnToContents(0);
}

void RefsPanel::fillStrings() {
    QTreeWidget* tree = trees_[StringsTab];
    if (!refs_) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(refs_->strings.size()));
    for (const StringRefs& s : refs_->strings) {
        QString text = QString::fromStdString(s.text);
        // A wide string ok with two users shows as L"ok" with the count 2 and gets two child rows,
        // one for each site.
        auto* item = new QTreeWidgetItem(
            QStringList{hex(s.address), (s.wide ? "L\"" : "\"") + text + "\"", QString::number(s.users.size())});
        item->setToolTip(1, text);
        addSites(item, s.users);
        items << item;
    }
    tree->addTopLevelItems(items);
    tree->resizeColumnToContents(0);
    // The width is fixed because fitting the contents would let one long string set it; the
    // tooltip holds the full text.
    tree->setColumnWidth(1, 360);
}

void RefsPanel::fillImports() {
    QTreeWidget* tree = trees_[ImportsTab];
    if (!refs_) return;
    QList<QTreeWidgetItem*> items;
    for (const ImportRefs& imp : refs_->imports) {
        auto* item = new QTreeWidgetItem(
            QStringList{QString::fromStdString(imp.name), hex(imp.slot), QString::number(imp.callers.size())});
        // The import row itself has no target; its child rows lead to the calling sites.
        addSites(item, imp.callers);
        items << item;
    }
    tree->addTopLevelItems(items);
    tree->resizeColumnToContents(0);
}

void RefsPanel::fillGlobals() {
    QTreeWidget* tree = trees_[GlobalsTab];
    if (!refs_) return;
    QList<QTreeWidgetItem*> items;
    for (const GlobalRefs& g : refs_->globals) {
        auto* item = new QTreeWidgetItem(
            QStringList{QString::fromStdString(g.name), hex(g.address), QString::number(g.uses.size())});
        addSites(item, g.uses);
        items << item;
    }
    tree->addTopLevelItems(items);
    tree->resizeColumnToContents(0);
}

void RefsPanel::fillSections() {
    QTreeWidget* tree = trees_[SectionsTab];
    if (!refs_) return;
    for (const SectionRefs& s : refs_->sections) {
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(s.name), hex(s.start),
                                                     hex(s.virtualSize), hex(s.rawSize),
                                                     QString::fromStdString(s.access)});
        // A section has no child rows, so the row itself leads to the section's start address.
        item->setData(0, TargetRole, SiteTarget);
        item->setData(0, ValueRole, s.start);
        tree->addTopLevelItem(item);
    }
}

bool RefsPanel::showGlobal(const QString& name) {
    QTreeWidget* tree = trees_[GlobalsTab];
    // Without the recursive flag only top-level rows are searched, so a procedure name in a child
    // row cannot be taken for a global. The result is false when the name is not listed, as when
    // there is no data.
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly, 0);
    if (found.isEmpty()) return false;
    // The row found may be hidden by the filter, so the filter is cleared before the row is
    // selected.
    if (filters_[GlobalsTab]) filters_[GlobalsTab]->clear();
    setCurrentIndex(GlobalsTab);
    found.first()->setExpanded(true);
    tree->setCurrentItem(found.first());
    tree->scrollToItem(found.first());
    return true;
}

void RefsPanel::setFindResults(const std::vector<FoundLine>& found, bool more, const QStringList& rowNames) {
    QTreeWidget* tree = trees_[FindTab];
    tree->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(found.size()));
    for (const FoundLine& f : found) {
        auto* item = new QTreeWidgetItem(QStringList{rowNames.value(f.row), f.inC ? "C" : "listing",
                                                     QString::number(f.line + 1),
                                                     QString::fromStdString(f.text).trimmed()});
        item->setData(0, TargetRole, LineTarget);
        item->setData(0, ValueRole, f.row);
        item->setData(0, InCRole, f.inC);
        item->setData(0, LineRole, f.line);
        items << item;
    }
    tree->addTopLevelItems(items);
    tree->resizeColumnToContents(0);
    // When more is set the count is worded as a first part, so 500 entries read "the first 500
    // lines" rather than "500 lines".
    findCount_->setText(found.empty() ? QString("not found")
                        : more        ? QString("the first %1 lines").arg(found.size())
                                      : QString("%1 lines").arg(found.size()));
    setCurrentIndex(FindTab);
}

void RefsPanel::focusFind() {
    // The tab is switched first so that the box is visible when it takes the focus; selecting its
    // text lets typing replace the last search.
    setCurrentIndex(FindTab);
    findEdit_->setFocus(Qt::ShortcutFocusReason);
    findEdit_->selectAll();
}

void RefsPanel::activate(QTreeWidgetItem* item) {
    if (!item) return;
    // The data is read from column 0, whichever column was activated. Each branch must read the
    // roles with the types they were stored with.
    switch (item->data(0, TargetRole).toInt()) {
        case SiteTarget: emit siteActivated(item->data(0, ValueRole).toUInt()); break;
        case ProcTarget: emit procedureActivated(item->data(0, ValueRole).toString()); break;
        case LineTarget:
            emit lineActivated(item->data(0, ValueRole).toInt(), item->data(0, InCRole).toBool(),
                               item->data(0, LineRole).toInt());
            break;
        default: item->setExpanded(!item->isExpanded()); break;
    }
}

// Only top-level rows are tested, on their first two columns; the count in the third is ignored
// and child rows go with their parent. In the imports tab "file" keeps CreateFileA and "401" keeps
// a slot at 00401000. Blank text shows every row.
void RefsPanel::applyFilter(Tab tab, const QString& text) {
    QTreeWidget* tree = trees_[tab];
    const QString t = text.trimmed();
    for (int k = 0; k < tree->topLevelItemCount(); ++k) {
        QTreeWidgetItem* item = tree->topLevelItem(k);
        item->setHidden(!t.isEmpty() && !item->text(0).contains(t, Qt::CaseInsensitive) &&
                        !item->text(1).contains(t, Qt::CaseInsensitive));
    }
}
