// Feeds arbitrary bytes to the loader and to a whole run: nothing may crash,
// hang or read outside the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/pe_image.h"
#include "pipeline/arena.h"
#include "pipeline/diagnostics.h"
#include "driver/driver.h"
#include "pipeline/run_state.h"

namespace {
std::string gDir;
FILE* gNull = nullptr;

void silentBox(const char*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/crv-fuzz-XXXXXX";
    gDir = mkdtemp(tmpl);
    gNull = std::fopen("/dev/null", "w");
    setDiagStreams(gNull, gNull);
    setMessageSink(silentBox);
    setQuiet(true);
    arenaCreate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * 1024 * 1024) return 0;
    {
        // The image lives only in this block and is gone before the full run starts. RunStop is
        // the loader's refusal of an input; another exception type would escape and count as a
        // crash.
        arenaRewind();
        PeImage image;
        try {
            loadImageFromBytes(image, data, static_cast<uint32_t>(size));
        } catch (const RunStop&) {
        }
    }
    std::string path = gDir + "/input.exe";
    // Each input reuses the one path, and "wb" truncates it, so a shorter input keeps no tail of a
    // longer one.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    runDecompile(path.c_str());
    return 0;
}
