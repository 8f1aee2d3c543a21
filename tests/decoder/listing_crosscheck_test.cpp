// Every instruction line of the listing crv writes for the corpus files,
// against capstone at the same address: the bytes shown are the file's, the
// mnemonic is the decoded operation's, and that operation and its length
// agree with capstone's (or differ only by a known behaviour of the decoder).
// Each procedure is listed once.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "capstone_oracle.h"

namespace {

struct ListedLine {
    uint32_t address;
    std::string bytes;     // the hex pairs shown in the byte field
    std::string mnemonic;  // from column 20 to the next double space
};

// "%03ld %06lX " then the text: the bytes as hex pairs side by side, a
// space, a label maybe, then the mnemonic (a long field moves the rest
// right); synthetic lines have no address.
bool parseLine(const std::string& line, ListedLine& out) {
    if (line.size() < 11 + 20 || !std::isdigit(static_cast<unsigned char>(line[0])) || line[3] != ' ' || line[4] == ' ')
        return false;
    out.address = static_cast<uint32_t>(std::stoul(line.substr(4, 6), nullptr, 16));
    std::string text = line.substr(11);
    size_t end = text.find(' ');
    out.bytes = text.substr(0, end);
    size_t at = text.find_first_not_of(' ', end);
    if (at != std::string::npos && text[at] == 'L' && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))
        at = text.find_first_not_of(' ', text.find(':', at) + 1);
    std::string m = at == std::string::npos ? "" : text.substr(at);
    out.mnemonic = m.substr(0, m.find("  "));
    return true;
}

TEST(ListingCrossCheck, CorpusListingsAgreeWithCapstone) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus";
    Capstone cs;
    ASSERT_NE(cs.insn, nullptr);
    Tally tally;
    ScratchDir dir;
    uint64_t lines = 0, mismatched = 0;
    for (const std::string& name : files) {
        fs::path exe = dir / (name.substr(0, name.rfind('.')) + ".exe");
        fs::copy_file(corpusDir() / name, exe);
        fs::permissions(exe, fs::perms::owner_write, fs::perm_options::add);
        CommandResult r = runCrv({"-q", exe.string()}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << name << r.err;
        CodeSection section;
        ASSERT_TRUE(loadCodeSection(exe, section));
        ByteView code(section.file.data() + section.offset, section.size);

        std::istringstream listing(readText(fs::path(exe).replace_extension(".a")));
        std::set<std::string> procNames;
        std::set<uint32_t> procEntries;
        bool firstLine = false;
        std::string line;
        while (std::getline(listing, line)) {
            if (line.rfind("\t\tBeginProc ", 0) == 0) {
                EXPECT_TRUE(procNames.insert(line).second) << name << ": listed twice: " << line;
                firstLine = true;
                continue;
            }
            ListedLine l;
            if (!parseLine(line, l)) continue;
            if (firstLine) {
                EXPECT_TRUE(procEntries.insert(l.address).second) << name << ": two procedures at " << std::hex << l.address;
                firstLine = false;
            }
            ++lines;
            Icode ic;
            ASSERT_EQ(decodeBytes(code, section.address, l.address, ic), DECODE_OK) << name << ": " << line;
            uint32_t at = l.address - section.address;
            // The bytes shown are the file's, all of them.
            std::string fileBytes;
            for (uint32_t k = 0; k < ic.numBytes; ++k) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", code.data[at + k]);
                fileBytes += hex;
            }
            bool ok = l.bytes == fileBytes;
            // The mnemonic is the decoded operation's (string forms carry B/W;
            // 99h is CDQ, CWD with an operand-size prefix, 98h CWDE or CBW).
            std::string want = opcodeNames[ic.opcode];
            if (ic.opcode == OP_CDQ)
                want = (ic.flags & ImplicitDst) ? ((ic.flags & WordOp) ? "CWD" : "CDQ") : ((ic.flags & (WordOp | ByteOp)) ? "CBW" : "CWDE");
            ok = ok && l.mnemonic.rfind(want, 0) == 0;
            if (!ok) {
                ++mismatched;
                ADD_FAILURE() << name << ": " << line << " (decoded " << want << "/" << int(ic.numBytes) << ")";
            }
            tally.check(cs, code.data + at, section.size - at, l.address, ic);
        }
    }
    tally.report("listed instructions");
    std::printf("  %llu listing lines checked\n", static_cast<unsigned long long>(lines));
    EXPECT_GT(lines, 10000u);
    EXPECT_EQ(mismatched, 0u);
    EXPECT_EQ(tally.unexplained, 0u);
}

}  // namespace
