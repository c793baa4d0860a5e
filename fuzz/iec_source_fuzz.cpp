// Feeds any bytes to the IEC source's reader as the text of one file, or
// of two where a NUL byte parts them (so that types and programs may lie
// in either). Whatever they are, it must not crash nor hang; a refusal
// is a line for each fault, each naming one of the files, at most the
// bound and a count of the rest; a program it takes must hold what
// table_checks.h checks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/table_checks.h"
#include "plcsim/iec/fault_list.h"
#include "plcsim/iec/source.h"

namespace {

using fuzz_checks::require;

void check_refusal(const std::string &failure) {
    std::size_t lines = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = failure.find('\n', start);
        const std::string_view line =
            std::string_view(failure).substr(start, end == std::string::npos ? end : end - start);
        ++lines;
        const bool last = end == std::string::npos;
        require(line.starts_with("a.st:") || line.starts_with("b.st:") ||
                (last && lines == plcsim::MAX_FAULTS_SHOWN + 1 && line.starts_with("and ")));
        for (const char c : line) {
            require(c >= 0x20 && c < 0x7F);  // every odd byte escaped
        }
        if (last) {
            break;
        }
        start = end + 1;
    }
    require(lines <= plcsim::MAX_FAULTS_SHOWN + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<plcsim::SourceFile> files;
    const std::size_t nul = bytes.find('\0');
    files.push_back({"a.st", bytes.substr(0, nul)});
    if (nul != std::string::npos) {
        files.push_back({"b.st", bytes.substr(nul + 1)});
    }
    for (const plcsim::SourceFile &f : files) {
        (void)plcsim::is_iec_source(f.text);
    }
    auto program = plcsim::read_iec_program(files);
    if (!program) {
        check_refusal(program.error());
        return 0;
    }
    require(program->where.size() == program->table.symbols().size());
    fuzz_checks::check_table(program->table);
    return 0;
}
