// The shell end to end: the frame, the document and the views, driven by
// their commands and by keyboard and mouse, with every message box recorded
// instead of shown.
//
// With VEXAL_SCREENSHOT=<file.png> set, the decompile case also saves a
// picture of the window (for the README); VEXAL_SCREENSHOT_GRAPH the graph case.
#include <QAction>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QAbstractButton>
#include <QDockWidget>
#include <QInputDialog>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QTabWidget>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsPathItem>
#include <QPainterPath>
#include <QGraphicsScene>
#include <QPushButton>
#include <QTreeWidget>

#include "backend/result_cutting.h"
#include "controlflow/graph_view.h"
#include "graph_layout.h"
#include "graphview.h"
#include "highlighters.h"
#include "mainfrm.h"
#include "mylistview.h"
#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "refs_panel.h"
#include "support/pe_builder.h"
#include "support/test_support.h"
#include "vexaldoc.h"
#include "vexalview.h"
#include "vexalview2.h"

namespace {

struct Shown {
    QString text;
    QString title;
};

class RecordingFrame : public CMainFrame {
public:
    QList<Shown> shown;
    QStringList asked;      // the texts askOutputFolder was called with
    QString folderAnswer;   // what it answers
    void messageBox(const QString& text, const QString& title, int) override { shown.append({text, title}); }
    QString askOutputFolder(const QString& text) override {
        asked << text;
        return folderAnswer;
    }
    QStringList texts() const {
        QStringList t;
        for (const Shown& s : shown) t << s.text;
        return t;
    }
};

// A finished run shows no box: the status bar says it.
#define WAIT_FOR_RUN(frame)                                                                  \
    do {                                                                                     \
        QTRY_VERIFY_WITH_TIMEOUT(!(frame).document()->isRunning(), 300000);                   \
        QCOMPARE((frame).texts(), QStringList{});                                            \
        QVERIFY2((frame).statusBar()->currentMessage().startsWith("Decompiled "),            \
                 qPrintable((frame).statusBar()->currentMessage()));                         \
    } while (0)

QString viewText(const QPlainTextEdit* view) { return view->toPlainText(); }

// A small executable the shell accepts (the stand-in runs never read it).
void writeExe(const fs::path& p) { writeFile(p, buildPe({}).bytes); }

QStringList listRows(CMyListView* list) {
    QStringList rows;
    for (int r = 0; r < list->model()->rowCount(); ++r) rows << list->model()->index(r, 0).data().toString();
    return rows;
}

// What the shell should show, worked out from the files by plain line
// scanning rather than by the cutting code under test.
struct Expected {
    QStringList names;             // BeginProc names, in file order
    QMap<QString, QString> asmText;  // name -> listing block up to its EndProc name
    QMap<QString, QString> cText;    // name -> "// Proc: " block
};

Expected scanResults(const std::string& listing, const std::string& cfile) {
    Expected e;
    QStringList lines = QString::fromStdString(listing).split('\n');
    QString name;
    QStringList block;
    for (const QString& line : lines) {
        if (line.startsWith("\t\tBeginProc ")) {
            name = line.mid(12).section(' ', 0, 0);
            e.names << name;
            block = {line};
        } else if (!name.isEmpty() && line.startsWith("\t\tEndProc ")) {
            block << "\t\tEndProc " + line.mid(10).section(' ', 0, 0);
            e.asmText[name.left(63)] = block.join('\n');
            name.clear();
        } else if (!name.isEmpty()) {
            block << line;
        }
    }
    QStringList clines = QString::fromStdString(cfile).split('\n');
    QString cname;
    QStringList cblock;
    // A procedure's text runs up to the line of the next one: the line feed
    // before that line is part of it.
    auto flush = [&](const char* end) {
        if (!cname.isEmpty()) e.cText[cname.left(63)] = cblock.join('\n') + end;
    };
    for (const QString& line : clines) {
        if (line.startsWith("// Proc: ")) {
            flush("\n");
            cname = line.mid(9).section(' ', 0, 0);
            cblock = {line};
        } else {
            cblock << line;
        }
    }
    flush("");
    return e;
}

QString shown(const QString& raw) { return QString::fromStdString(displayText(raw.toStdString())); }

}  // namespace

class VexalGuiTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setWindowIcon(qApp->style()->standardIcon(QStyle::SP_ComputerIcon));
        // The recent-file list must not touch the user's own settings.
        QApplication::setOrganizationName("vexal-tests");
        QApplication::setApplicationName("vexal_gui_test");
        QSettings().clear();
    }

    void frameLayout() {
        RecordingFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCOMPARE(frame.windowTitle(), QString("Corvalt"));

        QStringList menus;
        for (QAction* a : frame.menuBar()->actions()) menus << a->text();
        QCOMPARE(menus, QStringList({"&File", "&Edit", "&Go", "&View", "&Help"}));
        struct Item {
            int id;
            const char* text;
            QKeySequence key;
        } items[] = {
            {ID_FILE_OPEN, "&Open...", QKeySequence("Ctrl+O")},
            {ID_DECOMPILE, "Decompile", QKeySequence("F5")},
            {ID_CANCEL_RUN, "&Cancel Decompile", QKeySequence("Shift+F5")},
            {ID_FIND_EVERYWHERE, "Find &Everywhere...", QKeySequence("Ctrl+Shift+F")},
            {ID_SHOW_CALLS, "&Callers and Callees", QKeySequence("Ctrl+R")},
            {ID_APP_EXIT, "E&xit", {}},
            {ID_VIEW_TOOLBAR, "&Toolbar", {}},
            {ID_VIEW_STATUS_BAR, "&Status Bar", {}},
            {ID_APP_ABOUT, "&About Corvalt...", {}},
            {ID_FILE_NEW, "&New", QKeySequence("Ctrl+N")},
            {ID_NEXT_PANE, "Next Pane", QKeySequence("F6")},
            {ID_PREV_PANE, "Previous Pane", QKeySequence("Shift+F6")},
            {ID_EDIT_FIND, "&Find...", QKeySequence("Ctrl+F")},
            {ID_FIND_NEXT, "Find &Next", QKeySequence("F3")},
            {ID_FIND_PREV, "Find &Previous", QKeySequence("Shift+F3")},
            {ID_GO_TO_ADDRESS, "&Go to Address...", QKeySequence("Ctrl+G")},
            {ID_NAV_BACK, "&Back", QKeySequence("Alt+Left")},
            {ID_NAV_FORWARD, "&Forward", QKeySequence("Alt+Right")},
        };
        for (const Item& item : items) {
            QAction* a = frame.command(item.id);
            QVERIFY2(a, item.text);
            QCOMPARE(a->text(), QString(item.text));
            QCOMPARE(a->shortcut(), item.key);
        }
        auto* toolbar = frame.findChild<QToolBar*>("toolBar");
        QVERIFY(toolbar);
        QList<QAction*> buttons = toolbar->actions();
        // No Exit beside Decompile: Cancel, enabled only while a run goes.
        QCOMPARE(buttons.size(), 4);
        QCOMPARE(buttons[0], frame.command(ID_FILE_OPEN));
        QVERIFY(buttons[1]->isSeparator());
        QCOMPARE(buttons[2], frame.command(ID_DECOMPILE));
        QCOMPARE(buttons[3], frame.command(ID_CANCEL_RUN));
        QVERIFY(!buttons[3]->isEnabled());

        // The list on the left at 200 pixels, the two text panes sharing the rest.
        QCOMPARE(frame.outerSplitter()->sizes().at(0), 200);
        QList<int> inner = frame.innerSplitter()->sizes();
        QVERIFY(qAbs(inner.at(0) - inner.at(1)) <= 1);
        QHeaderView* header = frame.listView()->horizontalHeader();
        QCOMPARE(header->count(), 3);
        QStringList titles;
        for (int c = 0; c < 3; ++c) {
            titles << frame.listView()->model()->headerData(c, Qt::Horizontal).toString();
            QVERIFY(header->sectionSize(c) >= header->sectionSizeHint(c));
        }
        QCOMPARE(titles, QStringList({"Procedure", "Start", "Parameters"}));
        QVERIFY(frame.listingView()->isReadOnly());

        QString aboutTitle, aboutText;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            aboutTitle = box->windowTitle();
            if (auto* label = box->findChild<QLabel*>("aboutText")) aboutText = label->text();
            static_cast<QDialog*>(box)->accept();
        });
        frame.command(ID_APP_ABOUT)->trigger();
        QCOMPARE(aboutTitle, QString("About Corvalt"));
        QVERIFY2(aboutText.startsWith("Corvalt Version 1.0\n"), qPrintable(aboutText));
        QVERIFY2(aboutText.contains("Data folder: ") && aboutText.contains("Qt " + QString(qVersion())),
                 qPrintable(aboutText));
        // Monospaced as the user sees it: "i" as wide as "W", in both panes and the log.
        for (QWidget* w : {static_cast<QWidget*>(frame.listingView()), static_cast<QWidget*>(frame.cView()),
                           static_cast<QWidget*>(frame.logView())}) {
            QFontMetrics m(w->font());
            QVERIFY(m.horizontalAdvance('i') > 0);
            QCOMPARE(m.horizontalAdvance('i'), m.horizontalAdvance('W'));
        }
    }

    void refusals() {
        ScratchDir dir;
        RecordingFrame frame;
        frame.command(ID_DECOMPILE)->trigger();
        QCOMPARE(frame.texts(), QStringList{"Please open a exe file to be decompiled!"});
        QCOMPARE(frame.shown.last().title, QString("Error!"));

        // The bytes decide, not the name: each refusal names the file and the
        // reason, in a box and in the status bar, and the file leaves the
        // recent list.
        writeText(dir / "notes.exe", "just some text");
        writeText(dir / "short.exe", "MZ");
        fs::create_directories(dir / "folder.exe");
        writeExe(dir / "UPPER.EXE");
        struct Case {
            const char* file;
            QString refusal;  // "" when accepted
        } cases[] = {
            {"notes.exe", "Cannot open notes.exe: not a PE executable (no MZ header)."},
            {"short.exe", "Cannot open short.exe: malformed image: file ends inside the DOS header."},
            {"missing.exe", "Cannot open missing.exe: cannot open the file (No such file or directory)."},
            {"folder.exe", "Cannot open folder.exe: it is a folder."},
            {"UPPER.EXE", ""},
        };
        for (const Case& c : cases) {
            frame.shown.clear();
            QString path = QString::fromStdString((dir / c.file).string());
            frame.openDocument(path);
            QCOMPARE(frame.texts(), c.refusal.isEmpty() ? QStringList{} : QStringList{c.refusal});
            QCOMPARE(frame.recentFiles().contains(path), c.refusal.isEmpty());
            QCOMPARE(frame.windowTitle(), c.refusal.isEmpty() ? QString("UPPER.EXE - Corvalt") : QString("Corvalt"));
            if (!c.refusal.isEmpty()) {
                QCOMPARE(frame.statusBar()->currentMessage(), c.refusal);
                frame.command(ID_DECOMPILE)->trigger();
                QCOMPARE(frame.texts(), QStringList({c.refusal, "Please open a exe file to be decompiled!"}));
            }
        }
        QCOMPARE(frame.document()->runCount(), 0);
    }

    void decompileCorpusFile_data() {
        QTest::addColumn<QString>("corpusName");
        QTest::newRow("console, VC6") << "trash-1.2.0-Recycle.exe";
        QTest::newRow("self-extractor") << "7zip-bin-win-1.0.0-7zCon.sfx";
    }

    void decompileCorpusFile() {
        QFETCH(QString, corpusName);
        fs::path corpus = corpusDir();
        if (corpus.empty() || !fs::exists(corpus / corpusName.toStdString())) QSKIP("corpus not present");
        ScratchDir dir;
        // The corpus stays untouched; its .sfx files must carry an exe name.
        fs::path exe = dir / (fs::path(corpusName.toStdString()).stem().string() + ".exe");
        fs::copy_file(corpus / corpusName.toStdString(), exe);
        fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);

        RecordingFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.openDocument(QString::fromStdString(exe.string()));
        QCOMPARE(frame.texts(), QStringList{});

        QAction* decompile = frame.command(ID_DECOMPILE);
        decompile->trigger();
        // The run is off the window's thread: the command is disabled meanwhile.
        if (frame.document()->isRunning()) QVERIFY(!decompile->isEnabled());
        WAIT_FOR_RUN(frame);
        QVERIFY(decompile->isEnabled());
        QCOMPARE(frame.document()->runCount(), 1);

        fs::path listingPath = exe;
        listingPath.replace_extension(".a");
        fs::path cPath = exe;
        cPath.replace_extension(".c");
        QVERIFY(fs::exists(listingPath) && fs::exists(cPath));
        std::string listing = readText(listingPath);
        std::string cfile = readText(cPath);
        Expected expected = scanResults(listing, cfile);

        CMyListView* list = frame.listView();
        QStringList rows{"AllFunc"};
        for (const QString& n : expected.names) rows << n.left(63);
        QCOMPARE(listRows(list), rows);
        QVERIFY(frame.logView()->toPlainText().contains("Corvalt: Writing C file"));
        // The program views are filled from the run.
        QVERIFY(frame.refsPanel()->hasRefs());
        const ProgramRefs& refs = *frame.document()->programRefs();
        QVERIFY(!refs.imports.empty() && !refs.strings.empty());
        QCOMPARE(frame.refsPanel()->tree(RefsPanel::StringsTab)->topLevelItemCount(), static_cast<int>(refs.strings.size()));
        QCOMPARE(frame.refsPanel()->tree(RefsPanel::ImportsTab)->topLevelItemCount(), static_cast<int>(refs.imports.size()));

        // A row is shown by double click, or by Enter on the current row.
        list->setFocus();
        auto activate = [list](int r, bool byKeyboard) {
            QModelIndex index = list->model()->index(r, 0);
            list->scrollTo(index);
            QPoint at = list->visualRect(index).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            if (byKeyboard)
                QTest::keyClick(list, Qt::Key_Return);
            else
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        };
        // "AllFunc": the whole of both files; a long one is added a part at
        // a time, each in its own turn of the event loop, searched and gone
        // to as a whole once there.
        auto whole = [&] { return !frame.listingView()->isLoading() && !frame.cView()->isLoading(); };
        activate(0, false);
        const bool inParts = frame.listingView()->isLoading();
        QCOMPARE(inParts, listing.size() > static_cast<size_t>(TextPaneView::LOAD_CHUNK_CHARS));
        if (inParts) {
            const int lastLine = static_cast<int>(std::count(listing.begin(), listing.end(), '\n')) - 1;
            frame.listingView()->goToLine(lastLine);
            QVERIFY(viewText(frame.listingView()).size() < static_cast<qsizetype>(listing.size()));
        }
        QTRY_VERIFY(whole());
        if (inParts) QVERIFY(frame.listingView()->currentLine() > 0);
        QCOMPARE(viewText(frame.listingView()), shown(QString::fromStdString(listing)));
        QCOMPARE(viewText(frame.cView()), shown(QString::fromStdString(cfile)));
        QVERIFY(!viewText(frame.cView()).isEmpty());

        // Each procedure row: its own listing block and its C text (empty for
        // a procedure the C file does not hold).
        int withC = 0;
        for (int r = 1; r < rows.size() && r <= 8; ++r) {
            activate(r, r % 2 == 1);
            QCOMPARE(viewText(frame.listingView()), shown(expected.asmText.value(rows[r])));
            QCOMPARE(viewText(frame.cView()), shown(expected.cText.value(rows[r])));
            // The program's own procedures show their C function beside the listing.
            QString c = viewText(frame.cView());
            if (c.contains("// Proc: " + rows[r]) && c.contains("{") && c.contains("}")) ++withC;
        }
        QVERIFY(withC > 0);
        activate(0, true);
        QTRY_VERIFY(whole());
        QCOMPARE(viewText(frame.cView()), shown(QString::fromStdString(cfile)));


        if (QByteArray shot = qgetenv("VEXAL_SCREENSHOT"); !shot.isEmpty() && QTest::currentDataTag() ==
                                                                              QByteArray("console, VC6")) {
            list->setCurrentIndex(list->model()->index(rows.size() > 1 ? 1 : 0, 0));
            QTest::keyClick(list, Qt::Key_Return);
            QVERIFY(frame.grab().save(QString::fromLocal8Bit(shot)));
        }

        // Opening again shows the run's results as they are on disk: their
        // stamp matches the file; nothing runs and nothing is deleted.
        frame.openDocument(QString::fromStdString(exe.string()));
        QCOMPARE(listRows(list), rows);
        QCOMPARE(frame.document()->runCount(), 1);
        QVERIFY(readText(listingPath) == listing);
        QVERIFY(readText(cPath) == cfile);
    }

    void handMadeResults() {
        // A stand-in run writes results in the writers' exact layout, so the
        // cutting, the list and both panes are checked on known texts.
        const std::string longName(70, 'L');
        const std::string listing =
            "\t\tBeginProc start \n000 401000 E8 10000000    CALL          WinMain\n\n\t\tEndProc start \n\n"
            "\t\tBeginProc WinMain \n000 401015 FF15 08204000  CALL          EndPaint\n\n\t\tEndProc WinMain \n\n"
            "\t\tBeginProc " + longName + " \n000 401030 C3\tRET\n\n\t\tEndProc " + longName + " \n\n";
        const std::string cfile =
            "/*\n * Input file\t: x\n * File type\t: EXE\n*/\n\n"
            "// Proc: WinMain \nvoid WinMain()\n{\n\n    EndPaint();\n}\n\n"
            "// Proc: start \nvoid start()\n{\n\n    WinMain();\n    return;\r\n}\n\n"
            "// Proc: " + longName + " \nvoid " + longName + "()\n{\n\n    x = \"" + std::string(1100, 'y') + "\";\n}\n\n";
        ScratchDir dir;
        writeExe(dir / "hand.exe");
        RecordingFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        std::atomic<int> runs{0};
        frame.document()->setRunner([&](const char* path, std::string*) {
            ++runs;
            std::string stem(path, std::strlen(path) - 3);
            writeText(stem + "a", listing);
            writeText(stem + "c", cfile);
            compilerId = 8;
            return RunStatus::Ok;
        });
        frame.openDocument(QString::fromStdString((dir / "hand.exe").string()));
        frame.command(ID_DECOMPILE)->trigger();
        WAIT_FOR_RUN(frame);
        // Every Decompile runs again, F5 too.
        frame.command(ID_DECOMPILE)->trigger();
        WAIT_FOR_RUN(frame);
        QTest::keyClick(&frame, Qt::Key_F5);
        WAIT_FOR_RUN(frame);
        QCOMPARE(runs.load(), 3);

        CMyListView* list = frame.listView();
        QCOMPARE(listRows(list),
                 QStringList({"AllFunc", "start", "WinMain", QString::fromStdString(longName.substr(0, 63))}));
        list->setFocus();
        struct Case {
            int row;
            QString listingText;
            QString cText;
        } cases[] = {
            {1, "        BeginProc start \n000 401000 E8 10000000    CALL          WinMain\n\n        EndProc start",
             "// Proc: start \nvoid start()\n{\n\n    WinMain();\n    return;\n}\n"},
            // Cut at its own EndProc line, not at the call of EndPaint.
            {2,
             "        BeginProc WinMain \n000 401015 FF15 08204000  CALL          EndPaint\n\n        EndProc "
             "WinMain",
             "// Proc: WinMain \nvoid WinMain()\n{\n\n    EndPaint();\n}\n"},
            // The last C procedure keeps its closing brace; its long line is cut.
            {3,
             QString::fromStdString("        BeginProc " + longName + " \n000 401030 C3    RET\n\n        EndProc " +
                                    longName),
             QString::fromStdString("// Proc: " + longName + " \nvoid " + longName + "()\n{\n\n" +
                                    ("    x = \"" + std::string(1100, 'y')).substr(0, 1023) + "\n}\n")},
        };
        for (const Case& c : cases) {
            list->setCurrentIndex(list->model()->index(c.row, 0));
            QTest::keyClick(list, Qt::Key_Enter);
            QCOMPARE(viewText(frame.listingView()), c.listingText);
            QCOMPARE(viewText(frame.cView()), c.cText);
        }
    }

    void unsupportedCompiler() {
        ScratchDir dir;
        PeLayout layout;
        layout.linkerMajor = 10;
        writeFile(dir / "new.exe", buildPe(layout).bytes);
        const QString unsupported =
            "The compiler of the compiler is not VC6.0, VC2003, VC2005 or VC2008, Can't support now! Corvalt "
            "will exit now!";
        RecordingFrame frame;
        QString path = QString::fromStdString((dir / "new.exe").string());
        frame.openDocument(path);
        frame.command(ID_DECOMPILE)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!frame.document()->isRunning(), 60000);
        QCOMPARE(frame.texts(), QStringList{unsupported});
        QCOMPARE(listRows(frame.listView()), QStringList{});
        // An executable, if one of another compiler: it stays in the recent list.
        QVERIFY(frame.recentFiles().contains(path));
        QVERIFY(frame.command(ID_FILE_OPEN)->isEnabled());
    }

    void failedRunShowsFailure() {
        // A run that fails part-way (here: out of arena) shows why, in a box
        // and in the status bar, and lists nothing.
        ScratchDir dir;
        writeExe(dir / "big.exe");
        RecordingFrame frame;
        frame.document()->setRunner([](const char*, std::string* why) {
            *why = "the run needed more than its 200 MB arena";
            compilerId = 6;
            return RunStatus::ArenaExhausted;
        });
        frame.openDocument(QString::fromStdString((dir / "big.exe").string()));
        frame.command(ID_DECOMPILE)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!frame.document()->isRunning(), 60000);
        const QString why = "Cannot decompile big.exe: the run needed more than its 200 MB arena.";
        QCOMPARE(frame.texts(), QStringList{why});
        QCOMPARE(frame.shown.last().title, QString("Error!"));
        QVERIFY(frame.statusBar()->currentMessage().contains("the run needed more than its 200 MB arena"));
        QCOMPARE(listRows(frame.listView()), QStringList{});
        frame.command(ID_DECOMPILE)->trigger();
        QTRY_COMPARE(frame.texts(), QStringList({why, why}));
        // The file was an executable: it stays in the recent list.
        QCOMPARE(frame.recentFiles().at(0), frame.document()->path());
    }

    void dataFolderAndLogPane() {
        ScratchDir empty, data;
        writeText(data / "ProtoType.dat", "x");
        const std::string saved = gSettings.dataDir;
        RecordingFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        const QString emptyDir = QString::fromStdString(empty.path().string());
        const QString dataDir = QString::fromStdString(data.path().string());
        // The first folder holding the prototype file is used, and named.
        frame.locateData({emptyDir, dataDir});
        QCOMPARE(QString::fromStdString(gSettings.dataDir), dataDir);
        QVERIFY(frame.dataLabel()->isVisible());
        QVERIFY(frame.dataLabel()->text().contains(dataDir));
        // None holds it: a warning stays in the status bar (and goes to the log).
        frame.locateData({emptyDir});
        QVERIFY(frame.dataLabel()->text().contains("No ProtoType.dat"));
        QVERIFY(frame.dataLabel()->toolTip().contains(emptyDir));
        QVERIFY(frame.logView()->toPlainText().contains("no ProtoType.dat"));
        gSettings.dataDir = saved;

        // View > Log follows the pane, also when it is closed by its own button.
        auto* dock = frame.findChild<QDockWidget*>("logDock");
        QAction* tick = dock->toggleViewAction();
        QVERIFY(tick->isChecked());
        auto* closeButton = dock->findChild<QAbstractButton*>("qt_dockwidget_closebutton");
        QVERIFY(closeButton);
        QTest::mouseClick(closeButton, Qt::LeftButton);
        QTRY_VERIFY(!dock->isVisible());
        QVERIFY(!tick->isChecked());
        tick->trigger();
        QTRY_VERIFY(dock->isVisible());
        QVERIFY(tick->isChecked());
        // Floating, closed as a window is.
        dock->setFloating(true);
        QVERIFY(dock->close());
        QTRY_VERIFY(!dock->isVisible());
        QVERIFY(!tick->isChecked());
        tick->trigger();
        QTRY_VERIFY(dock->isVisible());
        QVERIFY(tick->isChecked());
    }

    void navigationSearchAndColours() {
        const std::string listing =
            "\t\tBeginProc start \n"
            "000 401000 E810000000          CALL                WinMain\n"
            "001 401005 7402                JE                  L1\n"
            "002 401007 33C0                XOR                 eax, eax\n"
            "\n003 401009 C3             L1:  RET\n"
            "\n\t\tEndProc start \n\n"
            "\t\tBeginProc WinMain \n"
            "000 401015 55                  PUSH                ebp\n"
            "001 401016 C3                  RET\n"
            "\n\t\tEndProc WinMain \n\n";
        const std::string cfile =
            "/*\n * Input file\t: x\n*/\n\n"
            "// Proc: WinMain \nint WinMain(int arg1, int arg2)\n{\n    return 0;\n}\n\n"
            "// Proc: start \nvoid start()\n{\n    WinMain();\n    if (x) goto L1;\nL1:\n    return; /* end */\n}\n\n";
        ScratchDir dir;
        PeLayout layout;
        layout.sections.push_back({".data", 0x2000, std::vector<uint8_t>(0x40)});
        writeFile(dir / "hand.exe", buildPe(layout).bytes);
        RecordingFrame frame;
        frame.resize(1200, 800);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        frame.document()->setRunner([&](const char* path, std::string*) {
            std::string stem(path, std::strlen(path) - 3);
            writeText(stem + "a", listing);
            writeText(stem + "c", cfile);
            compilerId = 7;
            return RunStatus::Ok;
        });
        frame.openDocument(QString::fromStdString((dir / "hand.exe").string()));
        QCOMPARE(frame.windowTitle(), QString("hand.exe - Corvalt"));
        QTest::keyClick(&frame, Qt::Key_F5);
        WAIT_FOR_RUN(frame);

        CMyListView* list = frame.listView();
        QAbstractItemModel* rows = list->model();
        auto column = [rows](int c) {
            QStringList cells;
            for (int r = 0; r < rows->rowCount(); ++r) cells << rows->index(r, c).data().toString();
            return cells;
        };
        QCOMPARE(column(0), QStringList({"AllFunc", "start", "WinMain"}));
        QCOMPARE(column(1), QStringList({"", "401000", "401015"}));
        QCOMPARE(column(2), QStringList({"", "0", "2"}));

        // Headers sort; AllFunc stays first either way.
        QHeaderView* header = list->horizontalHeader();
        auto clickHeader = [header](int section) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
        };
        clickHeader(2);
        QCOMPARE(column(0), QStringList({"AllFunc", "start", "WinMain"}));
        clickHeader(2);
        QCOMPARE(column(0), QStringList({"AllFunc", "WinMain", "start"}));
        clickHeader(0);
        QCOMPARE(column(0), QStringList({"AllFunc", "start", "WinMain"}));

        // The filter box narrows the list by name or by address, and does
        // nothing else: the texts shown stay, and no place is added to go
        // back to.
        list->showRow(1);
        QVERIFY(viewText(frame.listingView()).startsWith("        BeginProc start "));
        struct Filter {
            const char* typed;
            QStringList rows;
        } filters[] = {
            {"wIN", {"AllFunc", "WinMain"}},
            {"401015", {"AllFunc", "WinMain"}},
            {"0x40100", {"AllFunc", "start"}},
            {"1015h", {"AllFunc", "WinMain"}},
            {"nothing", {"AllFunc"}},
        };
        for (const Filter& f : filters) {
            frame.filterBox()->clear();
            QTest::keyClicks(frame.filterBox(), f.typed);
            QCOMPARE(column(0), f.rows);
            QVERIFY(viewText(frame.listingView()).startsWith("        BeginProc start "));
        }
        frame.navigateBack();
        QVERIFY(viewText(frame.listingView()).startsWith("        BeginProc start "));
        frame.filterBox()->clear();
        QCOMPARE(column(0).size(), 3);
        QCOMPARE(list->selectionMark(), 1);

        // Moving the current row shows its texts.
        list->setFocus();
        list->setCurrentIndex(rows->index(0, 0));
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(viewText(frame.listingView()).startsWith("        BeginProc start "));
        QVERIFY(viewText(frame.cView()).startsWith("// Proc: start "));

        // Colours: the listing's mnemonic and label, the C keyword and comment.
        auto formatAt = [](QPlainTextEdit* view, const QString& lineText, const QString& word) {
            for (QTextBlock b = view->document()->firstBlock(); b.isValid(); b = b.next()) {
                if (!b.text().contains(lineText)) continue;
                int at = static_cast<int>(b.text().indexOf(word));
                for (const QTextLayout::FormatRange& r : b.layout()->formats())
                    if (r.start <= at && at < r.start + r.length) return r.format;
            }
            return QTextCharFormat();
        };
        const PaneColours& colours = PaneColours::get();
        QCOMPARE(formatAt(frame.listingView(), "CALL", "CALL").foreground(), colours.mnemonic.foreground());
        QCOMPARE(formatAt(frame.listingView(), "L1:", "L1:").foreground(), colours.label.foreground());
        QCOMPARE(formatAt(frame.listingView(), "401000", "401000").foreground(), colours.address.foreground());
        QCOMPARE(formatAt(frame.cView(), "return;", "return").foreground(), colours.keyword.foreground());
        QCOMPARE(formatAt(frame.cView(), "return;", "/* end */").foreground(), colours.comment.foreground());

        // Enter on a label goes to its line; double click on a procedure
        // name shows that procedure; Alt+Left and Alt+Right go back and forth.
        CVexalView* asmView = frame.listingView();
        auto putCursorOn = [](TextPaneView* view, const QString& word, int occurrence = 0) {
            QTextCursor c = view->document()->find(word);
            for (int k = 0; k < occurrence; ++k) c = view->document()->find(word, c);
            c.setPosition(c.selectionStart() + 1);
            view->setTextCursor(c);
        };
        asmView->setFocus();
        putCursorOn(asmView, "L1");
        const int jumpLine = asmView->currentLine();
        QTest::keyClick(asmView, Qt::Key_Return);
        QCOMPARE(asmView->textCursor().block().text(), QString("003 401009 C3             L1:  RET"));
        QTest::keyClick(asmView, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(asmView->currentLine(), jumpLine);

        putCursorOn(asmView, "WinMain");
        QTest::mouseDClick(asmView->viewport(), Qt::LeftButton, {}, asmView->cursorRect().center());
        QCOMPARE(list->selectionMark(), 2);
        QVERIFY(viewText(asmView).startsWith("        BeginProc WinMain "));
        QVERIFY(viewText(frame.cView()).startsWith("// Proc: WinMain "));
        QTest::keyClick(asmView, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(list->selectionMark(), 1);
        QVERIFY(viewText(asmView).startsWith("        BeginProc start "));
        QTest::keyClick(asmView, Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(list->selectionMark(), 2);
        // In the C text too: the call's name, then the label of the goto.
        QTest::keyClick(asmView, Qt::Key_Left, Qt::AltModifier);
        CVexalView2* cv = frame.cView();
        cv->setFocus();
        putCursorOn(cv, "goto L1");
        QTextCursor c = cv->textCursor();
        c.setPosition(c.position() + 5);
        cv->setTextCursor(c);
        QTest::keyClick(cv, Qt::Key_Enter);
        QCOMPARE(cv->textCursor().block().text(), QString("L1:"));

        // Ctrl+G asks for an address and shows the procedure at its line.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                dialog->setTextValue("401016h");
                dialog->accept();
            }
        });
        QTest::keyClick(&frame, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(list->selectionMark(), 2);
        QCOMPARE(asmView->textCursor().block().text(), QString("001 401016 C3                  RET"));
        QVERIFY(!frame.goToAddress(0x500000));
        // An address inside an instruction goes to that instruction, and the
        // status bar's last complaint goes; one that no procedure holds is
        // named with its section; text that is no number is said to be none.
        struct GoTo {
            const char* typed;
            QString line;    // the listing's line after it ("" : no jump)
            QString status;  // the status bar after it
        } jumps[] = {
            {"zz12", "", "\"zz12\" is not a hexadecimal address"},
            {"0x401003", "000 401000 E810000000          CALL                WinMain", ""},
            {"402010", "", "402010 is in section .data, outside every procedure"},
            {"401100", "", "401100 is in section .text, outside every procedure"},
            {"500000", "", "No procedure or section holds the address 500000"},
            {"401016", "001 401016 C3                  RET", ""},
        };
        for (const GoTo& g : jumps) {
            const QString before = asmView->textCursor().block().text();
            QCOMPARE(frame.goToAddressText(g.typed), !g.line.isEmpty());
            QCOMPARE(asmView->textCursor().block().text(), g.line.isEmpty() ? before : g.line);
            QCOMPARE(frame.statusBar()->currentMessage(), g.status);
        }
        frame.activateWindow();  // back from the dialog
        QVERIFY(QTest::qWaitForWindowActive(&frame));

        // Ctrl+F: all hits marked, F3 and Shift+Enter step through them, Escape ends.
        list->showRow(0);
        asmView->setFocus();
        QTest::keyClick(&frame, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(frame.findBar()->isVisible());
        QVERIFY(frame.findBox()->hasFocus());
        QTest::keyClicks(frame.findBox(), "RET");
        QCOMPARE(frame.searchTarget(), static_cast<TextPaneView*>(asmView));
        QCOMPARE(asmView->searchHitCount(), 2);
        QCOMPARE(asmView->textCursor().selectedText(), QString("RET"));
        const int first = asmView->currentLine();
        QTest::keyClick(&frame, Qt::Key_F3);
        const int second = asmView->currentLine();
        QVERIFY(second != first);
        QTest::keyClick(frame.findBox(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(asmView->currentLine(), first);
        QTest::keyClick(frame.findBox(), Qt::Key_Escape);
        QVERIFY(!frame.findBar()->isVisible());
        QCOMPARE(asmView->searchHitCount(), 0);
    }

    void crossHighlighting() {
        // A C line marks the listing lines of the instructions it was made
        // of, and a listing line marks the C lines made of its instruction.
        fs::path sample = fs::path(CRV_BINARY_DIR) / "samples" / "brancher-a.exe";
        if (!fs::exists(sample)) QSKIP("sample programs not built");
        ScratchDir dir;
        fs::copy_file(sample, dir / "brancher-a.exe");
        RecordingFrame frame;
        frame.resize(1400, 900);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.openDocument(QString::fromStdString((dir / "brancher-a.exe").string()));
        frame.command(ID_DECOMPILE)->trigger();
        WAIT_FOR_RUN(frame);
        frame.listView()->showRow(1);  // main comes first
        CVexalView* asmView = frame.listingView();
        CVexalView2* cv = frame.cView();
        QVERIFY(viewText(cv).contains("main"));

        auto clickLine = [](TextPaneView* view, int line) {
            view->goToLine(line);
            QTextCursor at(view->document()->findBlockByNumber(line));
            at.movePosition(QTextCursor::EndOfBlock);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(at).center() - QPoint(2, 0));
            return view->currentLine() == line;
        };
        int cLine = -1;
        for (int k = 0; k < cv->document()->blockCount() && cLine < 0; ++k) {
            if (!cv->document()->findBlockByNumber(k).text().contains("=")) continue;
            QVERIFY(clickLine(cv, k));
            if (!asmView->linkedLines().isEmpty()) cLine = k;
        }
        QVERIFY2(cLine >= 0, "no assignment of main is linked to its instructions");
        QVERIFY(cv->linkedLines().isEmpty());
        const QList<int> asmLines = asmView->linkedLines();
        for (int l : asmLines) QVERIFY(asmView->addressOfLine(l) != 0);

        if (QByteArray shot = qgetenv("VEXAL_SCREENSHOT_LINKED"); !shot.isEmpty())
            QVERIFY(frame.grab().save(QString::fromLocal8Bit(shot)));

        // And back: the instruction's line marks the C line it went into.
        QVERIFY(clickLine(asmView, asmLines.first()));
        QVERIFY(cv->linkedLines().contains(cLine));
        QVERIFY(asmView->linkedLines().isEmpty());
    }

    void graphTab() {
        // A procedure with a loop and an if: the Graph tab draws a box per
        // block and a path per edge, a double click on a block shows its
        // first line in the listing, and the listing's line marks its block.
        fs::path sample = fs::path(CRV_BINARY_DIR) / "samples" / "brancher-b.exe";
        if (!fs::exists(sample)) QSKIP("sample programs not built");
        if (!graphLayoutAvailable()) QSKIP("built without Graphviz's library");
        ScratchDir dir;
        fs::copy_file(sample, dir / "brancher-b.exe");
        RecordingFrame frame;
        frame.resize(1400, 900);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.openDocument(QString::fromStdString((dir / "brancher-b.exe").string()));
        frame.command(ID_DECOMPILE)->trigger();
        WAIT_FOR_RUN(frame);

        int row = -1;
        const ProcGraph* graph = nullptr;
        for (int r = 1; r < frame.listView()->model()->rowCount() && row < 0; ++r) {
            const ProcGraph* g = frame.document()->procGraph(r);
            if (!g) continue;
            bool loop = false, branch = false;
            for (const GraphBlock& b : g->blocks) loop = loop || b.loopKind;
            for (const GraphEdge& e : g->edges) branch = branch || (e.kind == EdgeKind::Taken && !g->blocks[e.from].loopKind);
            if (loop && branch) {
                row = r;
                graph = g;
            }
        }
        QVERIFY2(row > 0, "no procedure of brancher-b has both a loop and an if");
        frame.listView()->showRow(row);
        GraphView* view = frame.graphView();
        frame.middleTabs()->setCurrentWidget(view);
        QVERIFY(!view->showsMessage());
        QTRY_VERIFY(!view->isLayingOut());  // laid out on a worker

        int blocks = 0, edges = 0;
        for (QGraphicsItem* item : view->scene()->items()) {
            const QString role = item->data(GraphView::kRoleKey).toString();
            blocks += role == "block";
            edges += role == "edge";
        }
        QCOMPARE(blocks, static_cast<int>(graph->blocks.size()));
        QCOMPARE(edges, static_cast<int>(graph->edges.size()));
        // Edges come from the layout: each joins its blocks' boxes.
        for (QGraphicsItem* item : view->scene()->items()) {
            if (item->data(GraphView::kRoleKey).toString() != "edge") continue;
            const GraphEdge& e = graph->edges[static_cast<size_t>(item->data(GraphView::kIndexKey).toInt())];
            QRectF from = view->blockItem(e.from)->sceneBoundingRect().adjusted(-3, -3, 3, 3);
            QRectF to = view->blockItem(e.to)->sceneBoundingRect().adjusted(-3, -3, 3, 3);
            const QPainterPath path = static_cast<QGraphicsPathItem*>(item)->path();
            QVERIFY(from.contains(path.pointAtPercent(0)));
            QVERIFY(to.intersects(QRectF(path.pointAtPercent(1), QSizeF(1, 1)).adjusted(-9, -9, 9, 9)));
        }

        // Each box shows its instructions as the listing does, in its order.
        for (const GraphBlock& b : graph->blocks) {
            QStringList expected;
            for (uint32_t a : b.addresses) expected << frame.listingView()->instructionText(a).left(120);
            QStringList shown;
            for (QGraphicsItem* child : view->blockItem(b.id)->childItems())
                if (auto* label = dynamic_cast<QGraphicsSimpleTextItem*>(child)) shown = label->text().split('\n').mid(1);
            for (QString& line : shown)
                if (line.endsWith("...")) line.chop(3);
            QCOMPARE(shown.size(), expected.size());
            for (int k = 0; k < shown.size(); ++k) QVERIFY2(expected[k].startsWith(shown[k]), qPrintable(shown[k]));
        }

        if (QByteArray shot = qgetenv("VEXAL_SCREENSHOT_GRAPH"); !shot.isEmpty())
            QVERIFY(frame.grab().save(QString::fromLocal8Bit(shot)));

        // The last block: double-clicked, the listing shows its first line.
        const GraphBlock& target = graph->blocks.back();
        QGraphicsRectItem* box = view->blockItem(target.id);
        QVERIFY(box);
        view->canvas()->centerOn(box);
        const QPoint at = view->canvas()->mapFromScene(box->sceneBoundingRect().center());
        QTest::mouseDClick(view->canvas()->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(frame.middleTabs()->currentWidget(), static_cast<QWidget*>(frame.listingView()));
        QCOMPARE(frame.listingView()->addressOfLine(frame.listingView()->currentLine()), target.first);

        // Back on the graph, the block of the listing's line is marked.
        frame.middleTabs()->setCurrentWidget(view);
        QCOMPARE(view->highlightedBlock(), target.id);
        frame.listingView()->goToLine(frame.listingView()->lineOfAddress(graph->blocks.front().first));
        QCOMPARE(view->highlightedBlock(), graph->blocks.front().id);

        // Ctrl+0 fits the graph in the view, never above life size.
        view->canvas()->scale(3, 3);
        view->canvas()->setFocus();
        QTest::keyClick(view->canvas(), Qt::Key_0, Qt::ControlModifier);
        QVERIFY(view->canvas()->transform().m11() <= 1.0);

        // Too many blocks: the tab says so and offers the listing.
        ProcGraph huge;
        huge.name = "huge";
        for (int k = 0; k <= GraphView::kMaxBlocks; ++k) huge.blocks.push_back({k, 0, 0, {}, {}, nullptr, false});
        view->showGraph(&huge);
        QVERIFY(view->showsMessage());
        QVERIFY(view->message().contains("too many"));
        view->findChild<QPushButton*>("graphShowListing")->click();
        QCOMPARE(frame.middleTabs()->currentWidget(), static_cast<QWidget*>(frame.listingView()));

        // A layout the user has moved on from is dropped when it ends: the
        // tab keeps what was asked for last.
        ProcGraph one;
        one.name = "one";
        one.blocks.push_back({0, 0, 0, {}, {}, nullptr, false});
        view->showGraph(graph);
        QVERIFY(view->isLayingOut());
        view->showGraph(nullptr);
        QVERIFY(!view->isLayingOut());
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCOMPARE(view->blockCount(), 0);
        view->showGraph(graph);
        view->showGraph(&one);
        QTRY_VERIFY(!view->isLayingOut());
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCOMPARE(view->blockCount(), 1);
    }

    void longTextColouredWhereSeen() {
        // A text loaded in parts is coloured as its lines come into view,
        // not whole; a short one by the highlighter as before.
        CVexalView view;
        view.resize(800, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QString text;
        int lines = 0;
        while (text.size() <= 2 * TextPaneView::LOAD_CHUNK_CHARS) {
            text += QString("%1 %2 55                  PUSH                ebp\n")
                        .arg(lines, 3, 10, QChar('0'))
                        .arg(0x401000 + lines, 6, 16, QChar('0'))
                        .toUpper();
            ++lines;
        }
        auto mnemonicColoured = [&](int line) {
            for (const QTextLayout::FormatRange& r : view.document()->findBlockByNumber(line).layout()->formats())
                if (r.format.foreground() == PaneColours::get().mnemonic.foreground()) return true;
            return false;
        };
        view.showText(text);
        QVERIFY(view.coloursOnDemand());
        QTRY_VERIFY(!view.isLoading());
        QTRY_VERIFY(mnemonicColoured(0));
        QVERIFY(!mnemonicColoured(lines - 10));
        view.goToLine(lines - 10);
        QTRY_VERIFY(mnemonicColoured(lines - 10));
        QVERIFY(!mnemonicColoured(lines / 2));

        view.showText("000 401000 55                  PUSH                ebp\n");
        QVERIFY(!view.coloursOnDemand());
        QTRY_VERIFY(mnemonicColoured(0));
    }

    void resultsOnDiskSurviveOpening() {
        // The real pipeline on a small program: opening deletes nothing, and
        // shows results on disk only when their stamp says they are this
        // file's.
        ScratchDir dir;
        const fs::path exe = dir / "p.exe";
        writeExe(exe);
        writeText(dir / "p.a", "the user's listing");
        writeText(dir / "p.c", "the user's C");
        RecordingFrame frame;
        const QString path = QString::fromStdString(exe.string());
        frame.openDocument(path);
        QCOMPARE(listRows(frame.listView()), QStringList{});
        QVERIFY(readText(dir / "p.a") == "the user's listing" && readText(dir / "p.c") == "the user's C");

        frame.command(ID_DECOMPILE)->trigger();
        WAIT_FOR_RUN(frame);
        const QStringList rows = listRows(frame.listView());
        QVERIFY(rows.size() > 1);
        const std::string listing = readText(dir / "p.a");
        QVERIFY(listing != "the user's listing");

        frame.openDocument(path);
        QCOMPARE(listRows(frame.listView()), rows);
        QVERIFY(frame.statusBar()->currentMessage().contains("earlier run"));
        QCOMPARE(frame.document()->runCount(), 1);
        // Graphs live only in a run: the tab says how to get one.
        frame.listView()->showRow(1);
        frame.middleTabs()->setCurrentWidget(frame.graphView());
        QVERIFY(frame.graphView()->showsMessage());
        QVERIFY(frame.graphView()->message().contains("decompile (F5)"));

        // The program rebuilt: its old results stay on disk, unshown.
        PeLayout rebuilt;
        rebuilt.linkerMajor = 7;
        writeFile(exe, buildPe(rebuilt).bytes);
        frame.openDocument(path);
        QCOMPARE(listRows(frame.listView()), QStringList{});
        QVERIFY(readText(dir / "p.a") == listing);
    }

    void outputFolderWhenResultsCannotBeWritten() {
        // A folder that cannot be written: the shell offers another, runs
        // again there, and remembers it.
        ScratchDir dir, out;
        writeExe(dir / "p.exe");
        std::atomic<int> runs{0};
        auto runner = [&runs](const char* path, std::string* why) {
            ++runs;
            compilerId = 6;
            std::string stem = outputStem(path, gSettings.outputDir);
            if (gSettings.outputDir.empty()) {
                *why = "cannot write " + stem + "a";
                return RunStatus::WriteFailed;
            }
            writeText(stem + "a", "\t\tBeginProc start \n000 401000 C3                  RET\n\n\t\tEndProc start \n\n");
            writeText(stem + "c", "");
            return RunStatus::Ok;
        };
        const QString exe = QString::fromStdString((dir / "p.exe").string());
        const QString folder = QString::fromStdString(out.path().string());
        const QString cannot = "Cannot decompile p.exe: cannot write " + QString::fromStdString((dir / "p.a").string()) + ".";
        {
            // Declined: nothing more happens.
            RecordingFrame frame;
            frame.document()->setRunner(runner);
            frame.openDocument(exe);
            frame.command(ID_DECOMPILE)->trigger();
            QTRY_COMPARE(frame.asked, QStringList{cannot});
            QVERIFY(!frame.document()->isRunning());
            QCOMPARE(runs.load(), 1);
            QCOMPARE(frame.texts(), QStringList{});
        }
        {
            RecordingFrame frame;
            frame.document()->setRunner(runner);
            frame.folderAnswer = folder;
            frame.openDocument(exe);
            frame.command(ID_DECOMPILE)->trigger();
            WAIT_FOR_RUN(frame);
            QCOMPARE(frame.asked, QStringList{cannot});
            QCOMPARE(runs.load(), 3);
            QVERIFY(fs::exists(out / "p.a"));
            QCOMPARE(listRows(frame.listView()), QStringList({"AllFunc", "start"}));
        }
        RecordingFrame later;
        QCOMPARE(later.document()->outputDir(), folder);
        QVERIFY(later.command(ID_OUTPUT_BESIDE)->isEnabled());
        later.command(ID_OUTPUT_BESIDE)->trigger();
        QCOMPARE(later.document()->outputDir(), QString());
        QVERIFY(!QSettings().contains("Output Folder"));
    }

    void cancelAndLiveLog() {
        // A run that goes on until it is stopped: the Log shows its lines
        // while it goes, Cancel stops it without a box and with the earlier
        // results left as they are, and closing the window cancels too.
        ScratchDir dir;
        writeExe(dir / "slow.exe");
        writeText(dir / "slow.a", "earlier listing");
        writeText(dir / "slow.c", "earlier result");
        RecordingFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        std::atomic<int> runs{0};
        frame.document()->setRunner([&](const char*, std::string* why) {
            ++runs;
            progressText("Corvalt: step one of a long run\n");
            for (;;) {
                try {
                    stopIfCancelled();
                } catch (const RunStop& stop) {
                    *why = stop.reason;
                    return stop.status;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        frame.openDocument(QString::fromStdString((dir / "slow.exe").string()));
        QAction* cancel = frame.command(ID_CANCEL_RUN);
        QVERIFY(!cancel->isEnabled());
        frame.command(ID_DECOMPILE)->trigger();
        QVERIFY(cancel->isEnabled());
        QTRY_VERIFY(frame.logView()->toPlainText().contains("step one of a long run"));
        QVERIFY(frame.document()->isRunning());
        QTest::keyClick(&frame, Qt::Key_F5, Qt::ShiftModifier);
        QTRY_VERIFY(!frame.document()->isRunning());
        QCOMPARE(frame.texts(), QStringList{});
        QVERIFY2(frame.statusBar()->currentMessage().contains("cancelled"), qPrintable(frame.statusBar()->currentMessage()));
        QVERIFY(frame.logView()->toPlainText().contains("cancelled"));
        QVERIFY(!cancel->isEnabled());
        QCOMPARE(readText(dir / "slow.a"), std::string("earlier listing"));
        QCOMPARE(readText(dir / "slow.c"), std::string("earlier result"));

        // Decompile again after a cancel: the request does not linger.
        frame.command(ID_DECOMPILE)->trigger();
        QTRY_VERIFY(frame.logView()->toPlainText().count("step one") == 2);
        QVERIFY(frame.document()->isRunning());
        frame.close();
        QTRY_VERIFY(!frame.isVisible());
        QVERIFY(!frame.document()->isRunning());
        QCOMPARE(runs.load(), 2);
    }

    void closingWhileTheRunWaitsForABox() {
        // The run asks for a message box while the window goes away: the
        // window must not wait for the run forever, nor show the box.
        ScratchDir dir;
        writeExe(dir / "w.exe");
        auto* frame = new RecordingFrame;
        std::atomic<bool> asked{false};
        frame->document()->setRunner([&](const char*, std::string*) {
            asked = true;
            showMessageBox("from the run", "caption");
            return RunStatus::Ok;
        });
        frame->openDocument(QString::fromStdString((dir / "w.exe").string()));
        frame->command(ID_DECOMPILE)->trigger();
        // No events are processed from here on, so the box is never shown.
        while (!asked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        delete frame;  // returns once the run has ended
    }

    void recentFileList() {
        ScratchDir dir;
        RecordingFrame frame;
        QStringList opened;
        for (const char* name : {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe", "b.exe"}) {
            writeExe(dir / name);
            QString path = QString::fromStdString((dir / name).string());
            frame.openDocument(path);
            opened.removeAll(path);
            opened.prepend(path);
        }
        QCOMPARE(frame.recentFiles(), opened.mid(0, 4));
        QMenu* file = frame.menuBar()->actions().at(0)->menu();
        QAction* entry = nullptr;
        for (QAction* a : file->actions())
            if (a->text() == "&3 d.exe") entry = a;
        QVERIFY(entry && entry->isVisible());
        entry->trigger();
        QCOMPARE(frame.document()->path(), QString::fromStdString((dir / "d.exe").string()));
        QCOMPARE(frame.recentFiles().at(0), frame.document()->path());
    }

    void referencesPanel() {
        // The References pane on a C++ sample: each entry leads to the
        // instruction that uses it, a callee to its procedure, a Find
        // Everywhere hit to its line; results read from disk have none.
        fs::path sample = fs::path(CRV_BINARY_DIR) / "samples" / "classy.exe";
        if (!fs::exists(sample)) QSKIP("sample programs not built");
        ScratchDir dir;
        const fs::path exe = dir / "classy.exe";
        fs::copy_file(sample, exe);
        RecordingFrame frame;
        frame.resize(1400, 900);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.openDocument(QString::fromStdString(exe.string()));
        frame.command(ID_DECOMPILE)->trigger();
        WAIT_FOR_RUN(frame);
        RefsPanel* panel = frame.refsPanel();
        QVERIFY(panel->hasRefs());
        const ProgramRefs& refs = *frame.document()->programRefs();
        CVexalView* listing = frame.listingView();
        // The instruction an entry names is the listing's current line.
        auto activate = [&](QTreeWidgetItem* item) {
            QTreeWidget* tree = item->treeWidget();
            tree->setCurrentItem(item);
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_Return);
        };
        auto leadsToSite = [&](RefsPanel::Tab tab, int top, const RefSite& site) {
            QTreeWidgetItem* parent = panel->tree(tab)->topLevelItem(top);
            QVERIFY(parent && parent->childCount() > 0);
            activate(parent->child(0));
            QCOMPARE(frame.listView()->functionModel()->index(frame.listView()->selectionMark(), 0).data().toString(),
                     QString::fromStdString(site.proc));
            QCOMPARE(listing->addressOfLine(listing->currentLine()), site.address);
        };

        // Strings, imports and globals: one top entry each, in the refs' order.
        struct Table {
            RefsPanel::Tab tab;
            size_t count;
        } tables[] = {{RefsPanel::StringsTab, refs.strings.size()},
                      {RefsPanel::ImportsTab, refs.imports.size()},
                      {RefsPanel::GlobalsTab, refs.globals.size()},
                      {RefsPanel::SectionsTab, refs.sections.size()}};
        for (const Table& t : tables) QCOMPARE(static_cast<size_t>(panel->tree(t.tab)->topLevelItemCount()), t.count);
        auto firstUsed = [](const auto& list, auto sites) -> int {
            for (size_t k = 0; k < list.size(); ++k)
                if (!(list[k].*sites).empty()) return static_cast<int>(k);
            return -1;
        };
        int str = firstUsed(refs.strings, &StringRefs::users);
        int imp = firstUsed(refs.imports, &ImportRefs::callers);
        QVERIFY(str >= 0 && imp >= 0);
        leadsToSite(RefsPanel::StringsTab, str, refs.strings[static_cast<size_t>(str)].users[0]);
        leadsToSite(RefsPanel::ImportsTab, imp, refs.imports[static_cast<size_t>(imp)].callers[0]);
        if (int g = firstUsed(refs.globals, &GlobalRefs::uses); g >= 0) {
            leadsToSite(RefsPanel::GlobalsTab, g, refs.globals[static_cast<size_t>(g)].uses[0]);
            // Following a global's name in the C leads to its entry.
            QVERIFY(frame.followWord(frame.cView(), QString::fromStdString(refs.globals[static_cast<size_t>(g)].name)));
            QCOMPARE(panel->currentIndex(), int(RefsPanel::GlobalsTab));
            QCOMPARE(panel->tree(RefsPanel::GlobalsTab)->currentItem()->text(0),
                     QString::fromStdString(refs.globals[static_cast<size_t>(g)].name));
        }
        // A filter narrows a list by name or address.
        panel->filterBox(RefsPanel::ImportsTab)->setText(QString::fromStdString(refs.imports[0].name));
        int shown = 0;
        for (int k = 0; k < panel->tree(RefsPanel::ImportsTab)->topLevelItemCount(); ++k)
            shown += !panel->tree(RefsPanel::ImportsTab)->topLevelItem(k)->isHidden();
        QVERIFY(shown >= 1 && shown < static_cast<int>(refs.imports.size()));
        panel->filterBox(RefsPanel::ImportsTab)->clear();

        // Calls: the procedure shown, its callers first, then its callees;
        // a callee leads to its procedure.
        const ProcRefs* caller = nullptr;
        for (const ProcRefs& p : refs.procs)
            for (const std::string& callee : p.callees)
                if (!caller && frame.listView()->functionModel()->rowOfName(QString::fromStdString(callee)) > 0) caller = &p;
        QVERIFY(caller);
        frame.listView()->showRow(frame.listView()->functionModel()->rowOfName(QString::fromStdString(caller->name)));
        frame.command(ID_SHOW_CALLS)->trigger();
        QVERIFY(frame.refsDock()->isVisible());
        QCOMPARE(panel->currentIndex(), int(RefsPanel::CallsTab));
        QTreeWidget* calls = panel->tree(RefsPanel::CallsTab);
        QCOMPARE(calls->topLevelItemCount(), 2);
        QCOMPARE(static_cast<size_t>(calls->topLevelItem(0)->childCount()), caller->callers.size());
        QCOMPARE(static_cast<size_t>(calls->topLevelItem(1)->childCount()), caller->callees.size());
        QTreeWidgetItem* callee = nullptr;
        for (int k = 0; k < calls->topLevelItem(1)->childCount() && !callee; ++k)
            if (frame.listView()->functionModel()->rowOfName(calls->topLevelItem(1)->child(k)->text(0)) > 0)
                callee = calls->topLevelItem(1)->child(k);
        QVERIFY(callee);
        const QString calleeName = callee->text(0);
        activate(callee);
        QCOMPARE(frame.listView()->selectionMark(), frame.listView()->functionModel()->rowOfName(calleeName));
        // Now showing the callee: its callers include the first procedure.
        QVERIFY(!calls->findItems(QString::fromStdString(caller->name), Qt::MatchExactly | Qt::MatchRecursive, 0).isEmpty());

        // Find Everywhere: every procedure's listing and C; a hit leads to its line.
        frame.command(ID_FIND_EVERYWHERE)->trigger();
        QVERIFY(panel->findBox()->hasFocus());
        QTest::keyClicks(panel->findBox(), "push");
        QTest::keyClick(panel->findBox(), Qt::Key_Return);
        QTreeWidget* hits = panel->tree(RefsPanel::FindTab);
        QVERIFY(hits->topLevelItemCount() > 1);
        QTreeWidgetItem* last = hits->topLevelItem(hits->topLevelItemCount() - 1);
        activate(last);
        const QString shownLine = last->text(1) == "C" ? frame.cView()->textCursor().block().text()
                                                       : listing->textCursor().block().text();
        QVERIFY2(shownLine.contains("push", Qt::CaseInsensitive), qPrintable(shownLine));
        QCOMPARE(frame.listView()->functionModel()->index(frame.listView()->selectionMark(), 0).data().toString(),
                 last->text(0));

        if (QByteArray shot = qgetenv("VEXAL_SCREENSHOT_REFS"); !shot.isEmpty()) {
            frame.listView()->showRow(frame.listView()->functionModel()->rowOfName(QString::fromStdString(caller->name)));
            panel->setCurrentIndex(RefsPanel::StringsTab);
            panel->tree(RefsPanel::StringsTab)->topLevelItem(str)->setExpanded(true);
            frame.resizeDocks({frame.refsDock()}, {260}, Qt::Vertical);
            QVERIFY(frame.grab().save(QString::fromLocal8Bit(shot)));
        }

        // Opened again, the results come from disk: no references until a run.
        frame.openDocument(QString::fromStdString(exe.string()));
        QVERIFY(!panel->hasRefs());
        QCOMPARE(panel->tree(RefsPanel::StringsTab)->topLevelItemCount(), 0);
        frame.listView()->showRow(1);
        QVERIFY(panel->findChild<QLabel*>("callsTitle")->text().contains("decompile (F5)"));
        // Find Everywhere needs no run: it reads the texts.
        panel->findBox()->setText("push");
        QTest::keyClick(panel->findBox(), Qt::Key_Return);
        QVERIFY(hits->topLevelItemCount() > 1);
    }

    void panesByKeyboard() {
        RecordingFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.activateWindow();
        frame.listView()->setFocus();
        QTRY_VERIFY(frame.listView()->hasFocus());
        frame.command(ID_NEXT_PANE)->trigger();
        QVERIFY(frame.listingView()->hasFocus());
        frame.command(ID_PREV_PANE)->trigger();
        frame.command(ID_PREV_PANE)->trigger();
        QVERIFY(frame.cView()->hasFocus());
        // Tab leaves the list, with rows in it too, rather than walking its cells.
        frame.document()->rowsChanged({"AllFunc", "start"}, {"", "401000"}, {"", "0"});
        frame.listView()->setFocus();
        QTRY_VERIFY(frame.listView()->hasFocus());
        QTest::keyClick(frame.listView(), Qt::Key_Tab);
        QVERIFY(!frame.listView()->hasFocus());
    }

    void windowSettingsRemembered() {
        QSettings().clear();
        QByteArray outer;
        {
            RecordingFrame frame;
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            frame.resize(900, 640);
            frame.outerSplitter()->setSizes({300, 560});
            outer = frame.outerSplitter()->saveState();
            frame.close();
        }
        RecordingFrame again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.size(), QSize(900, 640));
        QCOMPARE(again.outerSplitter()->saveState(), outer);
        QSettings().clear();
    }

    void listColumnsFitTheirContents() {
        RecordingFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        const QString longName = "a_rather_long_procedure_name_of_a_class_method";
        frame.document()->rowsChanged({"AllFunc", longName}, {"", "00401000"}, {"", "12"});
        QHeaderView* header = frame.listView()->horizontalHeader();
        const QFontMetrics m(frame.listView()->font());
        QVERIFY(header->sectionSize(0) >= m.horizontalAdvance(longName));
        for (int c = 0; c < 3; ++c) QVERIFY(header->sectionSize(c) >= header->sectionSizeHint(c));
        // The list widens to show them, so no column is cut off at the pane's
        // edge, up to two fifths of the window.
        const QList<int> sizes = frame.outerSplitter()->sizes();
        QVERIFY(sizes.at(0) >= std::min(header->length(), (sizes.at(0) + sizes.at(1)) * 2 / 5));
        QVERIFY(sizes.at(0) > 200);
    }
};

QTEST_MAIN(VexalGuiTest)
#include "vexal_gui_test.moc"
