// The shell's project commands end to end: Rename, Retype and Comment on a
// corpus file, saved at once, decompiled again at the same place, undone
// and redone, kept across closing and reopening and applied by crv too; a
// project that cannot be used is shown and left alone.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>

#include "mainfrm.h"
#include "mylistview.h"
#include "pipeline/settings.h"
#include "project/project_file.h"
#include "project_editor.h"
#include "support/test_support.h"
#include "vexaldoc.h"
#include "vexalview.h"
#include "vexalview2.h"

namespace {

const char* const CORPUS_FILE = "trash-1.2.0-Recycle.exe";
constexpr uint32_t COPY_PROC = 0x401260;      // two parameters
constexpr uint32_t COPY_ARG_LOAD = 0x401264;  // an instruction of it

// Answers the questions the commands ask from a list, and records every box.
class AnsweringFrame : public CMainFrame {
public:
    QStringList shown;
    QStringList answers;
    void messageBox(const QString& text, const QString&, int) override { shown << text; }
    QString askText(const QString&, const QString&, const QString&, bool* ok) override {
        *ok = !answers.isEmpty();
        return *ok ? answers.takeFirst() : QString();
    }
    QStringList files;  // answers to the header file dialogs
    QString askHeaderFile(bool, const QString&) override { return files.isEmpty() ? QString() : files.takeFirst(); }
};

bool waitForRun(CMainFrame& frame) {
    QTest::qWait(0);
    for (int i = 0; i < 3000 && frame.document()->isRunning(); ++i) QTest::qWait(100);
    QTest::qWait(0);
    return !frame.document()->isRunning() && frame.statusBar()->currentMessage().startsWith("Decompiled ");
}

int rowOfStart(CMainFrame& frame, uint32_t start) {
    auto* model = frame.listView()->functionModel();
    for (int row = 1; row < model->rowCount(); ++row)
        if (model->index(row, 1).data().toString().toUInt(nullptr, 16) == start) return row;
    return -1;
}

QString rowName(CMainFrame& frame, uint32_t start) {
    int row = rowOfStart(frame, start);
    return row < 0 ? QString() : frame.listView()->functionModel()->index(row, 0).data().toString();
}

// The cursor inside the first whole word of the pane's line that starts with lineStart.
bool putCursorOn(QPlainTextEdit* view, const QString& lineStart, const QString& word) {
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        if (!b.text().startsWith(lineStart)) continue;
        int at = b.text().indexOf(QRegularExpression("\\b" + QRegularExpression::escape(word) + "\\b"));
        if (at < 0) return false;
        QTextCursor c(view->document());
        c.setPosition(b.position() + at + 1);
        view->setTextCursor(c);
        view->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

// The declaration line of the C pane: the one after "// Proc:" with a parenthesis.
QString declaration(QPlainTextEdit* c) {
    for (QTextBlock b = c->document()->begin(); b.isValid(); b = b.next())
        if (!b.text().startsWith("//") && !b.text().startsWith("/*") && b.text().contains('(')) return b.text();
    return {};
}

// The corpus file the tests edit, copied into dir as prog.exe (writable);
// empty when the corpus is not there.
fs::path copyCorpusFile(const ScratchDir& dir) {
    fs::path corpus = corpusDir();
    if (corpus.empty() || !fs::exists(corpus / CORPUS_FILE)) return {};
    fs::path exe = dir / "prog.exe";
    fs::copy_file(corpus / CORPUS_FILE, exe);
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
    return exe;
}

}  // namespace

class VexalProjectTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QApplication::setOrganizationName("vexal-tests");
        QApplication::setApplicationName("vexal_project_test");
        QSettings().clear();
        gSettings.dataDir = CRV_BINARY_DIR;
    }

    void editsSurviveReopeningAndReachCrv() {
        ScratchDir dir;
        fs::path exe = copyCorpusFile(dir);
        if (exe.empty()) QSKIP("corpus not present");
        const QString path = QString::fromStdString(exe.string());
        {
            AnsweringFrame frame;
            frame.show();
            frame.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&frame));
            frame.openDocument(path);
            frame.command(ID_DECOMPILE)->trigger();
            QVERIFY(waitForRun(frame));
            int row = rowOfStart(frame, COPY_PROC);
            QVERIFY(row > 0);
            frame.listView()->showRow(row);
            frame.listView()->setFocus(Qt::OtherFocusReason);

            // N on the list's row: the procedure.
            frame.answers << "copy_text";
            frame.command(ID_RENAME)->trigger();
            QVERIFY(waitForRun(frame));
            QCOMPARE(frame.document()->runCount(), 2);
            QCOMPARE(rowName(frame, COPY_PROC), QString("copy_text"));
            // The view came back to the procedure it showed.
            QVERIFY2(declaration(frame.cView()).contains(" copy_text("), qPrintable(declaration(frame.cView())));

            // N and Y on the first parameter, in the C pane.
            const QString decl = declaration(frame.cView());
            const QString first = decl.section('(', 1).section(',', 0, 0).section(' ', -1);
            QVERIFY(putCursorOn(frame.cView(), decl, first));
            frame.answers << "text";
            QTest::keyClick(frame.cView(), Qt::Key_N);
            QVERIFY(frame.answers.isEmpty());
            QVERIFY(waitForRun(frame));
            QVERIFY(putCursorOn(frame.cView(), declaration(frame.cView()), "text"));
            frame.answers << "LPCSTR";
            frame.command(ID_RETYPE)->trigger();
            QVERIFY(waitForRun(frame));
            QVERIFY2(declaration(frame.cView()).contains("copy_text(LPCSTR text"), qPrintable(declaration(frame.cView())));

            // / on the declaration in the C: the procedure.
            QVERIFY(putCursorOn(frame.cView(), declaration(frame.cView()), "copy_text"));
            frame.answers << "Copies a string.";
            QTest::keyClick(frame.cView(), Qt::Key_Slash);
            QVERIFY(waitForRun(frame));
            QVERIFY2(frame.cView()->toPlainText().contains("/* Copies a string. */\n" + declaration(frame.cView())),
                     qPrintable(frame.cView()->toPlainText().left(300)));

            // ; on an instruction of the listing.
            int line = frame.listingView()->lineOfAddress(COPY_ARG_LOAD);
            QVERIFY(line >= 0);
            frame.listingView()->goToLine(line);
            frame.listingView()->setFocus(Qt::OtherFocusReason);
            frame.answers << "the text to copy";
            QTest::keyClick(frame.listingView(), Qt::Key_Semicolon);
            QVERIFY(frame.answers.isEmpty());
            QVERIFY(waitForRun(frame));
            QVERIFY(frame.listingView()->toPlainText().contains(";the text to copy"));
            QVERIFY(frame.cView()->toPlainText().contains("/* the text to copy */"));
            QCOMPARE(frame.shown, QStringList{});

            // Undo takes the comment back, redo gives it again; each runs again.
            QTest::keyClick(frame.listingView(), Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(waitForRun(frame));
            QVERIFY(!frame.listingView()->toPlainText().contains(";the text to copy"));
            frame.command(ID_REDO)->trigger();
            QVERIFY(waitForRun(frame));
            QVERIFY(frame.listingView()->toPlainText().contains(";the text to copy"));
            QCOMPARE(frame.document()->runCount(), 8);
        }
        // The file beside the executable holds all of it.
        std::string saved = readText(dir / "prog.crv");
        for (const char* part : {"\"name\": \"copy_text\"", "\"name\": \"text\", \"type\": \"LPCSTR\"", "the text to copy"})
            QVERIFY2(saved.find(part) != std::string::npos, saved.c_str());

        // Reopened, the results on disk show the names; decompiled again too.
        {
            AnsweringFrame frame;
            frame.show();
            frame.openDocument(path);
            QCOMPARE(frame.shown, QStringList{});
            QVERIFY(frame.document()->state().earlierResults);
            QCOMPARE(rowName(frame, COPY_PROC), QString("copy_text"));
            frame.command(ID_DECOMPILE)->trigger();
            QVERIFY(waitForRun(frame));
            QCOMPARE(rowName(frame, COPY_PROC), QString("copy_text"));
            QCOMPARE(frame.projectEditor()->project().comments.at(COPY_ARG_LOAD), std::string("the text to copy"));
        }
        // Results made with another project are not shown for this one.
        {
            std::string why;
            Project changed;
            QVERIFY(parseProject(saved, changed, why));
            changed.procedures[COPY_PROC].name = "copy_string";
            QVERIFY(saveProject((dir / "prog.crv").string(), changed, why));
            AnsweringFrame frame;
            frame.openDocument(path);
            QVERIFY(!frame.document()->state().earlierResults);
            QCOMPARE(frame.listView()->functionModel()->rowCount(), 0);
            writeText(dir / "prog.crv", saved);
        }
        // crv on the same file writes them into X.c and X.a.
        CommandResult r = runCrv({"-q", "-d", CRV_BINARY_DIR, exe.string()});
        QCOMPARE(r.exitCode, 0);
        std::string c = readText(dir / "prog.c"), listing = readText(dir / "prog.a");
        QVERIFY(c.find("copy_text(LPCSTR text") != std::string::npos);
        QVERIFY(listing.find(";the text to copy") != std::string::npos);
    }

    void refusalsLeaveTheProjectAlone() {
        ScratchDir dir;
        fs::path exe = copyCorpusFile(dir);
        if (exe.empty()) QSKIP("corpus not present");
        const QString path = QString::fromStdString(exe.string());
        const std::string projectPath = (dir / "prog.crv").string();
        writeText(dir / "prog.crv", "not a project");
        AnsweringFrame frame;
        frame.show();
        frame.openDocument(path);
        QCOMPARE(frame.shown, QStringList{QString("Cannot use the project: project %1: line 1, column 1: not a JSON value.")
                                              .arg(QString::fromStdString(projectPath))});
        // No edit goes through, and the file stays as it was.
        frame.shown.clear();
        QString why;
        QVERIFY(!frame.projectEditor()->renameProcedure(COPY_PROC, "copy_text", &why));
        QVERIFY2(why.contains("prog.crv: line 1, column 1"), qPrintable(why));
        QCOMPARE(readText(dir / "prog.crv"), std::string("not a project"));

        // A usable project refuses bad names and types where they are typed.
        fs::remove(dir / "prog.crv");
        frame.openDocument(path);
        struct Case {
            bool (ProjectEditor::*edit)(uint32_t, const QString&, QString*);
            const char* text;
            const char* why;
        } cases[] = {
            {&ProjectEditor::renameProcedure, "2nd", "\"2nd\" is no C identifier"},
            {&ProjectEditor::renameProcedure, "proc_9", "has the form of the names crv gives itself"},
            {&ProjectEditor::retypeReturn, "FOO", "\"FOO\": crv.h declares no type FOO"},
            {&ProjectEditor::retypeGlobal, "int[2]", "only a type name and stars"},
            {&ProjectEditor::retypeGlobal, "HANDLE", "a global takes one of the C base types"},
        };
        for (const Case& k : cases) {
            QVERIFY(!(frame.projectEditor()->*k.edit)(COPY_PROC, k.text, &why));
            QVERIFY2(why.contains(k.why), qPrintable(why));
        }
        QVERIFY(!fs::exists(dir / "prog.crv"));
        // Two procedures of one name are refused too, before anything is written.
        QVERIFY(frame.projectEditor()->renameProcedure(COPY_PROC, "twin", &why));
        QVERIFY(!frame.projectEditor()->renameProcedure(COPY_PROC + 0x10, "twin", &why));
        QVERIFY2(why.contains("which another procedure has"), qPrintable(why));
        // A file changed by someone else meanwhile is not written over.
        const std::string byHand = readText(dir / "prog.crv") + "\n";
        writeText(dir / "prog.crv", byHand);
        QVERIFY(!frame.projectEditor()->renameProcedure(COPY_PROC, "other", &why));
        QVERIFY2(why.contains("was changed outside vexal"), qPrintable(why));
        QCOMPARE(readText(dir / "prog.crv"), byHand);
        QVERIFY(frame.document()->waitForRun(300000));
    }

    void headersImportUndoAndExport() {
        ScratchDir dir;
        fs::path exe = copyCorpusFile(dir);
        if (exe.empty()) QSKIP("corpus not present");
        writeText(dir / "mine.h", "/* 0x401260 */ char* copy_text(LPCSTR text, unsigned char flag);\n");
        writeText(dir / "bad.h", "int f(int a\n");
        AnsweringFrame frame;
        frame.show();
        frame.openDocument(QString::fromStdString(exe.string()));
        frame.command(ID_DECOMPILE)->trigger();
        QVERIFY(waitForRun(frame));
        QStringList fileMenu;
        for (QMenu* menu : frame.menuBar()->findChildren<QMenu*>())
            if (menu->title() == "&File")
                for (QAction* a : menu->actions()) fileMenu << a->text();
        QVERIFY2(fileMenu.contains("E&xport Header...") && fileMenu.contains("&Import Header..."), qPrintable(fileMenu.join(", ")));

        // Imported: saved, decompiled again; undone and redone as one edit.
        frame.files << QString::fromStdString((dir / "mine.h").string());
        frame.command(ID_IMPORT_HEADER)->trigger();
        QVERIFY(waitForRun(frame));
        QCOMPARE(frame.document()->runCount(), 2);
        QCOMPARE(rowName(frame, COPY_PROC), QString("copy_text"));
        QVERIFY(readText(dir / "prog.crv").find("\"returns\": \"char*\"") != std::string::npos);
        frame.command(ID_UNDO)->trigger();
        QVERIFY(waitForRun(frame));
        QVERIFY(rowName(frame, COPY_PROC) != "copy_text");
        frame.command(ID_REDO)->trigger();
        QVERIFY(waitForRun(frame));
        QCOMPARE(rowName(frame, COPY_PROC), QString("copy_text"));

        // A header that is no C: a box naming its line, no edit and no run.
        const std::string project = readText(dir / "prog.crv");
        frame.files << QString::fromStdString((dir / "bad.h").string());
        frame.command(ID_IMPORT_HEADER)->trigger();
        QVERIFY2(!frame.shown.isEmpty() && frame.shown.last().contains("bad.h:2: ',' or ')' is expected"), qPrintable(frame.shown.join("\n")));
        QCOMPARE(frame.document()->runCount(), 4);
        QCOMPARE(readText(dir / "prog.crv"), project);

        // Exported: the project's names over what the run found.
        frame.files << QString::fromStdString((dir / "out.h").string());
        frame.command(ID_EXPORT_HEADER)->trigger();
        QVERIFY(readText(dir / "out.h").find("/* 0x401260 */ char* copy_text(LPCSTR text, unsigned char flag);") != std::string::npos);
    }
};

QTEST_MAIN(VexalProjectTest)
#include "vexal_project_test.moc"
