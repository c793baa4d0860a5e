/*
 * Joins the parsed declarations of all the files into one symbol table, or into one report of the
 * faults found on the way. ProgramReader parses each file, enters the types and programs, resolves
 * the types, builds the variables of each program once, and last puts them in the table under a
 * prefix for each instance. The reader and its type resolver share one list of faults, and a
 * single entry there fails the whole read. is_iec_source stands apart and looks only at a text's
 * tokens to tell its kind.
 */
#include "plcsim/iec/source.h"

#include <algorithm>
#include <array>
#include <map>

#include "plcsim/iec/declared_names.h"
#include "plcsim/iec/fault_list.h"
#include "plcsim/iec/parser.h"
#include "plcsim/iec/types.h"
#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

using iec::CaseLess;
using iec::Section;

// A variable as served, before the name of what it belongs to is put in front.
struct Variable {
    Symbol symbol;
    std::size_t file = 0;
    std::size_t line = 0;
};

class ProgramReader {
public:
    explicit ProgramReader(const std::vector<SourceFile> &files);
    Parsed<ReadProgram> read();

private:
    struct Program {
        std::size_t file = 0;
        // Points into syntax_, which therefore must not grow or be moved once declare_units() has
        // run.
        const iec::UnitSyntax *unit = nullptr;
        std::vector<Variable> variables;
        bool run = false;  // by a configuration's instance
    };

    void fault(std::size_t file, std::size_t line, std::string what) {
        faults_.push_back({file, line, std::move(what)});
    }
    void declare_units();
    std::vector<Variable> variables_of(std::size_t file, const iec::UnitSyntax &unit);
    std::optional<Variable> variable(std::size_t file, const iec::VarBlock &block,
                                     const iec::VariableSyntax &v);
    void serve(const std::vector<Variable> &variables, const std::string &prefix);
    void serve_instances();

    const std::vector<SourceFile> &files_;
    std::vector<std::string> paths_;
    std::vector<iec::FileSyntax> syntax_;
    std::vector<iec::Fault> faults_;
    iec::TypeResolver types_;
    std::map<std::string, Program, CaseLess> programs_;
    ReadProgram out_;
    DeclaredNames names_;
};

ProgramReader::ProgramReader(const std::vector<SourceFile> &files)
    : files_(files), types_(paths_, faults_) {
    for (const SourceFile &f : files_) {
        paths_.push_back(f.path);
    }
}

// Enters the names before anything is resolved, which is what lets a type or program be used ahead
// of its declaration or from another file. Of two programs with one name the first is kept.
void ProgramReader::declare_units() {
    for (std::size_t file = 0; file < syntax_.size(); ++file) {
        const iec::FileSyntax &s = syntax_[file];
        for (const iec::TypeDeclaration &d : s.types) {
            types_.declare(file, d);
        }
        for (const iec::UnitSyntax &b : s.functionBlocks) {
            types_.declare_block(file, b);
        }
        for (const iec::UnitSyntax &p : s.programs) {
            if (const auto first = programs_.find(p.name); first != programs_.end()) {
                fault(file, p.line,
                      "PROGRAM " + p.name + " is declared twice (first " +
                          (first->second.file == file ? "on " : "at ") +
                          types_.where(first->second.file, first->second.unit->line, file) + ")");
                continue;
            }
            programs_[p.name] = Program{file, &p, {}, false};
        }
    }
}

