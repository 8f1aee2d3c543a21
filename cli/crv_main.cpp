// crv: decompiles one executable from the command line.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pipeline/diagnostics.h"
#include "driver/driver.h"
#include "driver/passes.h"
#include "pipeline/arena.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "backend/result_stamp.h"
#include "project/c_header.h"
#include "project/program_declarations.h"
#include "project/project_apply.h"

namespace {

const char* const USAGE =
    "usage: crv [options] FILE.exe\n"
    "Decompiles FILE.exe into FILE.a (assembly listing) and FILE.c (C source),\n"
    "written next to the input (or in DIR with -o), with FILE.crvstamp naming\n"
    "the input they were made from.\n"
    "\n"
    "options:\n"
    "  -d, --data-dir DIR  where ProtoType.dat and the runtime-library folders\n"
    "                      (VC6Lib, VC2003Lib, VC2005Lib, VC2008Lib) are looked up\n"
    "                      (default: the first of the working directory, the\n"
    "                      program's folder and the installed data folder that\n"
    "                      holds ProtoType.dat)\n"
    "  -o, --output-dir DIR  write FILE.a, FILE.c and FILE.crvstamp in DIR instead of\n"
    "                      next to the input\n"
    "  -p, --project FILE  apply the project FILE (names, types and comments) instead\n"
    "                      of FILE.crv beside the input, which is applied when it\n"
    "                      exists; a project made for another executable, damaged\n"
    "                      or naming an unknown type stops the run\n"
    "      --no-project    apply no project\n"
    "      --import-header FILE  merge the names and types of the C header FILE\n"
    "                      (prototypes, extern globals and structures; the\n"
    "                      comment /* 0x401000 */ before a declaration gives its\n"
    "                      address, else its name is matched) into the project,\n"
    "                      then decompile with it; a header that is no C stops\n"
    "                      the run with its line, and the project is not written\n"
    "      --export-header FILE  also write the names and types of the project and\n"
    "                      of the program as decompiled as the C header FILE\n"
    "  -q, --quiet         no progress lines on standard output\n"
    "      --reach=WHICH   which procedures to decompile: main (those main reaches\n"
    "                      by calls, and callbacks), or all (default: besides them\n"
    "                      the startup code and every procedure whose address the\n"
    "                      program keeps in data or instructions)\n"
    "      --no-jump-tables  end each path at an indexed jump instead of reading\n"
    "                      its table (to measure what the tables add)\n"
    "      --dump=STAGE    run the analysis up to STAGE and print each procedure's\n"
    "                      blocks and statements instead of writing FILE.a and FILE.c\n"
    "                      (stages: bind-jumps, graph, idioms, hl, conditions,\n"
    "                      returns, objects, propagation, arguments, formals,\n"
    "                      call-results, dead-code, arrays, global-arrays, classes,\n"
    "                      compound, structure, liveness, code-names, types,\n"
    "                      booleans, switches, layout, tidy, join-conditions, casts,\n"
    "                      global-names, local-names); dot or dot-hl:\n"
    "                      each procedure's control-flow graph in Graphviz DOT, its\n"
    "                      blocks showing instructions or high-level statements\n"
    "      --time-passes   print the time each analysis pass took, how many\n"
    "                      things it changed, how many gotos the code has after\n"
    "                      it and the working memory it took, on standard error\n"
    "      --verify        check the records' invariants after every analysis pass\n"
    "                      that changed something; the first broken one stops the\n"
    "                      run, naming the pass\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n";

// Returns the status 2 so that main can leave with "return usageError(...)". The text goes to
// standard error, which keeps standard output for dumps, help and the version.
int usageError(const std::string& what) {
    std::fprintf(stderr, "crv: %s\n%s", what.c_str(), USAGE);
    return 2;
}

// Without --data-dir: the working directory, as always, then where an
// installed crv finds its data.
std::string defaultDataDir() {
    // The order here is the order of preference that the usage text promises.
    std::vector<std::string> folders{"."};
    std::error_code ec;
    // On Linux this link names the running program itself, however it was started. With the
    // error_code overload a failure does not throw; the folders derived from self are then left
    // out.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.push_back(self.parent_path().string());
#ifdef CRV_DATA_INSTALL_DIR
    folders.push_back(CRV_DATA_INSTALL_DIR);
#endif
    // An install moved elsewhere as a whole (bin/ and share/ side by side).
    if (!ec) folders.push_back((self.parent_path().parent_path() / "share" / "corvalt").string());
    std::string found = locateDataDir(folders);
    // Finding nothing gives the working directory rather than an empty name.
    return found.empty() ? "." : found;
}

// The project crv applies to input: the file given or the one beside it,
// or a new one for the executable. False, with problem, when it cannot be
// used (then it is not to be written either).
bool projectFor(const std::string& input, const std::string& executable, Project& out, std::string& path,
                std::string& problem) {
    // Set before anything can fail: callers use path later, to name the project to a run or to
    // save it.
    path = gSettings.projectPath.empty() ? projectPathFor(input) : gSettings.projectPath;
    // The identity does two jobs: the loaded project is checked against it, and a new project is
    // marked with it.
    ExecutableIdentity id = identityOf(input, executable);
    // Missing counts as success, also for a path given with --project, so an import can create
    // that file. Only Refused stops the caller.
    switch (loadProject(path, id, out, problem)) {
        case ProjectLoad::Refused: return false;
        case ProjectLoad::Missing:
            out = Project{};
            out.executable = id;
            return true;
        case ProjectLoad::Loaded: return true;
    }
    return true;
}

// Import and export both take their type names from here. The file is looked up through dataPath,
// so the data folder must be settled first, as main does.
CTypeNames headerTypeNames() {
    CTypeNames names;
    names.load(dataPath("crv.h"));
    return names;
}

// --import-header: the header merged into the project, which is written
// only when the whole header was read. What the header's declarations are
// matched against is the program as decompiled with the project so far.
int importHeaderFile(const std::string& input, const std::string& headerPath) {
    // Each step below can leave with "return fail(...)"; the 1 becomes the exit status of the
    // program.
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "crv: %s: %s\n", input.c_str(), why.c_str());
        return 1;
    };
    std::string executable, header, problem, path;
    // The bytes are read once and serve both the identity and the run, so the two cannot disagree
    // if the file changes on disk in between.
    if (!readWholeFile(input, executable)) return fail("cannot be read");
    Project project;
    if (!projectFor(input, executable, project, path, problem)) return fail(problem);
    if (!readHeaderFile(headerPath, header, problem)) return fail(problem);
    CTypeNames names = headerTypeNames();
    // importHeader is called twice with the same unmerged project. The first call has no
    // declarations to match and serves only to find errors early; the merged project that gets
    // saved is the one in result after the second call.
    HeaderImport result;
    // A header that is no C is refused before the program is decompiled for it.
    if (!importHeader(header, headerPath, project, {}, names, result, problem)) return fail(problem);
    // The run takes its project from gSettings, so the resolved path is lent to it and the user's
    // setting is put back afterwards.
    std::string savedPath = gSettings.projectPath;
    std::error_code ec;
    // A project that this import is about to create does not exist yet and is not named to the
    // run. An error while looking counts as not existing.
    if (std::filesystem::exists(path, ec)) gSettings.projectPath = path;
    RunOutputs outputs;
    std::string reason;
    // The outputs are received but not used: this run is made for the declarations it leaves
    // behind.
    RunStatus status = runDecompileBytes(reinterpret_cast<const uint8_t*>(executable.data()), executable.size(),
                                         input.c_str(), &outputs, &reason);
    // Restored before the status is looked at, so a failed run leaves the setting as it was too.
    gSettings.projectPath = savedPath;
    if (status != RunStatus::Ok) return fail(reason.empty() ? runStatusText(status) : reason);
    // Must follow the run above with no other run between, because the declarations are those of
    // the latest one.
    if (!importHeader(header, headerPath, project, lastRunDeclarations(), names, result, problem))
        return fail(problem);
    // Notes do not stop the import; the project is still saved after them.
    for (const std::string& note : result.notes) std::fprintf(stderr, "crv: %s\n", note.c_str());
    if (!saveProject(path, result.project, problem)) return fail(problem);
    progressText("crv: %s: %d procedures, %d globals and %d structures from %s into %s\n", input.c_str(),
                 result.procedures, result.globals, result.structures, headerPath.c_str(), path.c_str());
    return 0;
}

