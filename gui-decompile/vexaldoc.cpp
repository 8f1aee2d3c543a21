#include "vexaldoc.h"

#include <QFileInfo>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <mutex>
#include <utility>
#include <fstream>
#include <iterator>
#include <string>

#include "pipeline/diagnostics.h"
#include "backend/c_writer.h"
#include "driver/driver.h"
#include "image/pe_image.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"


namespace {

// The graphs of the procedures the run analysed, keyed as the listing
// names them; read while the run's records are still in the arena.
std::map<std::string, ProcGraph> collectGraphs() {
    std::map<std::string, ProcGraph> graphs;
    for (ProcGraph& g : runGraphs()) {
        std::string name = g.name.substr(0, 63);
        graphs.emplace(std::move(name), std::move(g));
    }
    return graphs;
}

// The references of the run that has just ended, with the headers of the
// file it read; null when the file cannot be read again.
std::shared_ptr<const ProgramRefs> collectRefs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PeImage image;
    if (!in.good() && !in.eof()) return nullptr;
    if (bytes.size() > UINT32_MAX ||
        inspectImage(image, bytes.data(), static_cast<uint32_t>(bytes.size())) != RunStatus::Ok)
        return nullptr;
    return std::make_shared<const ProgramRefs>(programRefs(image));
}

QString fromLocal(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The pipeline's two streams while a run goes: what it writes is kept here
// and taken by the window's thread as the run goes, so the Log follows it.
class LiveLog {
public:
    // A stream that appends to this log; closed by the caller.
    FILE* open() {
        cookie_io_functions_t io{};
        io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
            auto* self = static_cast<LiveLog*>(cookie);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->pending_.append(data, size);
            return static_cast<ssize_t>(size);
        };
        FILE* f = fopencookie(this, "w", io);
        if (f) std::setvbuf(f, nullptr, _IOLBF, 1024);
        return f;
    }
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(pending_, {});
    }

private:
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace

struct CVexalDoc::RunOutcome {
    RunStatus status = RunStatus::Ok;
    std::string reason;
    std::shared_ptr<LiveLog> log;
    std::map<std::string, ProcGraph> graphs;
    std::shared_ptr<const ProgramRefs> refs;
    ProgramDeclarations declarations;
};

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

void CVexalDoc::emitFailure() {
    emit message(tr("Cannot decompile %1: %2.").arg(QFileInfo(path()).fileName(), fromLocal(state_.failure)), "Error!",
                 MSG_NO_EXE_OPEN.style);
}

void CVexalDoc::emitCleared() {
    emit rowsChanged({}, {}, {});
    emit displaysChanged({}, {});
}

void CVexalDoc::openDocument(const QString& path) {
    if (worker_ || path.isEmpty()) return;
    OpenReport report = ::openDocument(state_, path.toStdString());
    cLines_.clear();
    graphs_.clear();
    refs_.reset();
    declarations_ = {};
    emitCleared();
    emit documentOpened(path, state_.exeOpen);
    for (const ShellMessage& m : report.messages()) emitMessage(m);
    const QString name = QFileInfo(path).fileName();
    if (report.refused != RunStatus::Ok) {
        const QString text = tr("Cannot open %1: %2.").arg(name, fromLocal(report.reason));
        emit statusChanged(text);
        emit message(text, "Error!", MSG_NO_EXE_OPEN.style);
        if (refusedInput(report.refused)) emit inputRefused(path);
        return;
    }
    if (report.earlierResults) {
        emitRows();
        emit statusChanged(tr("%1: the results of an earlier run (F5 decompiles again)").arg(name));
    } else {
        emit statusChanged(tr("%1 opened: F5 decompiles it").arg(name));
    }
}

void CVexalDoc::newDocument() {
    if (worker_) return;
    resetResultState(state_);
    state_.exeOpen = false;
    graphs_.clear();
    refs_.reset();
    declarations_ = {};
    emitCleared();
    emit documentOpened({}, false);
}

void CVexalDoc::closeDocument() {
    if (worker_) return;
    ::closeDocument(state_);
    state_.exeOpen = false;
    graphs_.clear();
    refs_.reset();
    declarations_ = {};
    emitCleared();
}

