/*
 * Turns declared types from tokens into finished PlcTypes. declare() and declare_block() have to
 * enter the names first; resolve_all() then works depth first, with type_of() calling back into
 * resolve() for the named types it meets, and a state on each entry stops repeats and cycles.
 * Structures are known by their address: blocks_ and moving_ record under it which are function
 * blocks and which of their parts move. A fault is noted where it is found, and false, null or
 * nullopt passes the failure up.
 */
#include "plcsim/iec/types.h"

#include <algorithm>
#include <array>

namespace plcsim::iec {

namespace {

// How deep named types may nest, each in the next: well past what a
// program declares, and short of what the reader's stack could take.
constexpr std::size_t MAX_TYPE_NESTING = 64;

// Words that belong to the way a type is written, so type_of() neither looks them up nor reports
// them as undeclared. INT and the like need no place here, as parse_type() knows them.
constexpr std::array<std::string_view, 5> TYPE_KEYWORDS{"ARRAY", "OF", "POINTER", "REFERENCE",
                                                        "TO"};

bool type_keyword(const Token &t) {
    return std::any_of(TYPE_KEYWORDS.begin(), TYPE_KEYWORDS.end(),
                       [&t](std::string_view k) { return is_keyword(t, k); });
}

}  // namespace

std::string TypeResolver::where(std::size_t file, std::size_t line, std::size_t from) const {
    return file == from ? "line " + std::to_string(line)
                        : paths_[file] + ":" + std::to_string(line);
}

TypeResolver::Named *TypeResolver::claim(std::size_t file, std::size_t line,
                                         const std::string &name) {
    if (const auto first = types_.find(name); first != types_.end()) {
        fault(file, line,
              "type " + name + " is declared twice (first " +
                  (first->second.file == file ? "on " : "at ") +
                  where(first->second.file, first->second.line, file) + ")");
        return nullptr;
    }
    if (parse_type(name)) {
        fault(file, line, name + " is a type of the PLC's own");
        return nullptr;
    }
    if (standard_block(name)) {
        fault(file, line, name + " is a standard function block");
        return nullptr;
    }
    Named &n = types_[name];
    n.file = file;
    n.line = line;
    return &n;
}

// Keeps a pointer to the declaration, not a copy, so the syntax must stay in place for as long as
// types are resolved.
void TypeResolver::declare(std::size_t file, const TypeDeclaration &declaration) {
    if (Named *n = claim(file, declaration.line, declaration.name)) {
        n->declaration = &declaration;
    }
}

void TypeResolver::declare_block(std::size_t file, const UnitSyntax &block) {
    if (Named *n = claim(file, block.line, block.name)) {
        n->block = &block;
    }
}

// Resolves types that no variable uses as well, so their faults are reported too. Looking up a
// standard block inserts into types_ during this walk, so the container must keep its iterators
// and references valid on insertion.
void TypeResolver::resolve_all() {
    for (auto &[name, type] : types_) {
        // A block without variables (methods alone) is a fault only where
        // an instance of it is to hold a value.
        const bool empty = type.block != nullptr && !type.block->extends &&
                           std::none_of(type.block->blocks.begin(), type.block->blocks.end(),
                                        [](const VarBlock &b) { return !b.variables.empty(); });
        if (!empty) {
            resolve(name, type, 0);
        }
    }
}

// Null means a word with no entry, be it INT or an undeclared name, and the caller has to tell
// them apart. A standard block gets its entry on first use, already DONE and without a syntax
// pointer, so resolve() returns at once and does not go on to resolve_kind().
TypeResolver::Named *TypeResolver::named(const std::string &name) {
    if (const auto it = types_.find(name); it != types_.end()) {
        return &it->second;
    }
    const auto standard = standard_block(name);
    if (!standard) {
        return nullptr;
    }
    Named &n = types_[name];
    n.state = State::DONE;
    n.type = *standard;
    blocks_.insert(standard->structure.get());
    name_type(names_, name, n.type);
    return &n;
}

// True once type.type is final. A type that failed before answers false without another fault, so
// one bad declaration is reported once and not at every use.
bool TypeResolver::resolve(const std::string &name, Named &type, std::size_t depth) {
    switch (type.state) {
    case State::DONE:
        return true;
    case State::FAILED:
        return false;
    case State::RESOLVING: {
        // If A holds B, B holds C and C holds A, resolving_ is A, B, C when A comes up again, and
        // the message is "A contains itself, through B, C". The outer call for A sets FAILED when
        // this false gets back to it.
        const auto first = std::find(resolving_.begin(), resolving_.end(), name);
        std::string through;
        for (auto it = first + 1; it != resolving_.end(); ++it) {
            through += (through.empty() ? ", through " : ", ") + *it;
        }
        fault(type.file, type.line, name + " contains itself" + through);
        return false;
    }
    case State::OPEN:
        break;
    }
    if (depth > MAX_TYPE_NESTING) {
        fault(type.file, type.line,
              name + " nests more than " + std::to_string(MAX_TYPE_NESTING) + " types deep");
        type.state = State::FAILED;
        return false;
    }
    type.state = State::RESOLVING;
    resolving_.push_back(name);
    const auto resolved = resolve_kind(name, type, depth);
    resolving_.pop_back();
    if (!resolved) {
        type.state = State::FAILED;
        return false;
    }
    type.type = *resolved;
    type.state = State::DONE;
    name_type(names_, name, type.type);
    return true;
}

std::optional<PlcType> TypeResolver::resolve_kind(const std::string &name, Named &type,
                                                  std::size_t depth) {
    if (type.block != nullptr) {
        return block_of(name, type, depth);
    }
    const TypeDeclaration &d = *type.declaration;
    std::optional<PlcType> resolved;
    switch (d.type.kind) {
    case TypeSyntax::Kind::NAMED:
        resolved = type_of(type.file, d.type, Section::VAR, depth);
        break;
    case TypeSyntax::Kind::ENUM:
        return enumeration_of(name, type);
    case TypeSyntax::Kind::STRUCT: {
        std::vector<DeclaredMember> members;
        std::map<std::string, std::size_t, CaseLess> lines;
        std::vector<MovingPart> moving;
        if (!add_members(name, type.file, d.type.members, Section::VAR, depth, members, lines,
                         moving)) {
            return std::nullopt;
        }
        // Laid out first to have a type against which the start value can be read, and again below
        // once each member's start has been replaced.
        resolved = structure_of(name, type.file, members, d.line);
        if (resolved && d.start) {
            // The structure's own start value is its members': an array of
            // it, or a member of its type, starts with it too.
            const auto start = initial_value(*resolved, d.start->text);
            if (!start) {
                fault(type.file, d.start->line,
                      "the start value of " + name + ": " + start.error());
                return std::nullopt;
            }
            // members[i] and the laid out member i must be the same one. A member at offset 4 with
            // size 2 takes bytes 4 and 5 of the start value.
            for (std::size_t i = 0; i < members.size(); ++i) {
                const StructMember &laid = resolved->structure->members[i];
                const auto from = start->begin() + laid.offset;
                members[i].start.assign(from, from + laid.type.size());
            }
            resolved = structure_of(name, type.file, members, d.line);
        }
        if (resolved) {
            moving_[resolved->structure.get()] = std::move(moving);
        }
        return resolved;
    }
    }
    // Only an alias gets here. Its start cannot live in the type, which for T_Level : INT := 5 is
    // plain INT, so it is kept beside it and start_of() looks it up by the alias's name.
    if (resolved && d.start) {
        auto start = initial_value(*resolved, d.start->text);
        if (!start) {
            fault(type.file, d.start->line, "the start value of " + name + ": " + start.error());
            return std::nullopt;
        }
        type.start = std::move(*start);
    }
    return resolved;
}

std::optional<PlcType> TypeResolver::enumeration_of(const std::string &declaredName, Named &type) {
    const TypeDeclaration &d = *type.declaration;
    const std::string name = d.anonymous ? "the enumeration" : declaredName;
    Elementary base = Elementary::INT;
    if (!d.type.base.empty()) {
        const auto parsed = parse_type(joined(d.type.base));
        if (!parsed || !parsed->elementary() || !is_whole_number(parsed->element)) {
            fault(type.file, d.type.base.front().line,
                  "an enumeration's base is a whole number type such as INT or DINT, not " +
                      joined(d.type.base));
            return std::nullopt;
        }
        base = parsed->element;
    }
    std::vector<EnumValue> values;
    std::map<std::string, std::size_t, CaseLess> lines;
    // (A, B := 5, C) gives 0, 5 and 6: a value written without a number takes the one before it
    // plus 1.
    std::int64_t next = 0;
    for (const EnumeratorSyntax &v : d.type.values) {
        if (const auto first = lines.find(v.name); first != lines.end()) {
            fault(type.file, v.line,
                  name + " has two values named " + v.name + " (first on line " +
                      std::to_string(first->second) + ")");
            return std::nullopt;
        }
        lines.emplace(v.name, v.line);
        values.push_back({v.name, v.value.value_or(next)});
        next = values.back().value + 1;
    }
    // An index into values, not a number: for (A := 10, B := 20) := B it is 1. Without a start
    // value it stays 0, the first value written.
    std::size_t startIndex = 0;
    if (d.start) {
        // := GREEN, or E_Color#GREEN
        std::string_view given = d.start->text;
        if (const auto hash = given.find('#'); hash != std::string_view::npos) {
            given.remove_prefix(hash + 1);
        }
        const auto it = std::find_if(values.begin(), values.end(), [given](const EnumValue &e) {
            return same_name(e.name, given);
        });
        if (it == values.end()) {
            fault(type.file, d.start->line, name + " has no value " + d.start->text);
            return std::nullopt;
        }
        startIndex = static_cast<std::size_t>(it - values.begin());
    }
    auto made =
        enumeration(d.anonymous ? std::string() : name, base, std::move(values), startIndex);
    if (!made) {
        fault(type.file, d.line, made.error());
        return std::nullopt;
    }
    return *made;
}

// Lays a function block out as a structure, the base's members ahead of its own. Constants,
// temporaries and externals get no place in it, so their types are not looked at here.
std::optional<PlcType> TypeResolver::block_of(const std::string &name, const Named &type,
                                              std::size_t depth) {
    const UnitSyntax &block = *type.block;
    std::vector<DeclaredMember> members;
    std::map<std::string, std::size_t, CaseLess> lines;
    std::vector<MovingPart> moving;
    if (block.extends) {
        // The base's variables come first, laid out as its own.
        Named *base = named(block.extends->text);
        // A standard block has no syntax, so it is known by its type instead; a declared structure
        // or enumeration fails both tests.
        if (base == nullptr || (base->block == nullptr && !is_block(base->type))) {
            fault(type.file, block.extends->line,
                  name + " extends " + block.extends->text + ", which is no function block");
            return std::nullopt;
        }
        if (!resolve(block.extends->text, *base, depth + 1)) {
            return std::nullopt;
        }
        const StructType &laid = *base->type.structure;
        for (const StructMember &m : laid.members) {
            // Each base member brings its own slice of the base's start bytes. It is listed at the
            // line of EXTENDS, because the base may be in another file and the message for a
            // repeated name gives a line alone.
            const auto from = laid.start.begin() + m.offset;
            members.push_back({m.name, m.type, {from, from + m.type.size()}});
            lines.emplace(m.name, block.extends->line);
        }
        moving = moving_parts(base->type);
    }
    bool ok = true;
    for (const VarBlock &b : block.blocks) {
        const bool member =
            !b.constant && (b.section == Section::VAR || b.section == Section::INPUT ||
                            b.section == Section::OUTPUT || b.section == Section::IN_OUT);
        if (member &&
            !add_members(name, type.file, b.variables, b.section, depth, members, lines, moving)) {
            ok = false;
        }
    }
    if (!ok) {
        return std::nullopt;
    }
    auto made = structure_of(name, type.file, members, block.line);
    if (made) {
        blocks_.insert(made->structure.get());
        moving_[made->structure.get()] = std::move(moving);
    }
    return made;
}

// Appends to into, lines and moving, which block_of() passes for one VAR block after another, so a
// name repeated across blocks is found. A faulty member is skipped and the rest are still read; on
// false the callers drop what was gathered.
bool TypeResolver::add_members(const std::string &owner, std::size_t file,
                               const std::vector<VariableSyntax> &members, Section section,
                               std::size_t depth, std::vector<DeclaredMember> &into,
                               std::map<std::string, std::size_t, CaseLess> &lines,
                               std::vector<MovingPart> &moving) {
    bool ok = true;
    for (const VariableSyntax &m : members) {
        if (m.name.empty()) {
            continue;  // AT %I* : BOOL, a block's own wiring to the process image
        }
        if (const auto first = lines.find(m.name); first != lines.end()) {
            fault(file, m.line,
                  owner + " has two members named " + m.name + " (first on line " +
                      std::to_string(first->second) + ")");
            ok = false;
            continue;
        }
        lines.emplace(m.name, m.line);
        const auto type = type_of(file, m.type, section, depth + 1);
        if (!type) {
            ok = false;
            continue;
        }
        auto start = start_of(file, m, *type);
        if (!start) {
            ok = false;
            continue;
        }
        if (m.behaviour) {
            auto behaviour = parse_behaviour(m.behaviour->text, *type);
            if (!behaviour) {
                fault(file, m.behaviour->line, "{" + m.behaviour->text + "}: " + behaviour.error());
                ok = false;
                continue;
            }
            moving.push_back({"." + m.name, std::move(*behaviour)});
        }
        // Paths grow by one member at each level: if fLevel moves in ST_Tank, a member aTanks :
        // ARRAY[1..2] OF ST_Tank adds .aTanks[1].fLevel and .aTanks[2].fLevel.
        for (MovingPart &inner : moving_parts(*type)) {
            moving.push_back({"." + m.name + inner.path, std::move(inner.behaviour)});
        }
        into.push_back({m.name, *type, std::move(*start)});
    }
    return ok;
}

std::vector<MovingPart> TypeResolver::moving_parts(const PlcType &type) const {
    if (!type.structure) {
        return {};
    }
    if (type.array()) {
        const std::vector<MovingPart> inner = moving_parts(type.element_type());
        std::vector<MovingPart> out;
        for (std::uint64_t i = 0; !inner.empty() && i < type.count(); ++i) {
            const std::string index = type.index_text(i);
            for (const MovingPart &p : inner) {
                out.push_back({index + p.path, p.behaviour});
            }
        }
        return out;
    }
    const auto it = moving_.find(type.structure.get());
    return it == moving_.end() ? std::vector<MovingPart>{} : it->second;
}

// Adds the fault and a size limit to make_struct(): the description's size, 1 and the value's size
// together may reach MAX_VALUE_SIZE but not pass it.
std::optional<PlcType> TypeResolver::structure_of(const std::string &name, std::size_t file,
                                                  const std::vector<DeclaredMember> &members,
                                                  std::size_t line) {
    auto structure = make_struct(name, members);
    if (!structure) {
        fault(file, line, structure.error());
        return std::nullopt;
    }
    PlcType type;
    type.structure = std::move(*structure);
    if (type.description_size() + 1 + type.size() > MAX_VALUE_SIZE) {
        fault(file, line, name + "'s members and value take more than one answer may carry");
        return std::nullopt;
    }
    return type;
}

// Resolves the names in a copy of the tokens, since start_of() still reads the declaration's own,
// then has the joined text parsed with names_ to find them in.
std::optional<PlcType> TypeResolver::type_of(std::size_t file, const TypeSyntax &type,
                                             Section section, std::size_t depth) {
    // Each named type resolved first, and written as parse_type knows it.
    // What a pointer or a reference points to is only named: a structure
    // may hold a pointer to its own type.
    std::vector<Token> tokens = type.tokens;
    // A VAR_IN_OUT variable is a reference without TO being written, so its type begins as pointed
    // to. The mark lasts up to the next word: in POINTER TO ST_Node it covers ST_Node, but in
    // POINTER TO ARRAY[1..3] OF ST_Node only ARRAY, and ST_Node is resolved.
    bool pointed = section == Section::IN_OUT;
    for (Token &t : tokens) {
        const bool afterTo = pointed;
        pointed = is_keyword(t, "TO") || (pointed && t.kind != TokenKind::WORD);
        if (t.kind != TokenKind::WORD || type_keyword(t)) {
            continue;
        }
        if (named(t.text) == nullptr) {
            // A name that is pointed to is not resolved, so that it exists is checked here; other
            // unknown names are left to the parse below.
            if (afterTo && !parse_type(t.text)) {
                fault(file, t.line, "undeclared type " + t.text);
                return std::nullopt;
            }
            continue;
        }
        const auto found = types_.find(t.text);
        if (!afterTo && !resolve(found->first, found->second, depth + 1)) {
            return std::nullopt;
        }
        t.text = found->first;
    }
    const std::string text = joined(tokens);
    auto parsed =
        section == Section::IN_OUT ? reference_to(text, names_) : parse_type(text, names_);
    if (parsed) {
        return *parsed;
    }
    // Reached only on failure, to name an undeclared word at its own line; if there is none, the
    // parse's own error stands at the type's line.
    for (const Token &t : tokens) {
        if (t.kind == TokenKind::WORD && !type_keyword(t) && !types_.contains(t.text) &&
            !parse_type(t.text)) {
            fault(file, t.line, "undeclared type " + t.text);
            return std::nullopt;
        }
    }
    fault(file, type.line, parsed.error());
    return std::nullopt;
}

// Takes the start bytes from the variable's initialiser, else from the alias it is declared with,
// else from the type. It has to follow type_of(), which resolves the alias and so fills its start.
std::optional<std::vector<std::uint8_t>> TypeResolver::start_of(std::size_t file,
                                                                const VariableSyntax &variable,
                                                                const PlcType &type) {
    if (variable.start) {
        auto start = initial_value(type, variable.start->text);
        if (!start) {
            fault(file, variable.start->line,
                  "the start value of " + variable.name + ": " + start.error());
            return std::nullopt;
        }
        return std::move(*start);
    }
    const auto &tokens = variable.type.tokens;
    if (tokens.size() == 1 && tokens[0].kind == TokenKind::WORD) {
        // An alias's start fits only a value of that very type: a VAR_IN_OUT variable of T_Level
        // has a reference type, so the comparison sends it on to start_value().
        if (const auto it = types_.find(tokens[0].text);
            it != types_.end() && !it->second.start.empty() && it->second.type == type) {
            return it->second.start;
        }
    }
    return start_value(type);
}

}  // namespace plcsim::iec