// --export-header, after the run: its declarations with the project it applied.
int exportHeaderFile(const std::string& input, const std::string& headerPath) {
    // problem carries the outcome of every step: while it is empty the export goes on, and the
    // first text put there skips the saving and is printed at the end.
    std::string executable, problem, path;
    Project project;
    // With --no-project the project holds nothing but the identity, so the header gets its names
    // from the program alone. The result of projectFor needs no test here, since a false comes
    // with a problem.
    if (!readWholeFile(input, executable)) problem = "cannot be read";
    else if (!gSettings.useProject) project.executable = identityOf(input, executable);
    else projectFor(input, executable, project, path, problem);
    // Only the file name is used, so out/game.h and game.h get the same title.
    std::string title = std::filesystem::path(headerPath).filename().string();
    if (problem.empty() &&
        saveHeaderFile(headerPath, headerText(project, lastRunDeclarations(), headerTypeNames(), title), problem))
        return 0;
    std::fprintf(stderr, "crv: %s: %s\n", input.c_str(), problem.c_str());
    return 1;
}

}  // namespace

// Options only record choices; no input is opened until the whole line has been parsed and checked
// for conflicts. Help and version are the exception: they answer at once, whatever follows them.
int main(int argc, char** argv) {
    std::string input;
    std::string dumpStage, importHeaderPath, exportHeaderPath;
    bool quiet = false;
    bool timePasses = false;
    bool dataDirGiven = false;
    // Options that take a separate value advance i themselves. A repeated option overwrites the
    // earlier value, so "-o a -o b" writes to b.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("crv (Corvalt) %s\n", CRV_VERSION);
            return 0;
        }
        if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--time-passes") {
            timePasses = true;
        } else if (arg == "--verify") {
            gSettings.verify = true;
        } else if (arg == "-d" || arg == "--data-dir") {
            // The bound is checked before i moves. The next argument is taken as it is, even with
            // a leading dash: "-d -q" names the folder "-q".
            if (i + 1 >= argc) return usageError(arg + " needs a folder");
            gSettings.dataDir = argv[++i];
            // A flag of its own, because an empty --data-dir= also counts as given and must keep
            // the default search from running.
            dataDirGiven = true;
        } else if (arg == "-o" || arg == "--output-dir") {
            if (i + 1 >= argc) return usageError(arg + " needs a folder");
            gSettings.outputDir = argv[++i];
        } else if (arg.rfind("--output-dir=", 0) == 0) {
            // 13 is the length of "--output-dir=", so "--output-dir=out" leaves "out". The other
            // "=" forms cut off their own prefix likewise, and each number must change with its
            // text.
            gSettings.outputDir = arg.substr(13);
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            gSettings.dataDir = arg.substr(11);
            dataDirGiven = true;
        } else if (arg == "-p" || arg == "--project") {
            if (i + 1 >= argc) return usageError(arg + " needs a file");
            gSettings.projectPath = argv[++i];
        } else if (arg.rfind("--project=", 0) == 0) {
            gSettings.projectPath = arg.substr(10);
            if (gSettings.projectPath.empty()) return usageError("--project needs a file");
        } else if (arg == "--import-header" || arg == "--export-header") {
            if (i + 1 >= argc) return usageError(arg + " needs a file");
            (arg == "--import-header" ? importHeaderPath : exportHeaderPath) = argv[++i];
        } else if (arg.rfind("--import-header=", 0) == 0 || arg.rfind("--export-header=", 0) == 0) {
            // Both spellings are 16 characters long with the "=", so one cut serves both; 15
            // leaves the "=" out of the message. Their third character, i or e, tells them apart.
            std::string file = arg.substr(16);
            if (file.empty()) return usageError(arg.substr(0, 15) + " needs a file");
            (arg[2] == 'i' ? importHeaderPath : exportHeaderPath) = file;
        } else if (arg == "--no-project") {
            gSettings.useProject = false;
        } else if (arg == "--no-jump-tables") {
            gSettings.readJumpTables = false;
        } else if (arg.rfind("--reach=", 0) == 0) {
            std::string which = arg.substr(8);
            if (which == "main") gSettings.reach = ReachMode::Main;
            else if (which == "all") gSettings.reach = ReachMode::All;
            else return usageError("unknown --reach " + which + " (main or all)");
        } else if (arg.rfind("--dump=", 0) == 0) {
            dumpStage = arg.substr(7);
            // dot and dot-hl are not passes, so they are accepted before passIndex is asked. A
            // wrong stage is refused here, before the executable is read.
            if (dumpStage != "dot" && dumpStage != "dot-hl" && passIndex(dumpStage.c_str()) < 0) return usageError("unknown stage " + dumpStage + " (stages: " + passNames() + ")");
        } else if (arg == "--") {
            // What follows "--" is the input even with a leading dash, as in "crv -q -- -odd.exe".
            // If an input is already set, or a second name follows, there is one argument too
            // many.
            if (i + 1 < argc && input.empty()) input = argv[++i];
            if (i + 1 < argc) return usageError("only one input file");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (!input.empty()) {
            return usageError("only one input file");
        } else {
            // A lone "-" also arrives here and is taken as a file name, since an option needs more
            // than one character.
            input = arg;
        }
    }
    if (input.empty()) return usageError("no input file");
    // Conflicts are checked after the loop, so the order of the options does not matter.
    if (!gSettings.useProject && !gSettings.projectPath.empty()) return usageError("--project and --no-project together");
    if (!gSettings.useProject && !importHeaderPath.empty()) return usageError("--import-header and --no-project together");
    if (!dumpStage.empty() && (!importHeaderPath.empty() || !exportHeaderPath.empty()))
        return usageError("--dump writes no header and imports none");
    // Whether the file is an executable is the loader's to say, from its bytes.
    if (!gSettings.outputDir.empty() && dumpStage.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(gSettings.outputDir, ec)) {
            std::fprintf(stderr, "crv: %s: no such folder\n", gSettings.outputDir.c_str());
            return 1;
        }
    }
    setQuiet(quiet);
    // Has to come before the import and the runs below, which look up their data files in this
    // folder.
    if (!dataDirGiven) gSettings.dataDir = defaultDataDir();

    std::string reason;
    if (!dumpStage.empty()) {
        // The dump is the output: progress lines would be mixed into it.
        setQuiet(true);
        // The dump is collected first, so a failed run puts nothing on standard output.
        std::string text;
        RunStatus status = runDump(input.c_str(), dumpStage.c_str(), &text, &reason);
        if (status != RunStatus::Ok) {
            std::fprintf(stderr, "crv: %s: %s\n", input.c_str(), reason.empty() ? runStatusText(status) : reason.c_str());
            return 1;
        }
        // Written by length, not as a format, so a percent sign in a statement comes out
        // unchanged.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (!importHeaderPath.empty())
        if (int failed = importHeaderFile(input, importHeaderPath)) return failed;
    // Ctrl+C (or a TERM) stops the run cleanly, leaving no partial results;
    // a second one ends the program at once.
    for (int sig : {SIGINT, SIGTERM})
        std::signal(sig, [](int s) {
            // This runs inside a signal handler, so whatever requestCancel does must stay within
            // what a handler may do: no allocation, no locks, no printing.
            requestCancel();
            std::signal(s, SIG_DFL);
        });
    RunStatus status = runDecompile(input.c_str(), &reason);
    // Printed before the status is checked, so the passes of a failed run are shown as well.
    if (timePasses) {
        // Entry i belongs to kProcPasses[i]: the two are paired by position alone, so their order
        // must stay the same.
        const std::vector<PassStats>& stats = lastPassStats();
        for (size_t i = 0; i < stats.size(); ++i)
            std::fprintf(stderr, "crv: pass %-16s %10.3f ms %9lld changes %6lld gotos %9lld KB\n", kProcPasses[i].name,
                         stats[i].seconds * 1000.0, static_cast<long long>(stats[i].changes),
                         static_cast<long long>(stats[i].gotos), static_cast<long long>(stats[i].arenaBytes / 1024));
        // Whole kilobytes, rounded down: 1536 bytes print as 1.
        std::fprintf(stderr, "crv: run arena %lld KB in all\n", static_cast<long long>(gArena.used / 1024));
    }
    if (status != RunStatus::Ok) {
        // The specific reason is preferred; the general text for the status stands in when the run
        // gave none.
        std::fprintf(stderr, "crv: %s: %s\n", input.c_str(), reason.empty() ? runStatusText(status) : reason.c_str());
        return 1;
    }
    if (!exportHeaderPath.empty()) return exportHeaderFile(input, exportHeaderPath);
    return 0;
}
