// The main window: menus, toolbar, status bar, the function list on the left
// and the listing and C panes on the right, and the one place every message
// box of the shell and of the pipeline goes through.
#pragma once
#include <QMainWindow>

class CMyListView;
class CVexalDoc;
class CVexalView;
class CVexalView2;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;

// Command numbers, kept so that actions can be found by the command they
// stand for.
enum ShellCommand {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_DECOMPILE = 32774,
    ID_APP_EXIT = 57665,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_APP_ABOUT = 57664,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CVexalDoc* document() const { return doc_; }
    CMyListView* listView() const { return list_; }
    CVexalView* listingView() const { return listing_; }
    CVexalView2* cView() const { return cview_; }
    QSplitter* outerSplitter() const { return outer_; }
    QSplitter* innerSplitter() const { return inner_; }
    QPlainTextEdit* logView() const { return log_; }
    QAction* command(int id) const;
    // The last four documents opened, most recent first (File menu).
    QStringList recentFiles() const;

    // Every message box: the shell's own and the pipeline's. style is the
    // value the message had on Windows: 64 informs, 80 warns of an error.
    virtual void messageBox(const QString& text, const QString& title, int style);

public slots:
    void openDocument(const QString& path);
    void onFileOpen();
    void onAppAbout();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addCommand(int id, const QString& text, const QKeySequence& key = {});
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createPanes();
    void createLogPane();
    void setBusy(bool busy, const QString& what);
    void showRunLog(const QString& text, const QString& summary);
    void focusPane(int step);
    void updateRecentFiles();

    static void pipelineMessageSink(const char* text, const char* caption);

    CVexalDoc* doc_;
    QSplitter* outer_ = nullptr;
    QSplitter* inner_ = nullptr;
    CMyListView* list_ = nullptr;
    CVexalView* listing_ = nullptr;
    CVexalView2* cview_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QProgressBar* busyBar_ = nullptr;
    QList<QAction*> commands_;
    QList<QAction*> recentActions_;
    QAction* recentSeparator_ = nullptr;
    bool panesSized_ = false;
    bool closeWhenDone_ = false;
};
