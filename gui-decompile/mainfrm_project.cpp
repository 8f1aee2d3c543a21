// The frame's project commands: Rename (N), Retype (Y) and Comment (; and
// /) on what the cursor is at, Undo and Redo, and the project exchanged as
// a C header (File > Export Header, Import Header). Each edit is saved at once by
// the project editor; the frame then decompiles again and comes back to
// the procedure and lines it showed.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QUndoStack>

#include "mainfrm.h"
#include "mylistview.h"
#include "project/name_targets.h"
#include "project_editor.h"
#include "vexaldoc.h"
#include "vexalview.h"
#include "vexalview2.h"

namespace {

// Writes an address as at least six uppercase hexadecimal digits without a prefix: 0x1F0 becomes
// "0001F0". The width only pads, so an address of seven or eight digits is still written whole.
QString hex(uint32_t a) { return QString("%1").arg(a, 6, 16, QChar('0')).toUpper(); }

}  // namespace

// The one prompt behind Rename, Retype and Comment. Callers must look at ok and not at the text to
// notice Cancel, because an accepted empty text has a meaning of its own: it takes the user's
// name, type or comment away.
QString CMainFrame::askText(const QString& title, const QString& label, const QString& initial, bool* ok) {
    return QInputDialog::getText(this, title, label, QLineEdit::Normal, initial, ok);
}

// The editor is made first, since the Undo and Redo actions come from its stack. The menus must
// already be in the menu bar, because the loop below finds them by title and adds nothing where a
// title differs.
void CMainFrame::createProjectCommands() {
    project_ = new ProjectEditor(this);
    QAction* rename = addCommand(ID_RENAME, "&Rename...", QKeySequence(Qt::Key_N));
    rename->setStatusTip("Rename the procedure, parameter, local or global at the cursor");
    connect(rename, &QAction::triggered, this, &CMainFrame::renameAtCursor);
    QAction* retype = addCommand(ID_RETYPE, "Re&type...", QKeySequence(Qt::Key_Y));
    retype->setStatusTip("Give the parameter, return or global at the cursor a C type");
    connect(retype, &QAction::triggered, this, &CMainFrame::retypeAtCursor);
    QAction* comment = addCommand(ID_COMMENT, "&Comment...", QKeySequence(Qt::Key_Semicolon));
    // ';' in the listing and '/' in the C, as each language writes its comments.
    comment->setShortcuts({QKeySequence(Qt::Key_Semicolon), QKeySequence(Qt::Key_Slash)});
    comment->setStatusTip("Comment the instruction or C line at the cursor, or the procedure");
    connect(comment, &QAction::triggered, this, &CMainFrame::commentAtCursor);
    // The undo stack makes these two actions itself and keeps their text and enabled state in step
    // with what can be undone. They therefore do not pass through addCommand, and their id,
    // shortcut and place in commands_ are set by hand.
    QAction* undo = project_->undoStack()->createUndoAction(this, "&Undo");
    undo->setData(ID_UNDO);
    undo->setShortcut(QKeySequence::Undo);
    commands_ << undo;
    QAction* redo = project_->undoStack()->createRedoAction(this, "&Redo");
    redo->setData(ID_REDO);
    redo->setShortcut(QKeySequence::Redo);
    commands_ << redo;
    QAction* exportHeader = addCommand(ID_EXPORT_HEADER, "E&xport Header...");
    exportHeader->setStatusTip("Write the names and types of the procedures, globals and structures as a C header");
    connect(exportHeader, &QAction::triggered, this, &CMainFrame::exportHeader);
    QAction* importHeader = addCommand(ID_IMPORT_HEADER, "&Import Header...");
    importHeader->setStatusTip("Take the names and types of a C header's prototypes, globals and structures into the project");
    connect(importHeader, &QAction::triggered, this, &CMainFrame::importHeader);
    // Actions added to the frame itself have their shortcuts active in its window, whatever menu
    // also shows them.
    addActions({rename, retype, comment, undo, redo});
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        if (menu->title() == "&File") {
            // After the output folder's commands: the project's files.
            QList<QAction*> items = menu->actions();
            // The new items go before the action that follows ID_OUTPUT_BESIDE. If that command is
            // the last one, say index 4 of 5, value(5) is out of range and gives nullptr; a menu
            // without the command gives nullptr too. Inserting before nullptr appends, so both
            // cases put the items at the end.
            QAction* before = items.contains(command(ID_OUTPUT_BESIDE)) ? items.value(items.indexOf(command(ID_OUTPUT_BESIDE)) + 1) : nullptr;
            menu->insertSeparator(before);
            menu->insertActions(before, {exportHeader, importHeader});
        }
        if (menu->title() == "&Edit") {
            menu->addSeparator();
            menu->addActions({rename, retype, comment});
            menu->addSeparator();
            menu->addActions({undo, redo});
        }
    }

    // The editor sends changed after an edit, an undo and a redo alike, so this one connection
    // brings the shown texts up to date for all three.
    connect(project_, &ProjectEditor::changed, this, &CMainFrame::decompileKeepingPlace);
    // The old project is closed for whatever document opens. After one that is not an executable
    // no project is open, and the editor refuses edits until the next executable.
    connect(doc_, &CVexalDoc::documentOpened, this, [this](const QString& path, bool executable) {
        project_->close();
        if (!executable) return;
        // A project that cannot be used is shown, and left as it is: no edit
        // is made, and the run refuses it too.
        if (!project_->open(path)) messageBox(tr("Cannot use the project: %1.").arg(project_->refusal()), "Error!", 80);
    });
}

