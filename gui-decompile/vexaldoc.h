// The document: the opened executable, its results and the run that makes
// them. The pipeline runs on a worker thread; everything else here runs on
// the user-interface thread.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/program_refs.h"
#include "backend/result_state.h"
#include "controlflow/graph_view.h"
#include "pipeline/diagnostics.h"
#include "project/program_declarations.h"

class QThread;

class CVexalDoc : public QObject {
    Q_OBJECT
public:
    explicit CVexalDoc(QObject* parent = nullptr);
    ~CVexalDoc() override;

    const ResultState& state() const { return state_; }
    QString path() const { return QString::fromStdString(state_.documentPath); }
    bool isRunning() const { return worker_ != nullptr; }
    // Waits at most ms milliseconds for a run in progress; true when none is left.
    bool waitForRun(int ms);
    // The document's title stays empty whatever file is open.
    QString title() const { return {}; }
    // Runs of the pipeline started so far.
    int runCount() const { return runCount_; }
    // Where address lies: the procedure row and the instruction covering it,
    // else the section holding it.
    AddressPlace findAddress(uint32_t address) const { return ::findAddress(state_, address); }
    // The folder runs write to; empty: beside the executable.
    QString outputDir() const { return QString::fromStdString(state_.outputDir); }
    void setOutputDir(const QString& folder) { state_.outputDir = folder.toStdString(); }
    // Per line of the row's C text, the addresses of the instructions behind
    // it, as the C writer recorded them in the last run; null when unknown.
    const std::vector<std::vector<uint32_t>>* cLineAddresses(int row) const;
    // The control-flow graph of the row's procedure as the last run left
    // it; null when unknown (the head row, a library procedure).
    const ProcGraph* procGraph(int row) const;
    // Who calls, reads and uses what, as the last run in this session found
    // it; null when unknown (results read from disk).
    std::shared_ptr<const ProgramRefs> programRefs() const { return refs_; }
    // The program's procedures and globals as the last run in this session
    // declared them (empty before one has ended), for the exported header
    // and for matching an imported one.
    const ProgramDeclarations& declarations() const { return declarations_; }
    // Find Everywhere over every procedure's listing and C.
    std::vector<FoundLine> findEverywhere(const QString& text, size_t limit, bool* more) const {
        return ::findEverywhere(state_, text.toStdString(), limit, more);
    }

    // The run itself, called on the worker thread: runDecompile unless a
    // test stands in its own.
    using Runner = std::function<RunStatus(const char* path, std::string* reason)>;
    void setRunner(Runner runner) { runner_ = std::move(runner); }

public slots:
    void openDocument(const QString& path);
    void newDocument();
    void closeDocument();
    void onDecompile();
    // Asks the run in progress to stop; it ends without results, and those
    // shown before stay.
    void cancelRun();
    // Shows the texts of a function-list row (-1: none selected).
    void selectRow(int row);

signals:
    void message(const QString& text, const QString& title, int style);
    // The function list's rows changed (empty after an open).
    void rowsChanged(const QStringList& rows, const QStringList& startAddresses, const QStringList& parameterCounts);
    // A document was opened; executable: it may be decompiled.
    void documentOpened(const QString& path, bool executable);
    // The file itself was refused, on opening or by the run (unreadable,
    // not a PE, malformed).
    void inputRefused(const QString& path);
    // The run could not write its results (text says where); the shell may
    // offer another folder.
    void writeFailed(const QString& text);
    // A line for the status bar: what opening found.
    void statusChanged(const QString& text);
    void displaysChanged(const QString& listingText, const QString& cText);
    void busyChanged(bool busy, const QString& what);
    // Progress and diagnostic lines of the run as it goes.
    void runProgress(const QString& text);
    // The last lines of the run when it has ended, and its one-line result.
    void runLog(const QString& text, const QString& summary);

private:
    void emitMessage(const ShellMessage& m);
    void emitFailure();
    void emitCleared();
    void emitRows();
    void runFinished();

    ResultState state_;
    // Procedure name -> addresses behind each line of its C text (kept in
    // memory only; X.c is not changed for it).
    std::map<std::string, std::vector<std::vector<uint32_t>>> cLines_;
    // Procedure name -> its graph, taken from the run before it ends.
    std::map<std::string, ProcGraph> graphs_;
    std::shared_ptr<const ProgramRefs> refs_;
    ProgramDeclarations declarations_;
    QThread* worker_ = nullptr;
    int runCount_ = 0;
    Runner runner_;
    // Filled by the worker, read once it has finished.
    struct RunOutcome;
    RunOutcome* outcome_ = nullptr;
};