// Builds the symbol under its bare name, or returns nothing once a fault is noted here or in the
// resolver, so callers simply leave the variable out. The type comes first, as the start value and
// the behaviours are read against it.
std::optional<Variable> ProgramReader::variable(std::size_t file, const iec::VarBlock &block,
                                                const iec::VariableSyntax &v) {
    const auto type = types_.type_of(file, v.type, block.section);
    if (!type) {
        return std::nullopt;
    }
    if (block.constant && types_.is_block(*type)) {
        fault(file, v.line,
              v.name + " is an instance of the function block " + type->name() +
                  ", which VAR CONSTANT cannot hold");
        return std::nullopt;
    }
    auto start = types_.start_of(file, v, *type);
    if (!start) {
        return std::nullopt;
    }
    Variable out{{}, file, v.line};
    Symbol &s = out.symbol;
    if (v.behaviour) {
        auto behaviour = parse_behaviour(v.behaviour->text, *type);
        if (!behaviour) {
            fault(file, v.behaviour->line, "{" + v.behaviour->text + "}: " + behaviour.error());
            return std::nullopt;
        }
        s.behaviour = std::move(*behaviour);
    }
    s.movingParts = types_.moving_parts(*type);
    s.name = v.name;
    s.type = *type;
    s.value = std::move(*start);
    for (const iec::Placed &moved : v.partBehaviours) {
        const std::string_view text = moved.text;
        // Without a blank find_first_of gives npos, which min turns into the text's length: the
        // whole text is then the part, and the behaviour's text is empty.
        const std::size_t blank = std::min(text.find_first_of(" \t\r\n"), text.size());
        const auto part = part_of(s, text.substr(0, blank));
        if (!part) {
            fault(file, moved.line,
                  "{" + moved.text + "}: " + s.name + " has no part " +
                      std::string(text.substr(0, blank)));
            return std::nullopt;
        }
        const std::string path = part->name.substr(s.name.size());
        if (SymbolTable::behaviour_of(*part) != nullptr) {
            fault(file, moved.line,
                  "{" + moved.text + "}: " + part->name + " moves by a behaviour already");
            return std::nullopt;
        }
        auto behaviour = parse_behaviour(text::trim(text.substr(blank)), part->type);
        if (!behaviour) {
            fault(file, moved.line, "{" + moved.text + "}: " + behaviour.error());
            return std::nullopt;
        }
        s.movingParts.push_back({path, std::move(*behaviour)});
    }
    s.constant = block.constant;
    s.retain = block.retain;
    s.address = v.address;
    return out;
}

// One map of names spans all the unit's blocks, so a name in VAR_TEMP and again in VAR is a
// duplicate, although VAR_TEMP gives no symbol. The type of a variable that is not served is not
// looked at here.
std::vector<Variable> ProgramReader::variables_of(std::size_t file, const iec::UnitSyntax &unit) {
    std::vector<Variable> out;
    std::map<std::string, std::size_t, CaseLess> lines;
    for (const iec::VarBlock &block : unit.blocks) {
        const bool served = block.section == Section::VAR || block.section == Section::INPUT ||
                            block.section == Section::OUTPUT || block.section == Section::IN_OUT;
        for (const iec::VariableSyntax &v : block.variables) {
            if (v.name.empty()) {
                fault(file, v.line, "AT " + v.address + " needs a name in a PROGRAM");
                continue;
            }
            if (const auto first = lines.find(v.name); first != lines.end()) {
                fault(file, v.line,
                      v.name + " is declared twice (first on line " +
                          std::to_string(first->second) + ")");
                continue;
            }
            lines.emplace(v.name, v.line);
            if (served) {
                if (auto made = variable(file, block, v)) {
                    out.push_back(std::move(*made));
                }
            }
        }
    }
    return out;
}

// Works on a copy of each symbol, as one program's variables may be served several times: nRun
// becomes Line1.nRun and Line2.nRun.
void ProgramReader::serve(const std::vector<Variable> &variables, const std::string &prefix) {
    for (const Variable &v : variables) {
        Symbol s = v.symbol;
        s.name = prefix + s.name;
        const std::string where = paths_[v.file] + ":" + std::to_string(v.line);
        if (auto why = names_.add(out_.table, std::move(s), where)) {
            fault(v.file, v.line, std::move(*why));
        } else {
            // Pushed only when the table took the symbol, which keeps where[i] the place of the
            // table's symbol i.
            out_.where.push_back(where);
        }
    }
}

// Decides whose variables are served and under which prefix. One CONFIGURATION in any file is
// enough to switch all files from program names to instance names.
void ProgramReader::serve_instances() {
    const bool configured =
        std::any_of(syntax_.begin(), syntax_.end(), [](const auto &s) { return s.configuration; });
    if (!configured) {
        // No configuration says what runs: each program, under its own name.
        for (auto &[name, program] : programs_) {
            program.run = true;
        }
        // Walks the files rather than programs_, whose order is by name, so that the table follows
        // the declarations. Comparing the unit's address passes over a second PROGRAM of a name
        // already taken, which programs_ does not hold.
        for (std::size_t file = 0; file < syntax_.size(); ++file) {
            for (const iec::UnitSyntax &p : syntax_[file].programs) {
                const auto it = programs_.find(p.name);
                if (it != programs_.end() && it->second.unit == &p) {
                    serve(it->second.variables, p.name + ".");
                }
            }
        }
        return;
    }
    std::map<std::string, std::pair<std::size_t, std::size_t>, CaseLess> instances;
    for (std::size_t file = 0; file < syntax_.size(); ++file) {
        for (const iec::ProgramInstance &i : syntax_[file].instances) {
            const auto it = programs_.find(i.program);
            if (it == programs_.end()) {
                fault(
                    file, i.line,
                    "PROGRAM " + i.name + " runs " + i.program + ", which is no declared PROGRAM");
                continue;
            }
            if (const auto first = instances.find(i.name); first != instances.end()) {
                fault(file, i.line,
                      "the program instance " + i.name + " is declared twice (first " +
                          (first->second.first == file ? "on " : "at ") +
                          types_.where(first->second.first, first->second.second, file) + ")");
                continue;
            }
            instances.emplace(i.name, std::pair{file, i.line});
            it->second.run = true;
            serve(it->second.variables, i.name + ".");
        }
    }
    for (const auto &[name, program] : programs_) {
        if (!program.run) {
            out_.notes.push_back(paths_[program.file] + ":" + std::to_string(program.unit->line) +
                                 ": note: PROGRAM " + name +
                                 " runs in no task of the configuration, so it is not served");
        }
    }
}