// Gives an empty string when the dialog is cancelled; both callers take that as a quiet end of the
// command.
QString CMainFrame::askHeaderFile(bool save, const QString& start) {
    const QString filter = tr("C headers (*.h);;All files (*)");
    return save ? QFileDialog::getSaveFileName(this, tr("Export Header"), start, filter)
                : QFileDialog::getOpenFileName(this, tr("Import Header"), start, filter);
}

void CMainFrame::exportHeader() {
    if (doc_->isRunning()) return statusBar()->showMessage(tr("Wait for the run to end to export"));
    // The header declares what the last run found: there must be one.
    if (doc_->declarations().empty()) return messageBox(tr("Decompile the executable first (F5): the header declares what the run finds."), "Error!", 80);
    // The proposed file lies beside the executable. completeBaseName cuts only the last suffix, so
    // app.v2.exe proposes app.v2.h.
    QFileInfo exe(doc_->path());
    QString path = askHeaderFile(true, exe.absoluteDir().filePath(exe.completeBaseName() + ".h"));
    if (path.isEmpty()) return;
    QString why;
    if (!project_->exportHeader(path, doc_->declarations(), &why)) return messageBox(tr("Cannot export: %1.").arg(why), "Error!", 80);
    statusBar()->showMessage(tr("Exported %1").arg(path));
}

// A header that changes the project makes the editor send changed before importHeader returns, so
// the new run has been asked for by the time the notes are logged. Unlike the export, the import
// does not insist on declarations from an earlier run.
void CMainFrame::importHeader() {
    if (doc_->isRunning()) return statusBar()->showMessage(tr("Wait for the run to end to import"));
    QString path = askHeaderFile(false, QFileInfo(doc_->path()).absolutePath());
    if (path.isEmpty()) return;
    QStringList notes;
    QString why;
    if (!project_->importHeader(path, doc_->declarations(), &notes, &why))
        return messageBox(tr("Cannot import the header: %1.").arg(why), "Error!", 80);
    // What was passed over goes to the log, where the run's warnings go too.
    for (const QString& note : notes) appendLog(note + "\n");
    statusBar()->showMessage(notes.isEmpty() ? tr("Imported %1").arg(path)
                                             : tr("Imported %1 (%2 declarations passed over: see the log)").arg(path).arg(notes.size()));
}

// Reads the start address from the list's second column as hexadecimal. The result is 0 for the
// AllFunc row, a negative row and a cell that is empty or no number; the commands here take 0 as
// "no procedure".
uint32_t CMainFrame::rowStart(int row) const {
    if (row <= 0) return 0;
    bool ok = false;
    uint32_t a = list_->functionModel()->index(row, 1).data().toString().toUInt(&ok, 16);
    return ok ? a : 0;
}

// Notes the place before the run starts, while the views still hold the old texts. The procedure
// is kept by start address and not by row or name, since a rename changes the name and a row
// number need not mean the same procedure after the run.
void CMainFrame::decompileKeepingPlace() {
    if (doc_->isRunning()) return;
    kept_ = {true, rowStart(currentRow_), listing_->currentLine(), cview_->currentLine()};
    doc_->onDecompile();
}

void CMainFrame::restoreKeptPlace() {
    if (!kept_.pending) return;
    kept_.pending = false;
    if (!kept_.start) return;
    for (int row = 1; row < list_->functionModel()->rowCount(); ++row)
        if (rowStart(row) == kept_.start) {
            // The flag is up only while showRow changes the current row, which marks that change
            // as the frame's own and not the user's. The lines are set afterwards, because they
            // count within the texts that showRow brings up.
            restoring_ = true;
            list_->showRow(row);
            restoring_ = false;
            listing_->goToLine(kept_.listingLine);
            cview_->goToLine(kept_.cLine);
            return;
        }
}

