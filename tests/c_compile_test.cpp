// X.c is C that today's compilers accept: clang 19 with its default errors
// and the conversions between integers, pointers and function pointers made
// errors, as current compilers treat them, with crv.h, for the 32-bit
// Windows target. Checked on every built sample and every shared corpus file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "pipeline/settings.h"
#include "support/test_support.h"

namespace {

bool haveClang19() { return std::system("clang-19 --version >/dev/null 2>&1") == 0; }

// The compiler's error lines for the file, at most `limit` of them.
std::string compileErrors(const fs::path& c, int* count) {
    std::string command = "clang-19 --target=i686-pc-windows-msvc -fsyntax-only -ferror-limit=0 -w "
                          "-Werror=int-conversion -Werror=incompatible-pointer-types "
                          "-Werror=incompatible-function-pointer-types -include " +
                          (fs::path(CRV_BINARY_DIR) / "crv.h").string() + " " + c.string() + " 2>&1";
    std::string errors;
    *count = 0;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, out))
            if (std::strstr(line, "error:") && ++*count <= 5) errors += line;
        pclose(out);
    }
    return errors;
}

void expectCompiles(const fs::path& exe) {
    std::string bytes = readText(exe);
    RunOutputs out;
    std::string reason;
    RunStatus status = RunStatus::Ok;
    std::string dataDir = gSettings.dataDir;
    gSettings.dataDir = CRV_BINARY_DIR;
    captureStreams([&] {
        status = runDecompileBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                   exe.filename().c_str(), &out, &reason);
    });
    gSettings.dataDir = dataDir;
    ASSERT_EQ(status, RunStatus::Ok) << exe << ": " << reason;
    ScratchDir dir;
    fs::path c = dir / "x.c";
    writeText(c, out.c);
    int count = 0;
    std::string errors = compileErrors(c, &count);
    EXPECT_EQ(count, 0) << exe << ":\n" << errors;
}

}  // namespace

TEST(CFile, EverySampleCompilesWithTodaysCompiler) {
    if (!haveClang19()) GTEST_SKIP() << "clang-19 is not installed";
    fs::path samples = fs::path(CRV_BINARY_DIR) / "samples";
    int seen = 0;
    if (fs::exists(samples))
        for (const auto& entry : fs::directory_iterator(samples))
            if (entry.path().extension() == ".exe") {
                expectCompiles(entry.path());
                ++seen;
            }
    if (seen == 0) GTEST_SKIP() << "the sample programs are not built";
}

TEST(CFile, EveryCorpusFileCompilesWithTodaysCompiler) {
    if (!haveClang19()) GTEST_SKIP() << "clang-19 is not installed";
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    for (const std::string& name : files) expectCompiles(corpusDir() / name);
}
