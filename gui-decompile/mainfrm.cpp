#include "mainfrm.h"

#include <QAction>
#include <algorithm>
#include <atomic>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QRegularExpression>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>
#include <QToolBar>

#include "aboutdlg.h"
#include "graphview.h"
#include "mylistview.h"
#include "pipeline/diagnostics.h"
#include "pipeline/settings.h"
#include "refs_panel.h"
#include "vexaldoc.h"
#include "vexalview.h"
#include "vexalview2.h"

namespace {
// The frame that shows the pipeline's message boxes; the pipeline's sink is a
// plain function, so it finds the frame here. Read from the worker thread.
std::atomic<CMainFrame*> gMessageFrame{nullptr};
constexpr int LIST_WIDTH = 200;
constexpr int RECENT_FILES = 4;
// The names below are the keys under which QSettings stores values between sessions; changing one
// makes the value saved under the old name unreachable.
constexpr const char* RECENT_KEY = "Recent File List";
constexpr const char* OUTPUT_KEY = "Output Folder";
constexpr const char* GEOMETRY_KEY = "Window Geometry";
constexpr const char* STATE_KEY = "Window State";
constexpr const char* SPLITTERS_KEY = "Pane Sizes";
}  // namespace

// createPanes comes first because the later steps connect to its widgets and createFindBar fills
// the empty findBar_ it leaves. createMenus must precede createToolBar, which looks its commands
// up, and the dock and find functions, which need viewMenu_. createRefsPane in turn needs the log
// dock to exist.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), doc_(new CVexalDoc(this)) {
    setWindowTitle("Corvalt");
    setObjectName("mainFrame");
    createPanes();
    createMenus();
    createToolBar();
    createStatusBar();
    createLogPane();
    createRefsPane();
    createFindBar();
    createNavigation();
    createProjectCommands();
    resize(1100, 700);
    QSettings settings;
    // Restored after the toolbar and docks are made: restoreState matches them by object name and
    // cannot place one that does not exist yet.
    restoreGeometry(settings.value(GEOMETRY_KEY).toByteArray());
    restoreState(settings.value(STATE_KEY).toByteArray());

    connect(doc_, &CVexalDoc::message, this, &CMainFrame::messageBox);
    // Slots run in the order they were connected. The model must take the new rows before
    // fitListWidth measures the columns and before restoreKeptPlace runs.
    connect(doc_, &CVexalDoc::rowsChanged, list_->functionModel(), &FunctionListModel::setRows);
    connect(doc_, &CVexalDoc::rowsChanged, this, &CMainFrame::fitListWidth);
    connect(doc_, &CVexalDoc::rowsChanged, this, [this] { refs_->setRefs(doc_->programRefs()); });
    connect(doc_, &CVexalDoc::rowsChanged, this, &CMainFrame::restoreKeptPlace);
    connect(doc_, &CVexalDoc::documentOpened, this, &CMainFrame::onDocumentOpened);
    connect(doc_, &CVexalDoc::inputRefused, this, &CMainFrame::forgetRecentFile);
    connect(doc_, &CVexalDoc::writeFailed, this, &CMainFrame::onWriteFailed);
    connect(doc_, &CVexalDoc::statusChanged, this, [this](const QString& text) { statusBar()->showMessage(text); });
    // The stored folder goes through the same function as a chosen one, so the document, the menu
    // items and their status tips agree from the start.
    setOutputFolder(QSettings().value(OUTPUT_KEY).toString());
    connect(doc_, &CVexalDoc::displaysChanged, this, [this](const QString& listing, const QString& c) {
        listing_->showText(listing);
        cview_->showText(c);
        // Row numbers survive a new run, so row 3 can have new contents while graphRow_ is still
        // 3. The reset makes refreshGraph build the graph again, and it comes after the listing
        // has its new text because the boxes take their lines from there.
        graphRow_ = -1;
        refreshGraph();
    });
    connect(doc_, &CVexalDoc::busyChanged, this, &CMainFrame::setBusy);
    connect(doc_, &CVexalDoc::runLog, this, &CMainFrame::showRunLog);
    connect(doc_, &CVexalDoc::runProgress, this, [this](const QString& text) { appendLog(text); });
    connect(list_, &CMyListView::rowActivated, this, &CMainFrame::onRowActivated);
    for (TextPaneView* view : {static_cast<TextPaneView*>(listing_), static_cast<TextPaneView*>(cview_)}) {
        connect(view, &TextPaneView::wordActivated, this, [this, view](const QString& word) { followWord(view, word); });
        // Find searches the text pane that last had the focus, since the focus itself is in the
        // find box by then.
        connect(view, &TextPaneView::focused, this, [this, view] { lastText_ = view; });
    }
    connect(cview_, &TextPaneView::currentLineChanged, this, &CMainFrame::linkFromC);
    connect(listing_, &TextPaneView::currentLineChanged, this, &CMainFrame::linkFromListing);

    // The frame is stored before the sink is installed, so the first message already finds a
    // window to show it.
    gMessageFrame.store(this);
    setMessageSink(&CMainFrame::pipelineMessageSink);
}

// The frame is withdrawn as message target only if it still is the target, so another frame that
// has taken over is left alone. Removing a posted call also releases the worker blocked on it,
// which lets the run reach its end; without that, both threads would wait for each other. The
// document goes last, when no run can use it.
CMainFrame::~CMainFrame() {
    CMainFrame* self = this;
    bool wasTarget = gMessageFrame.compare_exchange_strong(self, nullptr);
    // A run still going may be waiting for a message box of ours, which this
    // thread will never show now: drop such requests until the run has ended.
    while (!doc_->waitForRun(20)) QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    delete doc_;
    doc_ = nullptr;
    if (wasTarget) setMessageSink(nullptr);
}