// Finds what to rename in a fixed order: a procedure of the list, then a parameter, a local and a
// global. Cancelling or leaving the name as it was returns before the editor is called, so neither
// makes an undo step or starts a run.
void CMainFrame::renameAtCursor() {
    if (doc_->isRunning()) return statusBar()->showMessage(tr("Wait for the run to end to rename"));
    QString why;
    bool done = false, ok = false;
    // Points into the project's own map and stays null for a procedure without edits. It must be
    // used before the rename, because a stored edit replaces the project it points into.
    const ProcEdit* edit = nullptr;
    if (auto it = project_->project().procedures.find(rowStart(currentRow_)); it != project_->project().procedures.end())
        edit = &it->second;
    auto ask = [&](const QString& what, const QString& current) {
        return askText(tr("Rename"), tr("New name of %1 (empty: crv's name):").arg(what), current, &ok);
    };
    QWidget* focus = QApplication::focusWidget();
    // With the focus in the list or a child widget of it, the command acts on the current row;
    // otherwise it acts on the word in the text view last used. On the AllFunc row the word stays
    // empty, which ends in "Nothing to rename at the cursor".
    bool inList = focus && (focus == list_ || list_->isAncestorOf(focus));
    QString word = inList ? QString() : (lastText_ ? lastText_->wordAtCursor() : QString());
    int row = inList ? currentRow_ : list_->functionModel()->rowOfName(word);
    if (row > 0 && rowStart(row)) {
        QString current = list_->functionModel()->index(row, 0).data().toString();
        QString name = ask(tr("procedure %1").arg(current), current);
        if (!ok || name == current) return;
        done = project_->renameProcedure(rowStart(row), name, &why);
    } else if (word.isEmpty()) {
        return statusBar()->showMessage(tr("Nothing to rename at the cursor"));
    } else {
        std::string text = cview_->toPlainText().toStdString(), w = word.toStdString();
        // Parameters and locals are looked for only when the word comes from the C view. The same
        // word in the listing can still name a procedure or a global.
        std::vector<std::string> params = lastText_ == cview_ ? declaredParameters(text) : std::vector<std::string>{};
        std::vector<std::string> locals = lastText_ == cview_ ? declaredLocals(text) : std::vector<std::string>{};
        auto param = std::find(params.begin(), params.end(), w);
        std::optional<uint32_t> global = globalAddress(w, project_->project(), doc_->state().cBuffer);
        // Parameters and locals are tried before globals, so a local name hides a global of the
        // same name as it does in C. The editor knows a parameter by its position from 0: with
        // parameters a and b, the cursor on b passes 1.
        if (param != params.end()) {
            QString name = ask(tr("parameter %1").arg(word), word);
            if (!ok || name == word) return;
            done = project_->renameParameter(rowStart(currentRow_), static_cast<int>(param - params.begin()), name, &why);
        } else if (std::find(locals.begin(), locals.end(), w) != locals.end()) {
            QString name = ask(tr("local %1").arg(word), word);
            if (!ok || name == word) return;
            // The project files a local under crv's name for it, while the C text may show the
            // user's. The key must therefore be looked up first, so that a second rename changes
            // the same entry. An empty answer passes the key itself as the name, which renameLocal
            // takes as a return to crv's name.
            QString was = QString::fromStdString(localKey(edit, w));
            done = project_->renameLocal(rowStart(currentRow_), was, name.isEmpty() ? was : name, &why);
        } else if (global) {
            QString name = ask(tr("global %1 at %2").arg(word, hex(*global)), word);
            if (!ok || name == word) return;
            done = project_->renameGlobal(*global, name, &why);
        } else {
            return statusBar()->showMessage(tr("\"%1\" is no procedure, parameter, local or global").arg(word));
        }
    }
    // Reached only after the editor was called, since the other ways out return earlier; why then
    // holds the editor's reason.
    if (!done) messageBox(tr("Cannot rename: %1.").arg(why), "Error!", 80);
}

