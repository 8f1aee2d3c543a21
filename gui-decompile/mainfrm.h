// The main window: menus, toolbar, status bar, the function list on the left
// and the listing and C panes on the right, and the one place every message
// box of the shell and of the pipeline goes through.
#pragma once
#include <QMainWindow>

#include <QList>

class CMyListView;
class CVexalDoc;
class CVexalView;
class CVexalView2;
class GraphView;
class QTabWidget;
class TextPaneView;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QDockWidget;
class RefsPanel;
class ProjectEditor;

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
    ID_EDIT_FIND = 57636,
    ID_FIND_NEXT = 32775,
    ID_FIND_PREV = 32776,
    ID_GO_TO_ADDRESS = 32777,
    ID_NAV_BACK = 32778,
    ID_NAV_FORWARD = 32779,
    ID_OUTPUT_FOLDER = 32780,
    ID_OUTPUT_BESIDE = 32781,
    ID_FIND_EVERYWHERE = 32782,
    ID_SHOW_CALLS = 32783,
    ID_SHOW_STRINGS = 32784,
    ID_SHOW_IMPORTS = 32785,
    ID_SHOW_GLOBALS = 32786,
    ID_SHOW_SECTIONS = 32787,
    ID_CANCEL_RUN = 32788,
    ID_RENAME = 32789,
    ID_RETYPE = 32790,
    ID_COMMENT = 32791,
    ID_UNDO = 32792,
    ID_REDO = 32793,
    ID_EXPORT_HEADER = 32794,
    ID_IMPORT_HEADER = 32795,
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
    // The middle pane's tabs: the listing, then the graph of the same procedure.
    QTabWidget* middleTabs() const { return tabs_; }
    GraphView* graphView() const { return graph_; }
    QSplitter* outerSplitter() const { return outer_; }
    QSplitter* innerSplitter() const { return inner_; }
    QPlainTextEdit* logView() const { return log_; }
    // The References pane (calls, strings, imports, globals, sections, Find Everywhere).
    RefsPanel* refsPanel() const { return refs_; }
    QDockWidget* refsDock() const { return refsDock_; }
    QAction* command(int id) const;
    // The project (X.crv) of the open executable, which Rename, Retype and
    // Comment edit.
    ProjectEditor* projectEditor() const { return project_; }
    // The last four documents opened, most recent first (File menu).
    QStringList recentFiles() const;
    QLineEdit* filterBox() const { return filter_; }
    QWidget* findBar() const { return findBar_; }
    QLineEdit* findBox() const { return findEdit_; }
    QLabel* dataLabel() const { return dataLabel_; }
    // The text pane the search works in: the one last focused.
    TextPaneView* searchTarget() const;

    // Looks for the data folder (the one holding ProtoType.dat) among
    // folders, in order; the run uses it, and the status bar says which it
    // is, or warns that none holds the prototype file.
    void locateData(const QStringList& folders);
    // Where vexal looks: the working directory, the program's folder, the
    // build tree above it, and the data folder of the install prefix.
    static QStringList defaultDataFolders();

    // Every message box: the shell's own and the pipeline's. style is the
    // value the message had on Windows: 64 informs, 80 warns of an error.
    virtual void messageBox(const QString& text, const QString& title, int style);
    // A run could not write its results (text says why): asks whether to
    // write them elsewhere and which folder; empty when the user declines.
    virtual QString askOutputFolder(const QString& text);
    // Where runs write their results from now on (remembered); empty: beside
    // the executable.
    void setOutputFolder(const QString& folder);
    // Asks for one line of text (a name, a type, a comment), initial shown
    // first; *ok false when the user declines.
    virtual QString askText(const QString& title, const QString& label, const QString& initial, bool* ok);
    // Asks for a C header to write (save) or read, start proposed first;
    // empty when the user declines.
    virtual QString askHeaderFile(bool save, const QString& start);

public slots:
    // Shows the procedure holding address, at its line; false when none does.
    bool goToAddress(uint32_t address);
    // Go to Address with typed text (hexadecimal, "0x" or "h" allowed): a
    // jump, or a status-bar line saying why there is none.
    bool goToAddressText(const QString& text);
    // Follows a word of a text pane: a label to its line, a procedure name to
    // its texts. False when the word names neither.
    bool followWord(TextPaneView* view, const QString& word);
    void navigateBack();
    void navigateForward();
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
    void createRefsPane();
    // Rename, Retype, Comment, Undo and Redo of the project (mainfrm_project.cpp).
    void createProjectCommands();
    void renameAtCursor();
    void retypeAtCursor();
    void commentAtCursor();
    // File > Export Header and Import Header: the project as a C header.
    void exportHeader();
    void importHeader();
    // After a project edit: decompile again, then come back to this place.
    void decompileKeepingPlace();
    void restoreKeptPlace();
    // The start address of a row of the function list; 0 when it has none.
    uint32_t rowStart(int row) const;
    // Shows the References pane at tab (a RefsPanel::Tab).
    void showRefs(int tab);
    void findEverywhere(const QString& text);
    // A line of a procedure's text, from Find Everywhere.
    void showFoundLine(int row, bool inC, int line);
    void setBusy(bool busy, const QString& what);
    // Widens the list to show every column whole, within limits.
    void fitListWidth();
    // The window's geometry, its docks and the panes' sizes, for the next start.
    void saveWindowSettings() const;
    void showRunLog(const QString& text, const QString& summary);
    void appendLog(const QString& text);
    void focusPane(int step);
    void updateRecentFiles();
    void createFindBar();
    void createNavigation();
    void onRowActivated(int row);
    void onDocumentOpened(const QString& path, bool executable);
    void forgetRecentFile(const QString& path);
    void onWriteFailed(const QString& text);
    void find(bool backward);
    // Cross-highlighting: the lines of the other pane the current line came from.
    void linkFromC(int line);
    void linkFromListing(int line);
    // Draws the current procedure's graph when the Graph tab shows and it is not drawn yet.
    void refreshGraph();
    void showBlockInListing(uint32_t address);

    // A place to come back to: the procedure row and both panes' lines.
    struct Place {
        int row;
        int listingLine;
        int cLine;
    };
    Place here() const;
    void remember();
    void restore(const Place& place);

    static void pipelineMessageSink(const char* text, const char* caption);

    CVexalDoc* doc_;
    QSplitter* outer_ = nullptr;
    QSplitter* inner_ = nullptr;
    CMyListView* list_ = nullptr;
    CVexalView* listing_ = nullptr;
    CVexalView2* cview_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    GraphView* graph_ = nullptr;
    int graphRow_ = -1;  // the row whose graph graph_ holds; -1: none drawn
    QToolBar* toolBar_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    RefsPanel* refs_ = nullptr;
    QDockWidget* refsDock_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findEdit_ = nullptr;
    QLabel* findCount_ = nullptr;
    QLabel* dataLabel_ = nullptr;
    TextPaneView* lastText_ = nullptr;
    int currentRow_ = -1;
    bool restoring_ = false;
    QList<Place> back_;
    QList<Place> forward_;
    QProgressBar* busyBar_ = nullptr;
    QList<QAction*> commands_;
    QList<QAction*> recentActions_;
    QAction* recentSeparator_ = nullptr;
    bool panesSized_ = false;
    bool closeWhenDone_ = false;
    ProjectEditor* project_ = nullptr;
    // Where to come back to when the run a project edit started has ended.
    struct KeptPlace {
        bool pending = false;
        uint32_t start = 0;  // the row's procedure, by its address (its name may change)
        int listingLine = 0;
        int cLine = 0;
    } kept_;
};