// The id is kept in the action's data, where command() looks for it. A shortcut works only once
// the action sits in a menu or is added to a widget, which is left to the caller.
QAction* CMainFrame::addCommand(int id, const QString& text, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!key.isEmpty()) action->setShortcut(key);
    commands_ << action;
    return action;
}

// Gives null for an id that was never added. createToolBar and setBusy use the result without a
// test, so the ids they name must be registered before they run.
QAction* CMainFrame::command(int id) const {
    for (QAction* a : commands_)
        if (a->data().toInt() == id) return a;
    return nullptr;
}

// Nests the panes: the outer splitter holds the list with its filter box and the inner splitter,
// and the inner one holds the tabs and the C pane. Both splitters' positions are saved separately,
// outer first.
void CMainFrame::createPanes() {
    outer_ = new QSplitter(Qt::Horizontal);
    outer_->setObjectName("outerSplitter");
    inner_ = new QSplitter(Qt::Horizontal);
    inner_->setObjectName("innerSplitter");
    list_ = new CMyListView;
    listing_ = new CVexalView;
    cview_ = new CVexalView2;
    graph_ = new GraphView;
    tabs_ = new QTabWidget;
    tabs_->setObjectName("middleTabs");
    tabs_->setDocumentMode(true);
    tabs_->addTab(listing_, "Listing");
    tabs_->addTab(graph_, "Graph");
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { refreshGraph(); });
    connect(graph_, &GraphView::blockActivated, this, &CMainFrame::showBlockInListing);
    connect(graph_, &GraphView::listingRequested, this, [this] { tabs_->setCurrentWidget(listing_); });
    inner_->addWidget(tabs_);
    inner_->addWidget(cview_);
    // The filter box above the list narrows it by name as one types.
    auto* listPane = new QWidget;
    auto* listLayout = new QVBoxLayout(listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(2);
    filter_ = new QLineEdit;
    filter_->setObjectName("filterBox");
    filter_->setPlaceholderText("Filter procedures");
    filter_->setClearButtonEnabled(true);
    connect(filter_, &QLineEdit::textChanged, list_, &CMyListView::setFilterText);
    connect(list_, &CMyListView::filterChanged, filter_, [this](const QString& text) {
        // The box and the list inform each other of changes. Comparing first stops the echo of a
        // keystroke from calling setText, which would move the cursor to the end while the user
        // types in the middle.
        if (filter_->text() != text) filter_->setText(text);
    });
    listLayout->addWidget(filter_);
    listLayout->addWidget(list_);
    outer_->addWidget(listPane);
    outer_->addWidget(inner_);
    // Growing the window widens the text panes; the list keeps its width.
    outer_->setStretchFactor(0, 0);
    outer_->setStretchFactor(1, 1);
    outer_->setChildrenCollapsible(false);
    // The find bar sits under the panes, hidden until Ctrl+F.
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(outer_, 1);
    findBar_ = new QWidget;
    findBar_->setObjectName("findBar");
    layout->addWidget(findBar_);
    setCentralWidget(central);
}

