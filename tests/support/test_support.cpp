/*
 * Gives the tests throwaway folders, whole-file reads and writes, the corpus list, and ways to run
 * a program and collect what it prints. External commands go through the shell, so paths and crv's
 * arguments are quoted first. runCrv redirects both streams into its own scratch folder and reads
 * them back before that folder is removed. captureStreamsImpl stays in the process and points the
 * diagnostic streams at temporary files while a callback runs.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pipeline/diagnostics.h"

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart, the counter folders within one: process
    // 812's third folder is t812_2.
    path_ = fs::path(CRV_BINARY_DIR) / "scratch" /
            ("t" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // A process that had the same id earlier may have left its folder behind.
    fs::remove_all(path_);
    fs::create_directories(path_);
}
ScratchDir::~ScratchDir() {
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}
std::string readText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

fs::path corpusDir() {
    fs::path p = fs::path(CRV_SOURCE_DIR) / ".." / "shared" / "corpus";
    if (fs::exists(p / "MANIFEST.tsv")) return fs::canonical(p);
    return {};
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    fs::path dir = corpusDir();
    if (dir.empty()) return files;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);  // column names
    while (std::getline(manifest, line)) {
        // Without a tab, find gives npos and the whole line is the name.
        std::string name = line.substr(0, line.find('\t'));
        if (!name.empty()) files.push_back(name);
    }
    return files;
}

namespace {
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
}  // namespace

CommandResult runCrv(const std::vector<std::string>& args, const fs::path& cwd) {
    ScratchDir tmp;
    std::string cmd;
    if (!cwd.empty()) cmd = "cd " + shellQuote(cwd.string()) + " && ";
    cmd += shellQuote(CRV_EXE);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    cmd += " >" + shellQuote((tmp / "out").string()) + " 2>" + shellQuote((tmp / "err").string());
    int status = std::system(cmd.c_str());
    CommandResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(tmp / "out");
    r.err = readText(tmp / "err");
    return r;
}

std::string firstClangError(const fs::path& file, const std::string& options) {
    if (std::system("clang-19 --version >/dev/null 2>&1") != 0) return {};
    // The options stay unquoted so that the shell splits them into separate flags.
    std::string command = "clang-19 --target=i686-pc-windows-msvc -fsyntax-only " + options + " " +
                          shellQuote(file.string()) + " 2>&1";
    std::string error;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[1024];
        // Reading goes on after the first error, so clang never writes into a closed pipe.
        while (std::fgets(line, sizeof line, out))
            if (error.empty() && std::strstr(line, "error:")) error = line;
        pclose(out);
    }
    return error;
}

Captured captureStreamsImpl(void (*fn)(void*), void* ctx) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    setDiagStreams(out, err);
    fn(ctx);
    // Detach the streams before slurp closes the files behind them.
    setDiagStreams(nullptr, nullptr);
    auto slurp = [](FILE* f) {
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    };
    return {slurp(out), slurp(err)};
}
