/*
 * Holds the user's edits to one executable and keeps them in step with its project file. A change
 * is checked, made on a copy of the project, read back through the project parser and written to
 * disk before it replaces the project in memory; then an undo step is pushed and changed is sent.
 * Undo and redo write whole earlier or later projects through the same store(), so they meet the
 * same check against changes on disk. The project, the hash of its file and the undo stack
 * describe one executable together, and edits are refused until open() has succeeded.
 */
#include "project_editor.h"

#include <QFile>
#include <QUndoCommand>
#include <QUndoStack>

#include <QFileInfo>

#include "backend/result_stamp.h"
#include "pipeline/settings.h"
#include "project/c_header.h"
#include "project/user_structures.h"

// One edit as the project before and after it: undoing writes the one,
// redoing the other.
class ProjectSnapshot : public QUndoCommand {
public:
    ProjectSnapshot(ProjectEditor* editor, const QString& text, Project before, Project after)
        : QUndoCommand(text), editor_(editor), before_(std::move(before)), after_(std::move(after)) {}
    void undo() override { apply(before_); }
    // QUndoStack::push calls redo() at once, so the first call has to do nothing; only a redo
    // after an undo writes the later project.
    void redo() override {
        // The edit itself has written the file already.
        if (first_) {
            first_ = false;
            return;
        }
        apply(after_);
    }

private:
    void apply(const Project& p) {
        QString why;
        if (editor_->store(p, &why)) emit editor_->changed();
    }
    ProjectEditor* editor_;
    Project before_, after_;
    bool first_ = true;
};

ProjectEditor::ProjectEditor(QObject* parent) : QObject(parent), undo_(new QUndoStack(this)) {}

// Starts from a closed editor and sets open_ last, so a return on the way leaves edits refused,
// with refusal_ giving the reason. When no project file exists yet, an empty project with the
// executable's identity is used, and the file is first written by the first edit.
bool ProjectEditor::open(const QString& executablePath) {
    close();
    std::string exe = executablePath.toStdString();
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly)) {
        refusal_ = tr("cannot read %1").arg(executablePath);
        return false;
    }
    QByteArray bytes = file.readAll();
    ExecutableIdentity id = identityOf(exe, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    path_ = projectPathFor(exe);
    std::string problem;
    switch (loadProject(path_, id, project_, problem)) {
        case ProjectLoad::Refused: refusal_ = QString::fromStdString(problem); return false;
        case ProjectLoad::Missing: project_ = Project{}; project_.executable = id; break;
        case ProjectLoad::Loaded: break;
    }
    // Remembers the project file as it is now; store() compares against this to notice a change
    // made by another program.
    diskHash_ = projectHashBeside(exe);
    typeNames_ = CTypeNames{};
    typeNames_.load(dataPath("crv.h"));
    open_ = true;
    return true;
}

// The undo steps must go with the project: each holds a whole project, and undoing one after
// another executable was opened would write it to that executable's path.
void ProjectEditor::close() {
    open_ = false;
    refusal_.clear();
    path_.clear();
    project_ = Project{};
    diskHash_ = 0;
    undo_->clear();
}

// An empty name passes, since it means going back to crv's name. Names in crv's own generated form
// are refused even though they are valid C. The reason is written to why only on refusal.
bool ProjectEditor::checkName(const QString& name, QString* why) const {
    std::string n = name.toStdString();
    if (name.isEmpty() || (isCIdentifier(n) && !isGeneratedName(n))) return true;
    *why = isCIdentifier(n) ? tr("\"%1\" has the form of the names crv gives itself").arg(name)
                            : tr("\"%1\" is no C identifier").arg(name);
    return false;
}

// Parses only to find out whether the type is valid. The result is dropped, and the project keeps
// the text as the user typed it.
bool ProjectEditor::checkType(const QString& type, QString* why) const {
    if (type.isEmpty()) return true;
    UserType t;
    std::string problem;
    if (parseUserType(type.toStdString(), typeNames(), t, problem)) return true;
    *why = QString::fromStdString(problem);
    return false;
}