void CMainFrame::createMenus() {
    QStyle* st = style();
    QAction* open = addCommand(ID_FILE_OPEN, "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    open->setStatusTip("Open an executable to decompile");
    connect(open, &QAction::triggered, this, &CMainFrame::onFileOpen);

    QAction* decompile = addCommand(ID_DECOMPILE, "Decompile", QKeySequence(Qt::Key_F5));
    decompile->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
    decompile->setStatusTip("Decompile the open executable");
    connect(decompile, &QAction::triggered, doc_, &CVexalDoc::onDecompile);

    QAction* cancel = addCommand(ID_CANCEL_RUN, "&Cancel Decompile", QKeySequence(Qt::SHIFT | Qt::Key_F5));
    cancel->setIcon(st->standardIcon(QStyle::SP_MediaStop));
    cancel->setStatusTip("Stop the decompilation in progress; the results shown stay");
    cancel->setEnabled(false);
    connect(cancel, &QAction::triggered, doc_, &CVexalDoc::cancelRun);

    QAction* exit = addCommand(ID_APP_EXIT, "E&xit");
    exit->setIcon(st->standardIcon(QStyle::SP_DialogCloseButton));
    exit->setStatusTip("Quit the application");
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QAction* folder = addCommand(ID_OUTPUT_FOLDER, "Output &Folder...");
    folder->setStatusTip("Choose the folder the results are written to");
    connect(folder, &QAction::triggered, this, [this] {
        QString start = doc_->outputDir().isEmpty() ? QFileInfo(doc_->path()).absolutePath() : doc_->outputDir();
        QString chosen = QFileDialog::getExistingDirectory(this, "Output Folder", start);
        // A cancelled dialog returns an empty string, which setOutputFolder would take as "beside
        // the executable"; hence the test.
        if (!chosen.isEmpty()) setOutputFolder(chosen);
    });
    QAction* beside = addCommand(ID_OUTPUT_BESIDE, "Write Results &Beside the Executable");
    beside->setStatusTip("Write the results next to the executable, as X.a and X.c");
    connect(beside, &QAction::triggered, this, [this] { setOutputFolder({}); });

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(open);
    file->addAction(decompile);
    file->addAction(cancel);
    file->addSeparator();
    file->addAction(folder);
    file->addAction(beside);
    recentSeparator_ = file->addSeparator();
    // A fixed set of hidden actions is made once, and updateRecentFiles fills and shows as many as
    // there are files. The path is read from the action when it fires, so a refilled entry opens
    // its new file.
    for (int i = 0; i < RECENT_FILES; ++i) {
        auto* recent = new QAction(this);
        recent->setVisible(false);
        connect(recent, &QAction::triggered, this, [this, recent] { openDocument(recent->data().toString()); });
        file->addAction(recent);
        recentActions_ << recent;
    }
    file->addSeparator();
    file->addAction(exit);
    updateRecentFiles();

    // Shortcuts without a menu item of their own.
    QAction* fresh = addCommand(ID_FILE_NEW, "&New", QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(fresh, &QAction::triggered, doc_, &CVexalDoc::newDocument);
    QAction* next = addCommand(ID_NEXT_PANE, "Next Pane", QKeySequence(Qt::Key_F6));
    connect(next, &QAction::triggered, this, [this] { focusPane(1); });
    QAction* prev = addCommand(ID_PREV_PANE, "Previous Pane", QKeySequence(Qt::SHIFT | Qt::Key_F6));
    connect(prev, &QAction::triggered, this, [this] { focusPane(-1); });
    // Added to the window itself, since a shortcut is dead until its action belongs to some
    // widget.
    addActions({fresh, next, prev});

    QMenu* view = viewMenu_ = menuBar()->addMenu("&View");
    QAction* toolbar = addCommand(ID_VIEW_TOOLBAR, "&Toolbar");
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    toolbar->setStatusTip("Show or hide the toolbar");
    view->addAction(toolbar);
    QAction* status = addCommand(ID_VIEW_STATUS_BAR, "&Status Bar");
    status->setCheckable(true);
    status->setChecked(true);
    status->setStatusTip("Show or hide the status bar");
    connect(status, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    view->addAction(status);

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* about = addCommand(ID_APP_ABOUT, "&About Corvalt...");
    about->setStatusTip("Display program information and version number");
    connect(about, &QAction::triggered, this, &CMainFrame::onAppAbout);
    help->addAction(about);
}

void CMainFrame::createToolBar() {
    toolBar_ = new QToolBar("Toolbar", this);
    toolBar_->setObjectName("toolBar");
    toolBar_->setIconSize(QSize(32, 32));
    toolBar_->setMovable(true);
    toolBar_->setFloatable(true);
    toolBar_->addAction(command(ID_FILE_OPEN));
    toolBar_->addSeparator();
    // No Exit beside Decompile: one slip of the mouse would close the window.
    toolBar_->addAction(command(ID_DECOMPILE));
    toolBar_->addAction(command(ID_CANCEL_RUN));
    addToolBar(Qt::TopToolBarArea, toolBar_);
    // The View menu's toggle is connected here and not in createMenus because the toolbar does not
    // exist when the menus are made.
    QAction* toggle = command(ID_VIEW_TOOLBAR);
    connect(toggle, &QAction::toggled, toolBar_, &QToolBar::setVisible);
}

void CMainFrame::createStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("statusBar");
    busyBar_ = new QProgressBar;
    busyBar_->setRange(0, 0);  // no known end: a busy indicator
    busyBar_->setMaximumWidth(120);
    busyBar_->setMaximumHeight(16);
    busyBar_->hide();
    bar->addPermanentWidget(busyBar_);
    // The lock-key indicators; Qt offers no portable way to read the lock
    // states, so they stay greyed like indicators of keys that are off.
    for (const char* name : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(name);
        label->setEnabled(false);
        label->setAlignment(Qt::AlignCenter);
        // All three labels get the width of the longest name, so the indicators line up evenly.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance("SCRL") + 8);
        bar->addPermanentWidget(label);
    }
    dataLabel_ = new QLabel;
    dataLabel_->setObjectName("dataLabel");
    bar->addPermanentWidget(dataLabel_);
    bar->showMessage("Ready");
}

void CMainFrame::createLogPane() {
    auto* dock = new QDockWidget("Log", this);
    dock->setObjectName("logDock");
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    log_ = new QPlainTextEdit;
    log_->setObjectName("logView");
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setFont(chooseMonospaceFont());
    // Past 5000 blocks the oldest are dropped, which bounds the memory a long session's log can
    // take.
    log_->setMaximumBlockCount(5000);
    dock->setWidget(log_);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    QAction* toggle = dock->toggleViewAction();
    toggle->setText("&Log");
    viewMenu_->addAction(toggle);
}

void CMainFrame::createRefsPane() {
    refsDock_ = new QDockWidget("References", this);
    refsDock_->setObjectName("refsDock");
    refsDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                           QDockWidget::DockWidgetFloatable);
    refs_ = new RefsPanel;
    refsDock_->setWidget(refs_);
    addDockWidget(Qt::BottomDockWidgetArea, refsDock_);
    // The log dock is found by its object name, so renaming it there breaks the tabbing here and
    // the first sizing in showEvent.
    tabifyDockWidget(findChild<QDockWidget*>("logDock"), refsDock_);
    QAction* toggle = refsDock_->toggleViewAction();
    toggle->setText("&References");
    viewMenu_->addAction(toggle);

    struct View {
        int id;
        const char* text;
        int tab;
        QKeySequence key;
    } views[] = {
        {ID_SHOW_CALLS, "&Callers and Callees", RefsPanel::CallsTab, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {ID_SHOW_STRINGS, "S&trings", RefsPanel::StringsTab, {}},
        {ID_SHOW_IMPORTS, "&Imports", RefsPanel::ImportsTab, {}},
        {ID_SHOW_GLOBALS, "&Globals", RefsPanel::GlobalsTab, {}},
        {ID_SHOW_SECTIONS, "S&ections", RefsPanel::SectionsTab, {}},
    };
    viewMenu_->addSeparator();
    for (const View& v : views) {
        QAction* a = addCommand(v.id, v.text, v.key);
        // The tab number is captured by value because the views array is gone when the action
        // fires.
        connect(a, &QAction::triggered, this, [this, tab = v.tab] { showRefs(tab); });
        viewMenu_->addAction(a);
        addAction(a);
    }
    QAction* everywhere =
        addCommand(ID_FIND_EVERYWHERE, "Find &Everywhere...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    everywhere->setStatusTip("Search every procedure's listing and C");
    connect(everywhere, &QAction::triggered, this, [this] {
        showRefs(RefsPanel::FindTab);
        refs_->focusFind();
    });
    addAction(everywhere);

    connect(refs_, &RefsPanel::siteActivated, this, [this](quint32 address) {
        // When no procedure holds the address it is sent on as hexadecimal text: goToAddressText
        // fails the same way but then says in the status bar which section, if any, the address
        // lies in.
        if (!goToAddress(address)) goToAddressText(QString::number(address, 16));
    });
    connect(refs_, &RefsPanel::procedureActivated, this, [this](const QString& name) {
        int row = list_->functionModel()->rowOfName(name);
        if (row >= 0)
            list_->showRow(row);
        else
            statusBar()->showMessage(tr("%1 has no code in this program (an import)").arg(name));
    });
    connect(refs_, &RefsPanel::lineActivated, this, &CMainFrame::showFoundLine);
    connect(refs_, &RefsPanel::findRequested, this, &CMainFrame::findEverywhere);
}

void CMainFrame::showRefs(int tab) {
    refsDock_->show();
    refsDock_->raise();
    refs_->setCurrentIndex(tab);
}

// Passes the panel the hits, whether there were more than the limit, and the names of all rows in
// model order. The names come from the unfiltered function model, so a hit's row number indexes
// them directly whatever the filter box hides.
void CMainFrame::findEverywhere(const QString& text) {
    constexpr size_t FIND_LIMIT = 5000;
    bool more = false;
    std::vector<FoundLine> found = doc_->findEverywhere(text, FIND_LIMIT, &more);
    QStringList names;
    for (int r = 0; r < list_->functionModel()->rowCount(); ++r)
        names << list_->functionModel()->index(r, 0).data().toString();
    refs_->setFindResults(found, more, names);
}

void CMainFrame::showFoundLine(int row, bool inC, int line) {
    // Moving to another row saves the place in onRowActivated, which showRow leads to; staying on
    // the same row does not, so it is saved here. Either way the jump leaves one entry in the
    // history.
    if (row != currentRow_) list_->showRow(row);
    else remember();
    TextPaneView* view = inC ? static_cast<TextPaneView*>(cview_) : static_cast<TextPaneView*>(listing_);
    // The listing may be hidden behind the Graph tab, whereas the C pane is not part of the tabs.
    if (!inC) tabs_->setCurrentWidget(listing_);
    view->goToLine(line);
    view->setFocus(Qt::OtherFocusReason);
}

// Sizes the panes on the first showing only, when the central widget has its real width; later
// showings keep what the user has set. Saved sizes count only if both splitters accept theirs,
// otherwise the defaults apply to both. With a central width of 1100 the list gets 200 and the two
// text panes 450 each.
void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (panesSized_) return;
    panesSized_ = true;
    const QStringList saved = QSettings().value(SPLITTERS_KEY).toStringList();
    if (saved.size() == 2 && outer_->restoreState(QByteArray::fromBase64(saved[0].toLatin1())) &&
        inner_->restoreState(QByteArray::fromBase64(saved[1].toLatin1())))
        return;
    // The log's starting height is set only when no window state was ever saved, so a height the
    // user chose is not overwritten.
    if (!QSettings().contains(STATE_KEY)) resizeDocks({findChild<QDockWidget*>("logDock")}, {90}, Qt::Vertical);
    int width = centralWidget()->width();
    int rest = std::max(0, width - LIST_WIDTH);
    outer_->setSizes({LIST_WIDTH, rest});
    inner_->setSizes({rest / 2, rest / 2});
}

// With panes of 200 and 900 the limit is 440: a list needing 300 gets 300, one needing 500 gets
// 440. It only ever widens the list, so one dragged wider by hand stays as it is.
void CMainFrame::fitListWidth() {
    // Wide enough for every column, up to two fifths of the window; the
    // text panes give up what the list takes.
    QList<int> sizes = outer_->sizes();
    if (sizes.size() != 2) return;
    const int needed = list_->horizontalHeader()->length() + 2 * list_->frameWidth() +
                       list_->verticalScrollBar()->sizeHint().width();
    const int total = sizes[0] + sizes[1];
    const int width = std::min(needed, total * 2 / 5);
    if (width <= sizes[0]) return;
    outer_->setSizes({width, total - width});
}

void CMainFrame::saveWindowSettings() const {
    QSettings settings;
    settings.setValue(GEOMETRY_KEY, saveGeometry());
    settings.setValue(STATE_KEY, saveState());
    // The binary states are stored as base64 text in a list of two, outer splitter first;
    // showEvent reads them back in this order.
    settings.setValue(SPLITTERS_KEY, QStringList{QString::fromLatin1(outer_->saveState().toBase64()),
                                                 QString::fromLatin1(inner_->saveState().toBase64())});
}

// With a run in progress the close is refused for now and closeWhenDone_ set; setBusy(false) then
// asks for the close again, and this second pass finds no run. Settings are saved on that final
// pass only.
void CMainFrame::closeEvent(QCloseEvent* event) {
    // A run in progress is cancelled; the window closes when it has stopped.
    if (doc_ && doc_->isRunning()) {
        closeWhenDone_ = true;
        doc_->cancelRun();
        statusBar()->showMessage("Closing when the decompilation has stopped ...");
        event->ignore();
        return;
    }
    if (doc_) doc_->closeDocument();
    saveWindowSettings();
    event->accept();
}

// Styles other than 64 and 80 give a box without an icon; the pipeline's messages arrive with 0.
// The call returns when the user has closed the box.
void CMainFrame::messageBox(const QString& text, const QString& title, int style) {
    QMessageBox::Icon icon = style == 64   ? QMessageBox::Information
                             : style == 80 ? QMessageBox::Warning
                                           : QMessageBox::NoIcon;
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}

void CMainFrame::pipelineMessageSink(const char* text, const char* caption) {
    CMainFrame* frame = gMessageFrame.load();
    if (!frame) return;
    QString t = QString::fromUtf8(text);
    QString c = QString::fromUtf8(caption);
    // The loader speaks from the worker thread; the box belongs to the
    // window's thread, and the run waits for it as it would on one thread.
    if (QThread::currentThread() == frame->thread())
        frame->messageBox(t, c, 0);
    else
        QMetaObject::invokeMethod(
            frame,
            [t, c] {
                // The frame is loaded again when the call runs, as the target may have been
                // withdrawn since it was posted. The texts are captured as copies, independent of
                // the caller's buffers.
                if (CMainFrame* f = gMessageFrame.load()) f->messageBox(t, c, 0);
            },
            Qt::BlockingQueuedConnection);
}

void CMainFrame::openDocument(const QString& path) {
    // A request during a run is ignored before the recent list is touched.
    if (path.isEmpty() || doc_->isRunning()) return;
    // Listed first: a file the open refuses leaves the list again.
    QSettings settings;
    QStringList recent = settings.value(RECENT_KEY).toStringList();
    QString full = QFileInfo(path).absoluteFilePath();
    // Removing the path first moves a known file to the front instead of listing it twice. From A,
    // B, C, D, opening C gives C, A, B, D, and opening E gives E, A, B, C.
    recent.removeAll(full);
    recent.prepend(full);
    settings.setValue(RECENT_KEY, recent.mid(0, RECENT_FILES));
    updateRecentFiles();
    doc_->openDocument(path);
}

// The one place that changes the output folder, keeping the document, the stored setting and the
// menu in step. An empty folder means beside the executable: the setting is removed and the
// command that would choose this again is disabled.
void CMainFrame::setOutputFolder(const QString& folder) {
    doc_->setOutputDir(folder);
    QSettings settings;
    if (folder.isEmpty())
        settings.remove(OUTPUT_KEY);
    else
        settings.setValue(OUTPUT_KEY, folder);
    if (QAction* beside = command(ID_OUTPUT_BESIDE)) beside->setEnabled(!folder.isEmpty());
    if (QAction* chooser = command(ID_OUTPUT_FOLDER))
        chooser->setStatusTip(folder.isEmpty() ? tr("Results are written beside the executable: choose another folder")
                                               : tr("Results are written to %1").arg(QDir::toNativeSeparators(folder)));
}

// Returns an empty string both when the user answers No and when the folder dialog is cancelled.
QString CMainFrame::askOutputFolder(const QString& text) {
    QMessageBox box(QMessageBox::Warning, "Error!", text + "\n\n" + tr("Write the results to another folder?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() != QMessageBox::Yes) return {};
    return QFileDialog::getExistingDirectory(this, "Output Folder", QDir::homePath());
}

void CMainFrame::onWriteFailed(const QString& text) {
    // While the window waits to close, a question here would hold it up and a Yes would start
    // another run.
    if (closeWhenDone_) return;
    QString folder = askOutputFolder(text);
    if (folder.isEmpty()) return;
    setOutputFolder(folder);
    // The run is repeated because the failed one left its results unwritten; the new folder has to
    // be set before it starts.
    doc_->onDecompile();
}

QStringList CMainFrame::recentFiles() const { return QSettings().value(RECENT_KEY).toStringList(); }

void CMainFrame::updateRecentFiles() {
    QStringList recent = recentFiles();
    for (int i = 0; i < recentActions_.size(); ++i) {
        QAction* a = recentActions_[i];
        a->setVisible(i < recent.size());
        if (i < recent.size()) {
            // The number doubles as the menu's access key: the first entry reads "&1 name.exe" and
            // opens with 1. The menu shows the file name alone, so the full path goes into the
            // data and the status tip.
            a->setText(QString("&%1 %2").arg(i + 1).arg(QFileInfo(recent[i]).fileName()));
            a->setData(recent[i]);
            a->setStatusTip(recent[i]);
        }
    }
    recentSeparator_->setVisible(!recent.isEmpty());
}

void CMainFrame::onFileOpen() {
    QString path = QFileDialog::getOpenFileName(this, "Open", doc_->path(),
                                                "Executable files (*.exe);;All files (*)");
    if (!path.isEmpty()) openDocument(path);
}

void CMainFrame::onAppAbout() {
    CAboutDlg about(this);
    about.exec();
}

// Commands that would disturb a run are off while it goes on, and Cancel is on just then. Override
// cursors form a stack in Qt, so each call with true needs one with false after it, or the busy
// cursor stays.
void CMainFrame::setBusy(bool busy, const QString& what) {
    for (int id : {ID_DECOMPILE, ID_FILE_OPEN, ID_FILE_NEW, ID_OUTPUT_FOLDER}) command(id)->setEnabled(!busy);
    command(ID_CANCEL_RUN)->setEnabled(busy);
    if (busy) appendLog("-- " + what + "\n");
    // Needs a second condition besides busy: with results already going beside the executable the
    // command has nothing to change.
    command(ID_OUTPUT_BESIDE)->setEnabled(!busy && !doc_->outputDir().isEmpty());
    for (QAction* recent : recentActions_) recent->setEnabled(!busy);
    busyBar_->setVisible(busy);
    statusBar()->showMessage(what);
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    // Queued, so that the close begins after the document has returned from emitting busyChanged
    // and not in the middle of it.
    if (!busy && closeWhenDone_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CMainFrame::showRunLog(const QString& text, const QString& summary) {
    appendLog(text);
    appendLog("-- " + summary + "\n");
}

void CMainFrame::appendLog(const QString& text) {
    if (text.isEmpty()) return;
    // Whole lines are added as they come; the view follows the newest.
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// Steps through list, listing and C in a ring; adding 3 keeps the index from going negative. From
// the list, a step of -1 gives (0 - 1 + 3) % 3 = 2, the C pane. When none of the three has the
// focus, counting starts at the list.
void CMainFrame::focusPane(int step) {
    QWidget* panes[] = {list_, listing_, cview_};
    int at = 0;
    for (int i = 0; i < 3; ++i)
        if (panes[i]->hasFocus()) at = i;
    panes[(at + step + 3) % 3]->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::createFindBar() {
    auto* layout = new QHBoxLayout(findBar_);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(new QLabel("Find:"));
    findEdit_ = new QLineEdit;
    findEdit_->setObjectName("findBox");
    findEdit_->setClearButtonEnabled(true);
    layout->addWidget(findEdit_, 1);
    auto button = [&](const QString& text, const QString& name) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setObjectName(name);
        layout->addWidget(b);
        return b;
    };
    QToolButton* previous = button("Previous", "findPrevious");
    QToolButton* next = button("Next", "findNext");
    findCount_ = new QLabel;
    findCount_->setObjectName("findCount");
    layout->addWidget(findCount_);
    QToolButton* close = button("Close", "findClose");
    findBar_->hide();

    QAction* findAction = addCommand(ID_EDIT_FIND, "&Find...", QKeySequence::Find);
    connect(findAction, &QAction::triggered, this, [this] {
        findBar_->show();
        findEdit_->setFocus(Qt::ShortcutFocusReason);
        findEdit_->selectAll();
    });
    QAction* findNext = addCommand(ID_FIND_NEXT, "Find &Next", QKeySequence(Qt::Key_F3));
    connect(findNext, &QAction::triggered, this, [this] { find(false); });
    QAction* findPrev = addCommand(ID_FIND_PREV, "Find &Previous", QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(findPrev, &QAction::triggered, this, [this] { find(true); });
    addActions({findAction, findNext, findPrev});
    QMenu* edit = new QMenu("&Edit", this);
    edit->addActions({findAction, findNext, findPrev});
    menuBar()->insertMenu(viewMenu_->menuAction(), edit);

    // Typing searches from where the cursor is; Enter goes on, Shift+Enter back.
    connect(findEdit_, &QLineEdit::textEdited, this, [this] { find(false); });
    connect(findEdit_, &QLineEdit::returnPressed, this, [this] { find(false); });
    // Return and the keypad's Enter are different keys in Qt, so each needs its own shortcut. Both
    // are limited to the find box and leave Shift+Enter alone elsewhere.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* back = new QShortcut(QKeySequence(Qt::SHIFT | key), findEdit_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(back, &QShortcut::activated, this, [this] { find(true); });
    }
    connect(next, &QToolButton::clicked, this, [this] { find(false); });
    connect(previous, &QToolButton::clicked, this, [this] { find(true); });
    // Shared by the Close button and Escape. It clears the marks in both panes, whichever was
    // searched, and returns the focus to the last used text pane if there has been one.
    auto hide = [this] {
        findBar_->hide();
        listing_->clearSearch();
        cview_->clearSearch();
        if (lastText_) lastText_->setFocus();
    };
    connect(close, &QToolButton::clicked, this, hide);
    // Active only while the focus is inside the bar, so Escape keeps its usual meaning in the
    // panes.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), findBar_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, hide);
}

TextPaneView* CMainFrame::searchTarget() const { return lastText_ ? lastText_ : listing_; }

// Searches the pane from searchTarget, which is the listing until a text pane has had the focus.
// The count is read after findText, since it belongs to the search just made, and stays blank for
// an empty search text.
void CMainFrame::find(bool backward) {
    TextPaneView* target = searchTarget();
    // Only the pane searched in marks its hits.
    for (TextPaneView* view : {static_cast<TextPaneView*>(listing_), static_cast<TextPaneView*>(cview_)})
        if (view != target) view->clearSearch();
    const QString text = findEdit_->text();
    bool found = target->findText(text, backward);
    findCount_->setText(text.isEmpty() ? QString() : found ? tr("%n match(es)", nullptr, target->searchHitCount()) : tr("not found"));
}

void CMainFrame::createNavigation() {
    QAction* back = addCommand(ID_NAV_BACK, "&Back", QKeySequence(Qt::ALT | Qt::Key_Left));
    connect(back, &QAction::triggered, this, &CMainFrame::navigateBack);
    QAction* forward = addCommand(ID_NAV_FORWARD, "&Forward", QKeySequence(Qt::ALT | Qt::Key_Right));
    connect(forward, &QAction::triggered, this, &CMainFrame::navigateForward);
    QAction* goTo = addCommand(ID_GO_TO_ADDRESS, "&Go to Address...", QKeySequence(Qt::CTRL | Qt::Key_G));
    connect(goTo, &QAction::triggered, this, [this] {
        bool ok = false;
        QString text = QInputDialog::getText(this, "Go to Address", "Address (hexadecimal):", QLineEdit::Normal, {}, &ok);
        if (ok) goToAddressText(text);
    });
    addActions({back, forward, goTo});
    QMenu* go = new QMenu("&Go", this);
    go->addActions({back, forward, goTo});
    // Put before View like the Edit menu, but later, so Go lands between Edit and View.
    menuBar()->insertMenu(viewMenu_->menuAction(), go);
}

CMainFrame::Place CMainFrame::here() const { return {currentRow_, listing_->currentLine(), cview_->currentLine()}; }

// Saves the place about to be left, so it must be called before the jump. A new jump drops the
// forward places, as in a web browser. Nothing is saved when no row is shown yet, or when restore
// is changing the row.
void CMainFrame::remember() {
    if (restoring_ || currentRow_ < 0) return;
    back_ << here();
    forward_.clear();
}

// The row comes first because the line numbers refer to that row's texts. restoring_ covers the
// row change alone: without it, onRowActivated would call remember, adding an entry and clearing
// forward_ during a Back or Forward.
void CMainFrame::restore(const Place& place) {
    restoring_ = true;
    if (place.row != currentRow_) list_->showRow(place.row);
    restoring_ = false;
    listing_->goToLine(place.listingLine);
    cview_->goToLine(place.cLine);
}

// With A and B in back_ and C shown, Back puts C in forward_, leaves A in back_ and shows B;
// Forward then brings C again. The current place is taken before restore changes it.
void CMainFrame::navigateBack() {
    if (back_.isEmpty()) return;
    forward_ << here();
    restore(back_.takeLast());
}

void CMainFrame::navigateForward() {
    if (forward_.isEmpty()) return;
    back_ << here();
    restore(forward_.takeLast());
}

// The old place is saved before currentRow_ changes, since here() reads it. currentRow_ is then
// set before selectRow, because the handler of displaysChanged uses it to pick the graph. Row 0 is
// not treated as a procedure: the references panel gets an empty name for it.
void CMainFrame::onRowActivated(int row) {
    if (row != currentRow_) remember();
    currentRow_ = row;
    doc_->selectRow(row);
    refs_->showCallsOf(row > 0 ? list_->functionModel()->index(row, 0).data().toString() : QString());
}

// Tries a word as a label, then as a procedure, then as a global. A label is looked up in the pane
// that was clicked, and a word of the form L12 is never tried as anything else. The place is saved
// only once the label's line is found; for a procedure, the row change takes care of that. Returns
// false when nothing matched.
bool CMainFrame::followWord(TextPaneView* view, const QString& word) {
    static const QRegularExpression label("^L\\d+$");
    if (label.match(word).hasMatch()) {
        int line = view->lineOfLabel(word);
        if (line < 0) return false;
        remember();
        view->goToLine(line);
        return true;
    }
    int row = list_->functionModel()->rowOfName(word);
    if (row >= 0) {
        list_->showRow(row);
        return true;
    }
    // A global as the C names it: who reads and writes it.
    if (refs_->showGlobal(word)) {
        showRefs(RefsPanel::GlobalsTab);
        return true;
    }
    return false;
}

// Returns false and changes nothing when no procedure holds the address. Otherwise the row is
// shown first, because the line lookup works on the listing then displayed, and it uses the
// instruction address found by the document, not the address asked for.
bool CMainFrame::goToAddress(uint32_t address) {
    AddressPlace place = doc_->findAddress(address);
    if (place.row < 0) return false;
    if (place.row != currentRow_)
        list_->showRow(place.row);
    else
        remember();
    tabs_->setCurrentWidget(listing_);
    listing_->goToLine(listing_->lineOfAddress(place.instruction));
    listing_->setFocus(Qt::OtherFocusReason);
    return true;
}

// Accepts 401000, 0x401000 and 401000h alike, with blanks around them. Empty text, other
// characters and values over 32 bits fail the conversion and are reported with the text as typed.
bool CMainFrame::goToAddressText(const QString& typed) {
    QString text = typed.trimmed();
    if (text.startsWith("0x", Qt::CaseInsensitive)) text = text.mid(2);
    if (text.endsWith('h', Qt::CaseInsensitive)) text.chop(1);
    bool valid = false;
    uint32_t address = text.toUInt(&valid, 16);
    if (!valid) {
        statusBar()->showMessage(tr("\"%1\" is not a hexadecimal address").arg(typed.trimmed()));
        return false;
    }
    if (goToAddress(address)) {
        statusBar()->clearMessage();
        return true;
    }
    // Padded to at least six digits, so 0x1000 is shown as 001000; longer addresses are not cut.
    const QString hex = QString("%1").arg(address, 6, 16, QChar('0')).toUpper();
    const SectionSpan* section = doc_->findAddress(address).section;
    if (section)
        statusBar()->showMessage(
            tr("%1 is in section %2, outside every procedure").arg(hex, QString::fromStdString(section->name)));
    else
        statusBar()->showMessage(tr("No procedure or section holds the address %1").arg(hex));
    return false;
}

void CMainFrame::onDocumentOpened(const QString& path, bool executable) {
    setWindowTitle(executable ? QString("%1 - Corvalt").arg(QFileInfo(path).fileName()) : QString("Corvalt"));
    // Saved places hold row numbers of the previous document, which would lead to unrelated
    // procedures in this one. With the row at -1, the first selection adds no entry to the
    // history.
    back_.clear();
    forward_.clear();
    currentRow_ = -1;
}

void CMainFrame::forgetRecentFile(const QString& path) {
    QSettings settings;
    QStringList recent = settings.value(RECENT_KEY).toStringList();
    // The path is made absolute just as openDocument did when listing it, otherwise the comparison
    // would miss the entry.
    recent.removeAll(QFileInfo(path).absoluteFilePath());
    settings.setValue(RECENT_KEY, recent);
    updateRecentFiles();
}

QStringList CMainFrame::defaultDataFolders() {
    QString program = QCoreApplication::applicationDirPath();
    // Cleaning the paths resolves the "..", so one folder reached in two ways compares equal and
    // removeDuplicates keeps its first position: /opt/x/bin/.. becomes /opt/x.
    QStringList folders{QDir::currentPath(), program, QDir::cleanPath(program + "/..")};
#ifdef CRV_DATA_INSTALL_DIR
    folders << QStringLiteral(CRV_DATA_INSTALL_DIR);
#endif
    folders << QDir::cleanPath(program + "/../share/corvalt");
    folders.removeDuplicates();
    return folders;
}

void CMainFrame::locateData(const QStringList& folders) {
    std::vector<std::string> list;
    for (const QString& f : folders) list.push_back(f.toStdString());
    const QString found = QString::fromStdString(locateDataDir(list));
    if (!found.isEmpty()) {
        gSettings.dataDir = found.toStdString();
        dataLabel_->setText(tr("Data: %1").arg(QDir::toNativeSeparators(found)));
        dataLabel_->setToolTip(tr("ProtoType.dat and the runtime libraries are read from %1").arg(found));
        // Clears the red warning style that an earlier failed search may have left on the label.
        dataLabel_->setStyleSheet({});
        return;
    }
    // Without prototypes the results are much poorer: say so where it stays in sight.
    gSettings.dataDir.assign(1, '.');
    dataLabel_->setText(tr("No ProtoType.dat: results without prototypes"));
    dataLabel_->setToolTip(tr("Looked for ProtoType.dat in:\n%1").arg(folders.join('\n')));
    dataLabel_->setStyleSheet("QLabel { color: white; background: #c62828; padding: 0 4px; }");
    appendLog(tr("Warning: no ProtoType.dat in %1\n").arg(folders.join(", ")));
}

// One C line can stem from several instructions, so each of its addresses is turned into a listing
// line and those without one are skipped. With no map or a line out of range the list stays empty,
// which removes old marks. The C pane's own marks are cleared, leaving them in the opposite pane
// only.
void CMainFrame::linkFromC(int line) {
    QList<int> lines;
    const auto* map = doc_->cLineAddresses(currentRow_);
    if (map && line >= 0 && static_cast<size_t>(line) < map->size())
        for (uint32_t address : (*map)[static_cast<size_t>(line)])
            if (int at = listing_->lineOfAddress(address); at >= 0) lines << at;
    listing_->setLinkedLines(lines);
    cview_->setLinkedLines({});
}

void CMainFrame::refreshGraph() {
    // Nothing is laid out while the tab is hidden; switching to it calls this again. graphRow_
    // remembers which row the graph was asked for, so returning to the tab with the same row does
    // not repeat the layout.
    if (tabs_->currentWidget() != graph_) return;
    if (graphRow_ != currentRow_) {
        graphRow_ = currentRow_;
        const ProcGraph* graph = doc_->procGraph(currentRow_);
        if (graph) {
            // The boxes show each instruction as the listing does (names of
            // callees and imports, operands after the frame analysis): the
            // run's own text of a block is kept only where the listing has
            // no line for the address.
            ProcGraph shown = *graph;
            for (GraphBlock& b : shown.blocks)
                for (size_t k = 0; k < b.addresses.size() && k < b.lines.size(); ++k)
                    if (QString line = listing_->instructionText(b.addresses[k]); !line.isEmpty())
                        b.lines[k] = line.toStdString();
            graph_->showGraph(&shown);
        } else {
            graph_->showGraph(nullptr);
        }
        // Results read from disk carry no graphs: those live only in a run.
        if (!graph && currentRow_ > 0 && doc_->state().earlierResults)
            graph_->showMessage(tr("These results were read from disk: decompile (F5) to see the graph."));
    }
    // Outside the row test, so the mark follows the listing's cursor even when the graph itself is
    // unchanged.
    graph_->highlightAddress(listing_->addressOfLine(listing_->currentLine()));
}

void CMainFrame::showBlockInListing(uint32_t address) {
    int line = listing_->lineOfAddress(address);
    // A block whose first address has no listing line is ignored before the history or the tab
    // changes.
    if (line < 0) return;
    remember();
    tabs_->setCurrentWidget(listing_);
    listing_->goToLine(line);
    listing_->setFocus(Qt::OtherFocusReason);
}

// The way back from linkFromC: the map goes from C lines to addresses, so all its entries are
// searched for the one address, and several C lines may match. binary_search needs each entry's
// addresses in ascending order. An address of 0 stands for a line without an instruction and marks
// nothing.
void CMainFrame::linkFromListing(int line) {
    graph_->highlightAddress(listing_->addressOfLine(line));
    QList<int> lines;
    const auto* map = doc_->cLineAddresses(currentRow_);
    uint32_t address = listing_->addressOfLine(line);
    if (map && address)
        for (size_t k = 0; k < map->size(); ++k)
            if (std::binary_search((*map)[k].begin(), (*map)[k].end(), address)) lines << static_cast<int>(k);
    cview_->setLinkedLines(lines);
    listing_->setLinkedLines({});
}
