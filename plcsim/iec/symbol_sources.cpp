#include "plcsim/iec/symbol_sources.h"

#include "plcsim/iec/declared_names.h"
#include "plcsim/iec/fault_list.h"
#include "plcsim/iec/source.h"
#include "plcsim/plc/symbol_file.h"
#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

// The failure's lines, each a line of its own in the report.
void add_lines(std::vector<std::string> &lines, const std::string &failure) {
    std::size_t start = 0;
    for (std::size_t end = failure.find('\n'); end != std::string::npos;
         start = end + 1, end = failure.find('\n', start)) {
        lines.push_back(failure.substr(start, end - start));
    }
    lines.push_back(failure.substr(start));
}

}  // namespace

Parsed<LoadedSymbols> load_symbol_files(const std::vector<std::string> &paths) {
    std::vector<std::string> faults;
    std::vector<SourceFile> iecFiles;
    // Each table with the file it came from, in the order given; the IEC
    // program's in the place of its first file.
    struct Read {
        SymbolTable table;
        std::vector<std::string> where;
    };
    std::vector<Read> tables;
    std::size_t iecPlace = SIZE_MAX;
    for (const std::string &path : paths) {
        auto text = read_symbol_file(path);
        if (!text) {
            faults.push_back(text::visible(text.error()));
        } else if (is_iec_source(*text)) {
            iecPlace = std::min(iecPlace, tables.size());
            iecFiles.push_back({path, std::move(*text)});
        } else if (auto table = SymbolTable::parse(*text, path)) {
            std::vector<std::string> where(table->symbols().size(), path);
            tables.push_back({std::move(*table), std::move(where)});
        } else {
            faults.push_back(table.error());
        }
    }
    LoadedSymbols out;
    if (!iecFiles.empty()) {
        if (auto program = read_iec_program(iecFiles)) {
            out.notes = std::move(program->notes);
            tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(iecPlace),
                          Read{std::move(program->table), std::move(program->where)});
        } else {
            add_lines(faults, program.error());
        }
    }
    if (tables.size() == 1 && faults.empty()) {
        // One table is whole already: its reader refused every name that
        // joining it would (given twice, a part of another, too long).
        out.table = std::move(tables.front().table);
        return out;
    }
    std::size_t symbols = 0;
    for (const Read &read : tables) {
        symbols += read.table.symbols().size();
    }
    out.table.reserve(symbols);
    DeclaredNames names;
    for (Read &read : tables) {
        for (std::size_t i = 0; i < read.table.symbols().size(); ++i) {
            if (auto why =
                    names.add(out.table, std::move(read.table.symbols()[i]), read.where[i])) {
                faults.push_back(text::visible(read.where[i] + ": " + *why));
            }
        }
    }
    if (!faults.empty()) {
        return Parsed<LoadedSymbols>::failure(fault_report(faults));
    }
    return out;
}

}  // namespace plcsim