// Adds the project's structures to a copy. typeNames_ itself keeps only the names loaded at
// open(), so a structure that an edit or undo removes is not known any longer.
CTypeNames ProjectEditor::typeNames() const {
    CTypeNames names = typeNames_;
    std::map<std::string, StructureType> layouts;
    std::string problem;
    // The project's structures were checked when it was read or edited.
    layOutStructures(project_, names, layouts, problem);
    return names;
}

// The single place that writes the project file. Memory is changed only after the save has
// succeeded, so a failure leaves project_ and diskHash_ as they were.
bool ProjectEditor::store(const Project& p, QString* why) {
    std::string current;
    // A file that cannot be read counts as hash 0, so a project file deleted since it was read is
    // noticed as well.
    uint64_t onDisk = readWholeFile(path_, current) ? projectFileHash(current) : 0;
    if (onDisk != diskHash_) {
        *why = tr("%1 was changed outside vexal since it was read; open the executable again to use it")
                   .arg(QString::fromStdString(path_));
        return false;
    }
    std::string problem, text = projectText(p);
    if (!saveProject(path_, p, problem)) {
        *why = QString::fromStdString(problem);
        return false;
    }
    project_ = p;
    // The hash comes from the text of p and not from reading the file again. saveProject must
    // therefore write exactly projectText(p), or the next store() would take the editor's own file
    // for one changed outside.
    diskHash_ = projectFileHash(text);
    return true;
}

// Every project change except undo and redo passes through here. The change is made on a copy, so
// a refusal at any step leaves the project, the file and the undo stack untouched.
bool ProjectEditor::edit(const QString& what, const std::function<void(Project&)>& change, QString* why) {
    if (!open_) {
        *why = refusal_.isEmpty() ? tr("no executable is open") : refusal_;
        return false;
    }
    Project after = project_;
    change(after);
    // The changes use operator[], which creates missing entries, so clearing a name that was never
    // set would leave an empty entry behind. Pruning comes before the project is turned into text.
    after.prune();
    // Two procedures, or two globals, of one name are refused here rather
    // than when the file is next read.
    std::string problem;
    // The text is complete before the parser writes into after, so the same object can be source
    // and result. What is stored is thus what reading the file again would give.
    if (!parseProject(projectText(after), after, problem)) {
        *why = QString::fromStdString(problem);
        return false;
    }
    Project before = project_;
    if (!store(after, why)) return false;
    // Pushed only after the write has succeeded, so a failed edit leaves no undo step. The stack
    // owns the snapshot and drops steps that were waiting to be redone.
    undo_->push(new ProjectSnapshot(this, what, std::move(before), std::move(after)));
    emit changed();
    return true;
}

// As in the other edits, && stops at a failed check, so edit() never sees a bad name. The
// procedure's start address is the key.
bool ProjectEditor::renameProcedure(uint32_t address, const QString& name, QString* why) {
    return checkName(name, why) &&
           edit(tr("Rename procedure"), [&](Project& p) { p.procedures[address].name = name.toStdString(); }, why);
}

bool ProjectEditor::renameParameter(uint32_t procedure, int index, const QString& name, QString* why) {
    return checkName(name, why) &&
           edit(tr("Rename parameter"), [&](Project& p) { p.procedures[procedure].parameters[index].name = name.toStdString(); },
                why);
}

// The entry is keyed by was, crv's name, which stays the same however often the local is renamed.
bool ProjectEditor::renameLocal(uint32_t procedure, const QString& was, const QString& name, QString* why) {
    // Named back as crv names it: no edit is left.
    QString n = name == was ? QString() : name;
    return checkName(n, why) &&
           edit(tr("Rename local"), [&](Project& p) { p.procedures[procedure].locals[was.toStdString()].name = n.toStdString(); },
                why);
}