// Retypes a procedure's return, a parameter or a global, in that order; a local ends in the status
// message. The prompt starts with the type stored in the project and is empty when the user has
// given none.
void CMainFrame::retypeAtCursor() {
    if (doc_->isRunning()) return statusBar()->showMessage(tr("Wait for the run to end to retype"));
    QString why;
    bool done = false, ok = false;
    uint32_t start = rowStart(currentRow_);
    auto procIt = project_->project().procedures.find(start);
    const ProcEdit* edit = procIt == project_->project().procedures.end() ? nullptr : &procIt->second;
    auto ask = [&](const QString& what, const std::string& current) {
        return askText(tr("Retype"), tr("C type of %1 (empty: the type crv finds):").arg(what), QString::fromStdString(current), &ok);
    };
    QWidget* focus = QApplication::focusWidget();
    bool inList = focus && (focus == list_ || list_->isAncestorOf(focus));
    std::string text = cview_->toPlainText().toStdString();
    // From the list, the word is the name declared in the C text, so the first branch below takes
    // it and the command retypes the return.
    std::string w = inList ? declaredName(text) : lastText_ ? lastText_->wordAtCursor().toStdString() : std::string();
    std::vector<std::string> params = declaredParameters(text);
    auto param = std::find(params.begin(), params.end(), w);
    std::optional<uint32_t> global = globalAddress(w, project_->project(), doc_->state().cBuffer);
    QString word = QString::fromStdString(w);
    // The word must not be empty: if the text declares no procedure, declaredName could be empty
    // as well, and the two would match.
    if (start && !w.empty() && w == declaredName(text)) {
        QString type = ask(tr("what %1 returns").arg(word), edit ? edit->returnType : "");
        if (!ok) return;
        done = project_->retypeReturn(start, type, &why);
    } else if (start && lastText_ == cview_ && param != params.end()) {
        int index = static_cast<int>(param - params.begin());
        std::string current;
        if (edit)
            if (auto v = edit->parameters.find(index); v != edit->parameters.end()) current = v->second.type;
        QString type = ask(tr("parameter %1").arg(word), current);
        if (!ok) return;
        done = project_->retypeParameter(start, index, type, &why);
    } else if (global) {
        auto g = project_->project().globals.find(*global);
        QString type = ask(tr("global %1 at %2").arg(word, hex(*global)), g == project_->project().globals.end() ? "" : g->second.type);
        if (!ok) return;
        done = project_->retypeGlobal(*global, type, &why);
    } else {
        return statusBar()->showMessage(tr("Put the cursor on a parameter, a procedure's name in its declaration or a global to retype it"));
    }
    if (!done) messageBox(tr("Cannot retype: %1.").arg(why), "Error!", 80);
}

// Takes an instruction's address where the cursor gives one and falls back to the procedure's
// start. The prompt holds the present comment, so accepting it changed replaces that comment and
// accepting it empty removes it.
void CMainFrame::commentAtCursor() {
    if (doc_->isRunning()) return statusBar()->showMessage(tr("Wait for the run to end to comment"));
    uint32_t start = rowStart(currentRow_);
    // The instruction of the listing's line, or the first behind the C line;
    // elsewhere (the list, a declaration) the procedure.
    uint32_t address = 0;
    QWidget* focus = QApplication::focusWidget();
    bool inList = focus && (focus == list_ || list_->isAncestorOf(focus));
    if (!inList && lastText_ == listing_) {
        address = listing_->addressOfLine(listing_->currentLine());
    } else if (!inList && lastText_ == cview_) {
        // The map can be absent, shorter than the text or without addresses for this line. Each
        // case leaves address at 0, and the comment then goes to the procedure.
        const auto* map = doc_->cLineAddresses(currentRow_);
        int line = cview_->currentLine();
        if (map && line >= 0 && static_cast<size_t>(line) < map->size() && !(*map)[static_cast<size_t>(line)].empty())
            address = (*map)[static_cast<size_t>(line)].front();
    }
    // An address is enough by itself, so an instruction can be commented while AllFunc is shown
    // and start is 0.
    if (!address && !start) return statusBar()->showMessage(tr("Choose a procedure or an instruction to comment"));
    QString why;
    bool ok = false, done;
    if (address) {
        auto c = project_->project().comments.find(address);
        QString text = askText(tr("Comment"), tr("Comment at %1 (empty: none):").arg(hex(address)),
                               c == project_->project().comments.end() ? QString() : QString::fromStdString(c->second), &ok);
        if (!ok) return;
        done = project_->setComment(address, text, &why);
    } else {
        auto p = project_->project().procedures.find(start);
        QString text = askText(tr("Comment"), tr("Comment on the procedure at %1 (empty: none):").arg(hex(start)),
                               p == project_->project().procedures.end() ? QString() : QString::fromStdString(p->second.comment),
                               &ok);
        if (!ok) return;
        done = project_->setProcedureComment(start, text, &why);
    }
    if (!done) messageBox(tr("Cannot comment: %1.").arg(why), "Error!", 80);
}
