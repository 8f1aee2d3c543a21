#include "mainfrm.h"

#include <QAction>
#include <algorithm>
#include <atomic>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QToolBar>

#include "aboutdlg.h"
#include "mylistview.h"
#include "pipeline/diagnostics.h"
#include "vexaldoc.h"
#include "vexalview.h"
#include "vexalview2.h"

namespace {
// The frame that shows the pipeline's message boxes; the pipeline's sink is a
// plain function, so it finds the frame here. Read from the worker thread.
std::atomic<CMainFrame*> gMessageFrame{nullptr};
constexpr int LIST_WIDTH = 200;
constexpr int RECENT_FILES = 4;
constexpr const char* RECENT_KEY = "Recent File List";
}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), doc_(new CVexalDoc(this)) {
    setWindowTitle("Corvalt");
    setObjectName("mainFrame");
    createPanes();
    createMenus();
    createToolBar();
    createStatusBar();
    createLogPane();
    resize(1100, 700);

    connect(doc_, &CVexalDoc::message, this, &CMainFrame::messageBox);
    connect(doc_, &CVexalDoc::rowsChanged, list_->functionModel(), &FunctionListModel::setRows);
    connect(doc_, &CVexalDoc::displaysChanged, this, [this](const QString& listing, const QString& c) {
        listing_->showText(listing);
        cview_->showText(c);
    });
    connect(doc_, &CVexalDoc::busyChanged, this, &CMainFrame::setBusy);
    connect(doc_, &CVexalDoc::runLog, this, &CMainFrame::showRunLog);
    connect(list_, &CMyListView::rowActivated, doc_, &CVexalDoc::selectRow);

    gMessageFrame.store(this);
    setMessageSink(&CMainFrame::pipelineMessageSink);
}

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

QAction* CMainFrame::addCommand(int id, const QString& text, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!key.isEmpty()) action->setShortcut(key);
    commands_ << action;
    return action;
}

QAction* CMainFrame::command(int id) const {
    for (QAction* a : commands_)
        if (a->data().toInt() == id) return a;
    return nullptr;
}

void CMainFrame::createPanes() {
    outer_ = new QSplitter(Qt::Horizontal);
    outer_->setObjectName("outerSplitter");
    inner_ = new QSplitter(Qt::Horizontal);
    inner_->setObjectName("innerSplitter");
    list_ = new CMyListView;
    listing_ = new CVexalView;
    cview_ = new CVexalView2;
    inner_->addWidget(listing_);
    inner_->addWidget(cview_);
    outer_->addWidget(list_);
    outer_->addWidget(inner_);
    // Growing the window widens the text panes; the list keeps its width.
    outer_->setStretchFactor(0, 0);
    outer_->setStretchFactor(1, 1);
    outer_->setChildrenCollapsible(false);
    setCentralWidget(outer_);
}

void CMainFrame::createMenus() {
    QStyle* st = style();
    QAction* open = addCommand(ID_FILE_OPEN, "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    open->setStatusTip("Open an executable to decompile");
    connect(open, &QAction::triggered, this, &CMainFrame::onFileOpen);

    QAction* decompile = addCommand(ID_DECOMPILE, "Decompile");
    decompile->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
    decompile->setStatusTip("Decompile the open executable");
    connect(decompile, &QAction::triggered, doc_, &CVexalDoc::onDecompile);

    QAction* exit = addCommand(ID_APP_EXIT, "E&xit");
    exit->setIcon(st->standardIcon(QStyle::SP_DialogCloseButton));
    exit->setStatusTip("Quit the application");
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(open);
    file->addAction(decompile);
    recentSeparator_ = file->addSeparator();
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
    toolBar_->addAction(command(ID_DECOMPILE));
    toolBar_->addSeparator();
    toolBar_->addAction(command(ID_APP_EXIT));
    addToolBar(Qt::TopToolBarArea, toolBar_);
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
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance("SCRL") + 8);
        bar->addPermanentWidget(label);
    }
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
    log_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    log_->setMaximumBlockCount(5000);
    dock->setWidget(log_);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    QAction* toggle = dock->toggleViewAction();
    toggle->setText("&Log");
    viewMenu_->addAction(toggle);
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (panesSized_) return;
    panesSized_ = true;
    resizeDocks({findChild<QDockWidget*>("logDock")}, {90}, Qt::Vertical);
    int width = centralWidget()->width();
    int rest = std::max(0, width - LIST_WIDTH);
    outer_->setSizes({LIST_WIDTH, rest});
    inner_->setSizes({rest / 2, rest / 2});
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A run cannot be interrupted: the window closes when it ends.
    if (doc_ && doc_->isRunning()) {
        closeWhenDone_ = true;
        statusBar()->showMessage("Closing when the decompilation ends ...");
        event->ignore();
        return;
    }
    if (doc_) doc_->closeDocument();
    event->accept();
}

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
                if (CMainFrame* f = gMessageFrame.load()) f->messageBox(t, c, 0);
            },
            Qt::BlockingQueuedConnection);
}

void CMainFrame::openDocument(const QString& path) {
    if (path.isEmpty() || doc_->isRunning()) return;
    doc_->openDocument(path);
    QSettings settings;
    QStringList recent = settings.value(RECENT_KEY).toStringList();
    QString full = QFileInfo(path).absoluteFilePath();
    recent.removeAll(full);
    recent.prepend(full);
    settings.setValue(RECENT_KEY, recent.mid(0, RECENT_FILES));
    updateRecentFiles();
}

QStringList CMainFrame::recentFiles() const { return QSettings().value(RECENT_KEY).toStringList(); }

void CMainFrame::updateRecentFiles() {
    QStringList recent = recentFiles();
    for (int i = 0; i < recentActions_.size(); ++i) {
        QAction* a = recentActions_[i];
        a->setVisible(i < recent.size());
        if (i < recent.size()) {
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

void CMainFrame::setBusy(bool busy, const QString& what) {
    for (int id : {ID_DECOMPILE, ID_FILE_OPEN, ID_FILE_NEW}) command(id)->setEnabled(!busy);
    for (QAction* recent : recentActions_) recent->setEnabled(!busy);
    busyBar_->setVisible(busy);
    statusBar()->showMessage(what);
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    if (!busy && closeWhenDone_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CMainFrame::showRunLog(const QString& text, const QString& summary) {
    if (!text.isEmpty()) log_->appendPlainText(text.endsWith('\n') ? text.chopped(1) : text);
    log_->appendPlainText("-- " + summary);
}

void CMainFrame::focusPane(int step) {
    QWidget* panes[] = {list_, listing_, cview_};
    int at = 0;
    for (int i = 0; i < 3; ++i)
        if (panes[i]->hasFocus()) at = i;
    panes[(at + step + 3) % 3]->setFocus(Qt::OtherFocusReason);
}