// Goes on through the stages even when an earlier one noted faults, and only the end decides
// between failure and table. The order matters: names before resolving, types before variables,
// variables before they are served.
Parsed<ReadProgram> ProgramReader::read() {
    for (std::size_t file = 0; file < files_.size(); ++file) {
        syntax_.push_back(iec::parse_file(files_[file].text));
        for (const iec::Placed &f : syntax_.back().faults) {
            fault(file, f.line, f.text);
        }
    }
    declare_units();
    types_.resolve_all();
    // Built once for each program, not for each instance, so a faulty declaration is reported once
    // however many instances run it.
    for (auto &[name, program] : programs_) {
        program.variables = variables_of(program.file, *program.unit);
    }
    for (std::size_t file = 0; file < syntax_.size(); ++file) {
        std::vector<Variable> globals;
        for (const iec::VarBlock &block : syntax_[file].globals) {
            for (const iec::VariableSyntax &v : block.variables) {
                if (v.name.empty()) {
                    out_.notes.push_back(paths_[file] + ":" + std::to_string(v.line) +
                                         ": note: AT " + v.address +
                                         " has no name, so it is not served");
                } else if (auto made = variable(file, block, v)) {
                    globals.push_back(std::move(*made));
                }
            }
        }
        serve(globals, "");
    }
    serve_instances();
    if (!faults_.empty()) {
        // The stages do not find faults in the order of the text, so they are sorted by file as
        // given, then by line. Being stable, the sort leaves those of one line in the order found.
        std::stable_sort(faults_.begin(), faults_.end(), [](const auto &a, const auto &b) {
            return a.file != b.file ? a.file < b.file : a.line < b.line;
        });
        std::vector<std::string> lines;
        for (const iec::Fault &f : faults_) {
            lines.push_back(
                text::visible(paths_[f.file] + ":" + std::to_string(f.line) + ": " + f.what));
        }
        return Parsed<ReadProgram>::failure(fault_report(lines));
    }
    for (std::string &note : out_.notes) {
        note = text::visible(note);
    }
    return std::move(out_);
}

}  // namespace

bool is_iec_source(std::string_view text) {
    iec::Lexer lexer(text);
    constexpr std::array<std::string_view, 9> UNITS{"PROGRAM",       "FUNCTION_BLOCK", "FUNCTION",
                                                    "CONFIGURATION", "VAR_GLOBAL",     "INTERFACE",
                                                    "METHOD",        "ACTION",         "PROPERTY"};
    bool types = false;
    for (iec::Token t = lexer.next(); t.kind != iec::TokenKind::END; t = lexer.next()) {
        if (t.kind == iec::TokenKind::PRAGMA) {
            continue;
        }
        if (iec::is_keyword(t, "TYPE")) {
            types = true;
            while (t.kind != iec::TokenKind::END && !iec::is_keyword(t, "END_TYPE")) {
                if (t.kind == iec::TokenKind::OTHER && t.text == "#") {
                    return false;  // a symbol file's comment, never IEC's
                }
                t = lexer.next();
            }
            // A TYPE block left open counts as IEC source; the break keeps the loop's header from
            // asking the lexer for a token past the end.
            if (t.kind == iec::TokenKind::END) {
                break;
            }
            continue;
        }
        return std::any_of(UNITS.begin(), UNITS.end(),
                           [&t](std::string_view unit) { return iec::is_keyword(t, unit); });
    }
    return types;
}

Parsed<ReadProgram> read_iec_program(const std::vector<SourceFile> &files) {
    return ProgramReader(files).read();
}

}  // namespace plcsim
