// The project of the open executable as the shell edits it: every change
// is checked (a C identifier, a type crv.h knows), written to X.crv at once
// and kept on an undo stack; the frame decompiles again when it changes. A
// project file that cannot be used is left as it is, and no edit is made.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "project/c_types.h"
#include "project/program_declarations.h"
#include "project/project_file.h"

class QUndoStack;

class ProjectEditor : public QObject {
    Q_OBJECT
public:
    explicit ProjectEditor(QObject* parent = nullptr);

    // Reads the project beside the executable (none yet is an empty one).
    // False, with refusal() saying why, for a file that cannot be used.
    bool open(const QString& executablePath);
    void close();
    bool isOpen() const { return open_; }
    // Why the project cannot be used; empty when it can (or none is open).
    QString refusal() const { return refusal_; }
    QString path() const { return QString::fromStdString(path_); }
    const Project& project() const { return project_; }
    QUndoStack* undoStack() const { return undo_; }

    // The edits. Each returns false, with *why, when it is refused (a bad
    // name or type, no usable project, the file cannot be written); an
    // empty text gives the name, type or comment back to crv.
    bool renameProcedure(uint32_t address, const QString& name, QString* why);
    bool renameParameter(uint32_t procedure, int index, const QString& name, QString* why);
    bool renameLocal(uint32_t procedure, const QString& was, const QString& name, QString* why);
    bool renameGlobal(uint32_t address, const QString& name, QString* why);
    bool retypeParameter(uint32_t procedure, int index, const QString& type, QString* why);
    bool retypeReturn(uint32_t procedure, const QString& type, QString* why);
    bool retypeGlobal(uint32_t address, const QString& type, QString* why);
    bool setComment(uint32_t address, const QString& text, QString* why);
    bool setProcedureComment(uint32_t procedure, const QString& text, QString* why);

    // The C header at headerPath merged into the project as one edit,
    // undone as one; program: the declarations of the last run, which its
    // declarations without an address are matched against. *notes gets
    // what was passed over. False, with *why naming the file, line and
    // reason, when the header is no C crv reads: the project stays as it is.
    bool importHeader(const QString& headerPath, const ProgramDeclarations& program, QStringList* notes, QString* why);
    // Writes the project and program as the C header at headerPath.
    bool exportHeader(const QString& headerPath, const ProgramDeclarations& program, QString* why) const;

signals:
    // The project on disk changed (an edit, an undo or a redo).
    void changed();

private:
    friend class ProjectSnapshot;
    bool edit(const QString& what, const std::function<void(Project&)>& change, QString* why);
    bool checkName(const QString& name, QString* why) const;
    bool checkType(const QString& type, QString* why) const;
    // crv.h's type names with the project's structures.
    CTypeNames typeNames() const;
    // Writes p as the project; false (nothing changed) when it cannot.
    bool store(const Project& p, QString* why);

    bool open_ = false;
    std::string path_;
    QString refusal_;
    Project project_;
    // The hash of the file as last read or written (0: there was none): a
    // file changed since by someone else is not written over.
    uint64_t diskHash_ = 0;
    CTypeNames typeNames_;
    QUndoStack* undo_;
};
