#include "vexaldoc.h"

#include <QFileInfo>
#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <string>

#include "pipeline/diagnostics.h"
#include "driver/driver.h"
#include "pipeline/run_state.h"

struct CVexalDoc::RunOutcome {
    RunStatus status = RunStatus::Ok;
    std::string reason;
    std::string out;
    std::string err;
};

namespace {

QString fromLocal(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string readBack(FILE* f) {
    std::string text;
    if (!f) return text;
    std::fflush(f);
    std::rewind(f);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
    return text;
}

}  // namespace

CVexalDoc::CVexalDoc(QObject* parent) : QObject(parent) {}

CVexalDoc::~CVexalDoc() {
    // The run uses the arena and the run state: it must end before they go.
    if (worker_) {
        worker_->wait();
        delete worker_;
        delete outcome_;
    }
    ::closeDocument(state_);
}

bool CVexalDoc::waitForRun(int ms) { return !worker_ || worker_->wait(QDeadlineTimer(ms)); }

void CVexalDoc::emitMessage(const ShellMessage& m) {
    emit message(QString::fromUtf8(m.text), QString::fromUtf8(m.title), m.style);
}

void CVexalDoc::emitCleared() {
    emit rowsChanged({}, {});
    emit displaysChanged({}, {});
}

void CVexalDoc::openDocument(const QString& path) {
    if (worker_ || path.isEmpty()) return;
    OpenReport report = ::openDocument(state_, path.toStdString());
    emitCleared();
    for (const ShellMessage& m : report.messages()) emitMessage(m);
}

void CVexalDoc::newDocument() {
    if (worker_) return;
    resetResultState(state_);
    state_.exeOpen = false;
    emitCleared();
}

void CVexalDoc::closeDocument() {
    if (worker_) return;
    ::closeDocument(state_);
    state_.exeOpen = false;
    emitCleared();
}

void CVexalDoc::onDecompile() {
    if (worker_) return;
    switch (decompileBegin(state_)) {
        case DecompileAction::RefuseNoExe: emitMessage(MSG_NO_EXE_OPEN); return;
        case DecompileAction::RefuseNoArena: emitMessage(MSG_ARENA_FAILED); return;
        case DecompileAction::AlreadyDone: emitMessage(MSG_FINISHED); return;
        case DecompileAction::RunPipeline: break;
    }
    ++runCount_;
    outcome_ = new RunOutcome;
    RunOutcome* outcome = outcome_;
    std::string path = state_.documentPath;
    Runner run = runner_ ? runner_ : Runner([](const char* p, std::string* why) { return runDecompile(p, why); });
    // The pipeline's two streams go to temporary files for the length of the
    // run; the log shows them once it is over.
    worker_ = QThread::create([outcome, path, run] {
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        setDiagStreams(out, err);
        outcome->status = run(path.c_str(), &outcome->reason);
        setDiagStreams(nullptr, nullptr);
        outcome->out = readBack(out);
        outcome->err = readBack(err);
    });
    connect(worker_, &QThread::finished, this, &CVexalDoc::runFinished);
    emit busyChanged(true, tr("Decompiling %1 ...").arg(QFileInfo(path.c_str()).fileName()));
    worker_->start();
}

void CVexalDoc::runFinished() {
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    RunOutcome outcome = std::move(*outcome_);
    delete outcome_;
    outcome_ = nullptr;

    QString summary = outcome.status == RunStatus::Ok
                          ? tr("Decompiled %1").arg(path())
                          : tr("Decompile failed: %1").arg(fromLocal(outcome.reason));
    emit runLog(fromLocal(outcome.out) + fromLocal(outcome.err), summary);
    emit busyChanged(false, summary);

    if (decompileFinish(state_, compilerId) == DecompileResult::Unsupported) {
        emitMessage(MSG_UNSUPPORTED);
        return;
    }
    QStringList rows, starts;
    for (const std::string& name : functionRows(state_)) rows << fromLocal(name);
    for (const std::string& start : functionStartAddresses(state_)) starts << QString::fromStdString(start);
    emit rowsChanged(rows, starts);
    emitMessage(MSG_FINISHED);
}

void CVexalDoc::selectRow(int row) {
    if (!selectFunction(state_, row)) return;
    emit displaysChanged(QString::fromStdString(displayText(state_.listingDisplay)),
                         QString::fromStdString(displayText(state_.cDisplay)));
}