void CVexalDoc::onDecompile() {
    if (worker_) return;
    switch (decompileBegin(state_)) {
        case DecompileAction::RefuseNoExe: emitMessage(MSG_NO_EXE_OPEN); return;
        case DecompileAction::RefuseNoArena: emitMessage(MSG_ARENA_FAILED); return;
        case DecompileAction::RunPipeline: break;
    }
    // Read by the run on its thread; nothing changes them while a run goes.
    gSettings.outputDir = state_.outputDir;
    gSettings.passProgress = true;
    clearCancel();
    ++runCount_;
    outcome_ = new RunOutcome;
    outcome_->log = std::make_shared<LiveLog>();
    RunOutcome* outcome = outcome_;
    std::string path = state_.documentPath;
    bool realRun = !runner_;
    Runner run = runner_ ? runner_ : Runner([](const char* p, std::string* why) { return runDecompile(p, why); });
    // The pipeline's two streams go to the live log for the length of the
    // run; the Log pane takes what they wrote as the run goes.
    worker_ = QThread::create([outcome, path, run, realRun] {
        FILE* out = outcome->log->open();
        FILE* err = outcome->log->open();
        setDiagStreams(out, err);
        outcome->status = run(path.c_str(), &outcome->reason);
        if (realRun && outcome->status == RunStatus::Ok) {
            outcome->graphs = collectGraphs();
            outcome->refs = collectRefs(path);
            outcome->declarations = lastRunDeclarations();
        }
        setDiagStreams(nullptr, nullptr);
        if (out) std::fclose(out);
        if (err) std::fclose(err);
    });
    connect(worker_, &QThread::finished, this, &CVexalDoc::runFinished);
    std::shared_ptr<LiveLog> log = outcome_->log;
    auto* poll = new QTimer(worker_);
    connect(poll, &QTimer::timeout, this, [this, log] {
        if (std::string text = log->take(); !text.empty()) emit runProgress(fromLocal(text));
    });
    poll->start(100);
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

    QString summary = outcome.status == RunStatus::Ok          ? tr("Decompiled %1").arg(path())
                      : outcome.status == RunStatus::Cancelled ? tr("Decompile of %1 cancelled").arg(path())
                                                               : tr("Decompile of %1 failed: %2").arg(path(), fromLocal(outcome.reason));
    emit runLog(fromLocal(outcome.log->take()), summary);
    emit busyChanged(false, summary);
    // Cancelled on request: the results shown before stay, and nothing needs saying.
    if (outcome.status == RunStatus::Cancelled) return;

    switch (decompileFinish(state_, compilerId, outcome.status, outcome.reason)) {
        case DecompileResult::Unsupported: emitMessage(MSG_UNSUPPORTED); return;
        case DecompileResult::Failed:
            if (outcome.status == RunStatus::WriteFailed) {
                emit writeFailed(tr("Cannot decompile %1: %2.").arg(QFileInfo(path()).fileName(), fromLocal(state_.failure)));
                return;
            }
            emitFailure();
            if (refusedInput(outcome.status)) emit inputRefused(path());
            return;
        case DecompileResult::Finished: break;
    }
    // Only the real pipeline records where its C lines come from.
    cLines_.clear();
    graphs_ = std::move(outcome.graphs);
    refs_ = std::move(outcome.refs);
    declarations_ = std::move(outcome.declarations);
    if (!runner_)
        for (const ProcLineAddresses& proc : lastCLineAddresses()) cLines_[proc.name.substr(0, 63)] = proc.lines;
    // No box: the status bar and the log say the run has finished.
    emitRows();
}

void CVexalDoc::cancelRun() {
    if (!worker_) return;
    requestCancel();
    emit statusChanged(tr("Cancelling ..."));
}

void CVexalDoc::emitRows() {
    QStringList rows, starts, params;
    for (const std::string& name : functionRows(state_)) rows << fromLocal(name);
    for (const std::string& start : functionStartAddresses(state_)) starts << QString::fromStdString(start);
    for (const std::string& count : functionParameterCounts(state_)) params << QString::fromStdString(count);
    emit rowsChanged(rows, starts, params);
}

const std::vector<std::vector<uint32_t>>* CVexalDoc::cLineAddresses(int row) const {
    if (row <= 0 || static_cast<size_t>(row) >= state_.listingFunctions.size()) return nullptr;
    auto at = cLines_.find(state_.listingFunctions[static_cast<size_t>(row)].name);
    return at == cLines_.end() ? nullptr : &at->second;
}

const ProcGraph* CVexalDoc::procGraph(int row) const {
    if (row <= 0 || static_cast<size_t>(row) >= state_.listingFunctions.size()) return nullptr;
    auto at = graphs_.find(state_.listingFunctions[static_cast<size_t>(row)].name);
    return at == graphs_.end() ? nullptr : &at->second;
}

void CVexalDoc::selectRow(int row) {
    if (!selectFunction(state_, row)) return;
    emit displaysChanged(QString::fromStdString(displayText(state_.listingDisplay)),
                         QString::fromStdString(displayText(state_.cDisplay)));
}