bool ProjectEditor::renameGlobal(uint32_t address, const QString& name, QString* why) {
    return checkName(name, why) && edit(tr("Rename global"), [&](Project& p) { p.globals[address].name = name.toStdString(); }, why);
}

bool ProjectEditor::retypeParameter(uint32_t procedure, int index, const QString& type, QString* why) {
    return checkType(type, why) &&
           edit(tr("Retype parameter"), [&](Project& p) { p.procedures[procedure].parameters[index].type = type.toStdString(); },
                why);
}

bool ProjectEditor::retypeReturn(uint32_t procedure, const QString& type, QString* why) {
    return checkType(type, why) &&
           edit(tr("Retype return"), [&](Project& p) { p.procedures[procedure].returnType = type.toStdString(); }, why);
}

bool ProjectEditor::retypeGlobal(uint32_t address, const QString& type, QString* why) {
    // A global's declaration holds a type code only (see applyUserTypes).
    UserType t;
    std::string problem;
    // Refuses a type that parses but has no type code. One that does not parse falls through to
    // checkType, which reports the parser's own reason.
    if (!type.isEmpty() && parseUserType(type.toStdString(), typeNames(), t, problem) && !codeOfTypeText(t.text)) {
        *why = tr("a global takes one of the C base types (or BYTE, WORD, DWORD) or a pointer to one, not %1").arg(type);
        return false;
    }
    return checkType(type, why) && edit(tr("Retype global"), [&](Project& p) { p.globals[address].type = type.toStdString(); }, why);
}

bool ProjectEditor::setComment(uint32_t address, const QString& text, QString* why) {
    if (text.contains('\n')) {
        *why = tr("a comment at an instruction is one line");
        return false;
    }
    return edit(tr("Comment"), [&](Project& p) { p.comments[address] = text.toStdString(); }, why);
}

// Has no check for line breaks, so a procedure's comment may run over several lines, unlike one at
// an instruction.
bool ProjectEditor::setProcedureComment(uint32_t procedure, const QString& text, QString* why) {
    return edit(tr("Comment procedure"), [&](Project& p) { p.procedures[procedure].comment = text.toStdString(); }, why);
}

// Builds the merged project aside and then makes it one edit, so a header with fifty names is
// undone in one step. The check for an open project stands here too, because the one in edit()
// would come only after the header had been read.
bool ProjectEditor::importHeader(const QString& headerPath, const ProgramDeclarations& program, QStringList* notes,
                                 QString* why) {
    if (!open_) {
        *why = refusal_.isEmpty() ? tr("no executable is open") : refusal_;
        return false;
    }
    std::string text, problem;
    HeaderImport result;
    if (!readHeaderFile(headerPath.toStdString(), text, problem) ||
        !::importHeader(text, headerPath.toStdString(), project_, program, typeNames_, result, problem)) {
        *why = QString::fromStdString(problem);
        return false;
    }
    for (const std::string& n : result.notes) *notes << QString::fromStdString(n);
    if (projectText(result.project) == projectText(project_)) return true;  // nothing to undo
    // The change moves the merged project out of result, which works because edit() calls it just
    // once.
    return edit(tr("Import header %1").arg(QFileInfo(headerPath).fileName()),
                [&](Project& p) { p = std::move(result.project); }, why);
}

// Writes from the project and the run's declarations and changes neither. The header text is given
// the file's name without its folder.
bool ProjectEditor::exportHeader(const QString& headerPath, const ProgramDeclarations& program, QString* why) const {
    if (!open_) {
        *why = refusal_.isEmpty() ? tr("no executable is open") : refusal_;
        return false;
    }
    std::string problem;
    std::string text = headerText(project_, program, typeNames_, QFileInfo(headerPath).fileName().toStdString());
    if (saveHeaderFile(headerPath.toStdString(), text, problem)) return true;
    *why = QString::fromStdString(problem);
    return false;
}
