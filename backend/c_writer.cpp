#include "backend/c_writer.h"

#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"

void writeFileHeader(FILE* file, const char* path) {
    std::fprintf(file, "/*\n * Input file\t: %s\n * File type\t: %s\n*/\n\n", path, "EXE");
}

bool writeCFile(const char* path, CallGraphNode* callGraphRoot) {
    (void)callGraphRoot;
    FILE* file = std::fopen(gRun.cTempName, "w");
    if (!file) {
        fatalError(6, gRun.cFileName);
        reportError(6, gRun.cFileName);
        return false;
    }
    progressText("Corvalt: Writing C file %s\n", gRun.cFileName);
    writeFileHeader(file, path);
    bool ok = std::ferror(file) == 0;
    ok = std::fclose(file) == 0 && ok;
    progressText("Corvalt: Finished writing C file\n");
    return ok;
}
