#include "plcsim/plc/symbol_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "plcsim/plc/symbol_file.h"
#include "plcsim/plc/text.h"

namespace plcsim {

namespace {

constexpr const char *WATCHED_VARIABLE = "MAIN.PLCVar";

using text::is_blank;
using text::trim;

// Where in the line the first character outside a string literal ('...',
// $ escaping the next character) stands that found(line, i) takes; npos
// when none does.
template <typename Found>
std::size_t first_outside_strings(std::string_view line, Found found) {
    bool inQuote = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuote && c == '$') {
            ++i;
        } else if (c == '\'') {
            inQuote = !inQuote;
        } else if (!inQuote && found(line, i)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Comments as a line of a symbol file has them, outside strings: # at
// the start of a word and // each to the end of the line (a # inside a
// word is part of an IEC literal such as 16#FF), and (* ... *), which may
// nest and run across lines; depth carries what is open from one line to
// the next.
class CommentStripper {
public:
    // A character a comment or a string begins with. Asked of each
    // character in turn, not through find_first_of, which asks memchr
    // of each one.
    static bool could_begin_comment(char c) {
        return c == '(' || c == '/' || c == '#' || c == '\'';
    }

    // The line without its comments: a view of it as it is when nothing
    // in it could begin a comment or a string, as in most lines of a large
    // table, else made in out.
    std::string_view line(std::string_view line, std::size_t number, std::string &out) {
        if (depth_ == 0 && std::none_of(line.begin(), line.end(), could_begin_comment)) {
            return line;
        }
        out = strip(line, number);
        return out;
    }
    // The open comment's line, or 0.
    std::size_t open_since() const { return depth_ > 0 ? openedOn_ : 0; }

private:
    std::string strip(std::string_view line, std::size_t number) {
        std::string out;
        bool inQuote = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            const std::string_view rest = line.substr(i);
            if (depth_ > 0) {
                if (rest.starts_with("(*")) {
                    ++depth_;
                    ++i;
                } else if (rest.starts_with("*)")) {
                    --depth_;
                    ++i;
                    out += ' ';  // a comment parts the words around it
                }
                continue;
            }
            if (inQuote && c == '$' && i + 1 < line.size()) {
                out += c;
                out += line[++i];
                continue;
            }
            if (c == '\'') {
                inQuote = !inQuote;
            } else if (!inQuote && rest.starts_with("(*")) {
                depth_ = 1;
                openedOn_ = number;
                ++i;
                continue;
            } else if (!inQuote && (rest.starts_with("//") ||
                                    (c == '#' && (i == 0 || is_blank(line[i - 1]))))) {
                break;
            }
            out += c;
        }
        return out;
    }

    int depth_ = 0;
    std::size_t openedOn_ = 0;
};

// A letter or a digit as the C locale, the only one plcsim runs in, has
// them: ASCII alone, asked without a call to the C library a character.
bool letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool identifier_part(std::string_view part) {
    if (part.empty() || (part.front() >= '0' && part.front() <= '9')) {
        return false;
    }
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return letter_or_digit(c) || c == '_'; });
}

// Dotted identifiers: MAIN.nCount, GVL.aValues.
bool valid_name(std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        if (!identifier_part(name.substr(start, dot - start))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// The next line of text, taken from its front: a line ends at LF, CR LF
// or a CR alone, as files from every kind of editor end them.
std::string_view next_line(std::string_view &text) {
    // A scan for either end, not find_first_of, which asks memchr of
    // each character.
    const auto *const at =
        std::find_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
    const std::size_t end =
        at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
        text = {};
    } else {
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
    return line;
}

// A line as a message quotes it: no longer than a line of a terminal.
std::string excerpt(std::string_view line) {
    constexpr std::size_t SHOWN = 60;
    return "'" + std::string(line.substr(0, SHOWN)) + (line.size() > SHOWN ? "...'" : "'");
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool starts_utf16(std::string_view text) {
    return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

// One index of a name as it is shown, [2] or [-1]: decimal, nothing
// around it.
std::optional<std::int64_t> index_of(std::string_view digits) {
    std::int64_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        std::to_string(index) != digits) {
        return std::nullopt;
    }
    return index;
}

// The element of the first brackets of type that [i,j] gives: its place
// in the array, or nullopt when it names none.
std::optional<std::uint64_t> element_at(const PlcType &type, std::string_view inside) {
    const std::size_t n = type.first_brackets();
    std::uint64_t at = 0;
    std::size_t d = 0;
    for (; d < n; ++d) {
        const auto comma = d + 1 < n ? inside.find(',') : std::string_view::npos;
        const auto index = index_of(inside.substr(0, comma));
        const ArrayBounds &bounds = type.dims[d];
        if (!index || *index < bounds.lower || *index > bounds.upper ||
            (comma == std::string_view::npos && d + 1 < n)) {
            return std::nullopt;
        }
        at = at * bounds.count() +
             (static_cast<std::uint64_t>(*index) - static_cast<std::uint64_t>(bounds.lower));
        inside = comma == std::string_view::npos ? std::string_view{} : inside.substr(comma + 1);
    }
    return at;
}

// The part of symbol that name gives, its first whole characters naming
// the symbol: each step after them an index in brackets, written in
// decimal as it is shown ([2], [-1], [1,3] in an array of two dimensions),
// or a member after a dot, in any case. The part's name is as declared.
std::optional<SymbolPart> part_of(Symbol &symbol, std::string_view name, std::size_t whole) {
    SymbolPart part{symbol.name, symbol.type, &symbol, 0};
    std::string_view rest = name.substr(whole);
    while (!rest.empty()) {
        if (rest.front() == '[') {
            const auto close = rest.find(']');
            const auto at = part.type.array() && close != std::string_view::npos
                                ? element_at(part.type, rest.substr(1, close - 1))
                                : std::nullopt;
            if (!at) {
                return std::nullopt;
            }
            part.name += part.type.index_text(*at);
            const PlcType element = part.type.element_type();
            part.offset += static_cast<std::uint32_t>(*at) * element.size();
            part.type = element;
            rest.remove_prefix(close + 1);
        } else if (rest.front() == '.') {
            rest.remove_prefix(1);
            const std::string_view memberName = rest.substr(0, rest.find_first_of(".["));
            const StructMember *member = part.type.array() || !part.type.structure
                                             ? nullptr
                                             : part.type.structure->member(memberName);
            if (member == nullptr) {
                return std::nullopt;
            }
            part.name += "." + member->name;
            part.offset += member->offset;
            part.type = member->type;
            rest.remove_prefix(memberName.size());
        } else {
            return std::nullopt;
        }
    }
    return part;
}

// The word that begins a line, as keywords are read: in any case.
bool is_keyword(std::string_view word, std::string_view keyword) {
    return word.size() == keyword.size() &&
           std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

// The line's words, blanks between them, without a ; at its end: how many
// there are, and the first few, all that a keyword line has. Kept in
// place, not in a vector: every line of a large table is looked at so.
class LineWords {
public:
    static constexpr std::size_t KEPT = 3;

    explicit LineWords(std::string_view line) {
        line = trim(line);
        if (line.ends_with(';')) {
            line = trim(line.substr(0, line.size() - 1));
        }
        while (!line.empty()) {
            std::size_t end = 0;
            while (end < line.size() && !is_blank(line[end])) {
                ++end;
            }
            if (count_ < KEPT) {
                kept_[count_] = line.substr(0, end);
            }
            ++count_;
            line = trim(line.substr(end));
        }
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // One of the first KEPT words.
    std::string_view operator[](std::size_t i) const { return kept_.at(i); }

private:
    std::array<std::string_view, KEPT> kept_{};
    std::size_t count_ = 0;
};

// Where the line's behaviour in braces begins: the first { outside a string.
std::size_t behaviour_start(std::string_view line) {
    return first_outside_strings(line,
                                 [](std::string_view l, std::size_t i) { return l[i] == '{'; });
}

// NAME : TYPE [:= VALUE] [{BEHAVIOUR}], a variable's or a member's.
struct Declaration {
    std::string name;
    std::string_view type;
    std::optional<std::string_view> start;
    std::optional<std::string_view> behaviour;
};

Parsed<Declaration> split_declaration(std::string_view line) {
    using Result = Parsed<Declaration>;
    if (line.ends_with(';')) {
        line = trim(line.substr(0, line.size() - 1));
    }
    Declaration d;
    if (const auto brace = behaviour_start(line); brace != std::string_view::npos) {
        if (!line.ends_with('}')) {
            return Result::failure(
                "a behaviour is written in braces at the end of its line, {...}");
        }
        d.behaviour = trim(line.substr(brace + 1, line.size() - brace - 2));
        line = trim(line.substr(0, brace));
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(colon).starts_with(":=")) {
        return Result::failure("expected NAME : TYPE [:= VALUE], not " + excerpt(line));
    }
    d.name = std::string(trim(line.substr(0, colon)));
    const std::string_view rest = line.substr(colon + 1);
    const auto assign = rest.find(":=");
    d.type = trim(rest.substr(0, assign));
    if (assign != std::string_view::npos) {
        d.start = trim(rest.substr(assign + 2));
    }
    return d;
}

// The reading of one symbol file, a line at a time.
class FileParser {
public:
    explicit FileParser(SymbolTable &table) : table_(table) {}

    // Why the line does not parse, or nothing.
    std::optional<std::string> line(std::string_view line, std::size_t number);
    // What is left open at the end of the file, and the line it began on.
    std::optional<std::pair<std::size_t, std::string>> at_end() const;

private:
    enum class State { TOP, TYPE_HEAD, MEMBERS, TYPE_END };

    std::optional<std::string> type_line(const LineWords &words, std::string_view line);
    std::optional<std::string> begin_type(std::string_view name);
    std::optional<std::string> member(std::string_view line);
    std::optional<std::string> end_type();
    std::optional<std::string> variable(std::string_view line);
    // The type of a variable declared with that text, read once however
    // many lines declare it: a type, once read, means the same to the end
    // of the file (a type of a name is declared once, before its use).
    Parsed<const PlcType *> variable_type(std::string_view text);
    static Parsed<std::vector<std::uint8_t>> start_of(const Declaration &d, const PlcType &type);
    std::optional<std::string> clash(const std::string &name);
    std::optional<std::string> declared_inside(Symbol &symbol) const;
    std::size_t line_of(const Symbol &declared) const {
        return declaredOn_[static_cast<std::size_t>(&declared - table_.symbols().data())];
    }

    SymbolTable &table_;
    TypeNames types_;
    std::map<std::string, std::size_t, CaseLess> typeDeclaredOn_;
    std::vector<std::size_t> declaredOn_;  // the line of each symbol of the table
    // Every name before a dot of a declared one (MAIN and MAIN.st of
    // MAIN.st.b): only a symbol of such a name can hold one declared before.
    std::unordered_set<std::string, CaseHash, CaseEqual> holders_;
    // Each variable's type by the text that declares it, exactly as written.
    std::map<std::string, PlcType, std::less<>> variableTypes_;
    std::size_t number_ = 0;
    State state_ = State::TOP;
    std::string typeName_;  // the type being declared
    std::size_t typeLine_ = 0;
    std::vector<DeclaredMember> members_;
    std::size_t varLine_ = 0;  // of the VAR block the lines stand in; 0: none
    bool constant_ = false;
    bool retain_ = false;  // in VAR RETAIN or VAR PERSISTENT
};

std::optional<std::string> FileParser::line(std::string_view line, std::size_t number) {
    number_ = number;
    const LineWords words(line);
    if (state_ != State::TOP) {
        return type_line(words, line);
    }
    const std::string_view afterType = words.size() >= 2 && is_keyword(words[0], "TYPE")
                                           ? trim(line.substr(words[0].size()))
                                           : std::string_view{};
    if (const auto colon = afterType.find(':'); colon != std::string_view::npos && colon != 0 &&
                                                !afterType.substr(colon).starts_with(":=")) {
        // TYPE NAME : with STRUCT on this line or the next
        if (varLine_ != 0) {
            return "a TYPE is declared outside VAR ... END_VAR (VAR begun on line " +
                   std::to_string(varLine_) + ")";
        }
        const std::string_view name = trim(afterType.substr(0, colon));
        const LineWords after(afterType.substr(colon + 1));
        const bool structOnTheLine = after.size() == 1 && is_keyword(after[0], "STRUCT");
        if (!identifier_part(name) || (!after.empty() && !structOnTheLine)) {
            return "a type is declared TYPE NAME : STRUCT ... END_STRUCT END_TYPE";
        }
        auto why = begin_type(name);
        if (!why && structOnTheLine) {
            state_ = State::MEMBERS;
        }
        return why;
    }
    const bool qualified =
        words.size() == 2 && (is_keyword(words[1], "CONSTANT") || is_keyword(words[1], "RETAIN") ||
                              is_keyword(words[1], "PERSISTENT"));
    const bool varBlock =
        !words.empty() && is_keyword(words[0], "VAR") && (words.size() == 1 || qualified);
    if (varBlock) {
        if (varLine_ != 0) {
            return "VAR inside VAR (begun on line " + std::to_string(varLine_) +
                   "): end that with END_VAR first";
        }
        varLine_ = number;
        constant_ = qualified && is_keyword(words[1], "CONSTANT");
        retain_ = qualified && !constant_;
        return std::nullopt;
    }
    if (words.size() == 1 && is_keyword(words[0], "END_VAR")) {
        if (varLine_ == 0) {
            return "END_VAR without VAR";
        }
        varLine_ = 0;
        constant_ = false;
        retain_ = false;
        return std::nullopt;
    }
    return variable(line);
}

std::optional<std::string> FileParser::type_line(const LineWords &words, std::string_view line) {
    const bool one = words.size() == 1;
    switch (state_) {
    case State::TYPE_HEAD:
        if (!one || !is_keyword(words[0], "STRUCT")) {
            return "expected STRUCT after TYPE " + typeName_ + " :";
        }
        state_ = State::MEMBERS;
        return std::nullopt;
    case State::MEMBERS:
        if (one && is_keyword(words[0], "END_STRUCT")) {
            state_ = State::TYPE_END;
            return std::nullopt;
        }
        // END_STRUCT END_TYPE, or END_STRUCT; END_TYPE, on one line.
        if (words.size() == 2 &&
            (is_keyword(words[0], "END_STRUCT") || is_keyword(words[0], "END_STRUCT;")) &&
            is_keyword(words[1], "END_TYPE")) {
            state_ = State::TOP;
            return end_type();
        }
        return member(line);
    case State::TYPE_END:
        if (!one || !is_keyword(words[0], "END_TYPE")) {
            return "expected END_TYPE after the END_STRUCT of " + typeName_;
        }
        state_ = State::TOP;
        return end_type();
    case State::TOP:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> FileParser::begin_type(std::string_view name) {
    if (parse_type(name)) {
        return "'" + std::string(name) + "' is a type of the PLC's own";
    }
    if (const auto first = typeDeclaredOn_.find(name); first != typeDeclaredOn_.end()) {
        return "type " + std::string(name) + " is declared twice (first on line " +
               std::to_string(first->second) + ")";
    }
    typeName_ = std::string(name);
    typeLine_ = number_;
    members_.clear();
    state_ = State::TYPE_HEAD;
    return std::nullopt;
}

std::optional<std::string> FileParser::member(std::string_view line) {
    const auto d = split_declaration(line);
    if (!d) {
        return d.error();
    }
    if (!identifier_part(d->name)) {
        return d->name.empty() ? "the member has no name"
                               : "'" + d->name + "' is not a member's name";
    }
    if (d->behaviour) {
        return "a behaviour moves a variable or a part of one, named after it is declared "
               "(MAIN.a." +
               d->name + " {" + std::string(*d->behaviour) + "}), not a member of every " +
               typeName_;
    }
    if (d->type.empty()) {
        return d->name + " has no type";
    }
    const auto type = parse_type(d->type, types_);
    if (!type) {
        // Declared before use: the type's own name is not known in its body.
        TypeNames withItself = types_;
        PlcType itself;
        itself.structure = std::make_shared<StructType>();
        withItself.emplace(typeName_, itself);
        if (parse_type(d->type, withItself)) {
            return typeName_ + " contains itself (member " + d->name + ")";
        }
        return type.error();
    }
    const auto start = start_of(*d, *type);
    if (!start) {
        return start.error();
    }
    for (const DeclaredMember &m : members_) {
        if (m.name == d->name) {
            return typeName_ + " has two members named " + d->name;
        }
    }
    members_.push_back({d->name, *type, *start});
    return std::nullopt;
}

std::optional<std::string> FileParser::end_type() {
    auto structure = make_struct(typeName_, members_);
    if (!structure) {
        return structure.error();
    }
    PlcType type;
    type.structure = *structure;
    if (type.description_size() + 1 + type.size() > MAX_VALUE_SIZE) {
        return typeName_ + "'s members and value take more than one answer may carry";
    }
    types_.emplace(typeName_, std::move(type));
    typeDeclaredOn_.emplace(typeName_, typeLine_);
    return std::nullopt;
}

Parsed<std::vector<std::uint8_t>> FileParser::start_of(const Declaration &d, const PlcType &type) {
    if (!d.start) {
        return start_value(type);
    }
    if (d.start->empty()) {
        return Parsed<std::vector<std::uint8_t>>::failure(d.name + " has := but no start value");
    }
    return parse_value(type, *d.start);
}

// A name that some other declaration already gives, as a member or an
// element of it, or that names a part of this one.
std::optional<std::string> FileParser::clash(const std::string &name) {
    const auto part = table_.resolve_inside(name);
    if (!part) {
        return std::nullopt;
    }
    return name + " is declared twice (first on line " + std::to_string(line_of(*part->symbol)) +
           ", as a part of " + part->symbol->name + ")";
}

Parsed<const PlcType *> FileParser::variable_type(std::string_view text) {
    if (const auto known = variableTypes_.find(text); known != variableTypes_.end()) {
        return &known->second;
    }
    Parsed<PlcType> type = parse_type(text, types_);
    if (!type) {
        return Parsed<const PlcType *>::failure(type.error());
    }
    if (type->structure && type->description_size() + 1 + type->size() > MAX_VALUE_SIZE) {
        return Parsed<const PlcType *>::failure(
            type->name() + "'s members and value take more than one answer may carry");
    }
    return &variableTypes_.emplace(std::string(text), std::move(*type)).first->second;
}

std::optional<std::string> FileParser::variable(std::string_view line) {
    // NAME {BEHAVIOUR}: a symbol declared above, or a part of one, moves.
    if (const auto brace = behaviour_start(line);
        brace != std::string_view::npos &&
        line.substr(0, brace).find(':') == std::string_view::npos) {
        const std::string_view moved =
            trim(line.ends_with(';') ? line.substr(0, line.size() - 1) : line);
        if (!moved.ends_with('}')) {
            return std::string("a behaviour is written in braces at the end of its line, {...}");
        }
        return table_.move(trim(moved.substr(0, brace)),
                           trim(moved.substr(brace + 1, moved.size() - brace - 2)));
    }
    auto d = split_declaration(line);
    if (!d) {
        return d.error();
    }
    const std::string &name = d->name;
    if (!valid_name(name)) {
        return name.empty() ? "the symbol has no name" : "'" + name + "' is not a symbol name";
    }
    if (name.size() > MAX_SYMBOL_NAME_LENGTH) {
        return "the name has " + std::to_string(name.size()) + " characters, more than " +
               std::to_string(MAX_SYMBOL_NAME_LENGTH);
    }
    if (const Symbol *first = table_.find(name)) {
        return name + " is declared twice (first on line " + std::to_string(line_of(*first)) + ")";
    }
    if (auto why = clash(name)) {
        return why;
    }
    if (d->type.empty()) {
        return name + " has no type";
    }
    const Parsed<const PlcType *> type = variable_type(d->type);
    if (!type) {
        return type.error();
    }
    auto value = start_of(*d, **type);
    if (!value) {
        return value.error();
    }
    std::optional<Behaviour> behaviour;
    if (d->behaviour) {
        auto parsed = parse_behaviour(*d->behaviour, **type);
        if (!parsed) {
            return parsed.error();
        }
        behaviour = std::move(*parsed);
    }
    Symbol symbol;
    symbol.name = std::move(d->name);  // the declaration's name is the symbol's from here on
    symbol.type = **type;
    symbol.value = std::move(*value);
    symbol.constant = constant_;
    symbol.retain = retain_;
    symbol.behaviour = std::move(behaviour);
    const std::string_view declared = symbol.name;
    if (holders_.contains(declared)) {
        if (auto why = declared_inside(symbol)) {
            return why;
        }
    }
    declaredOn_.push_back(number_);
    for (auto dot = declared.find('.'); dot != std::string_view::npos;
         dot = declared.find('.', dot + 1)) {
        // Looked up first: most names share their holders, made once.
        if (const std::string_view holder = declared.substr(0, dot); !holders_.contains(holder)) {
            holders_.emplace(holder);
        }
    }
    table_.add(std::move(symbol));
    return std::nullopt;
}

// A structure declared after a variable with a member's name: the earlier
// one would now be a part of it. The first of them in the order of names
// is told.
std::optional<std::string> FileParser::declared_inside(Symbol &symbol) const {
    const std::string prefix = symbol.name + ".";
    std::vector<const Symbol *> inside;
    for (const Symbol &declared : table_.symbols()) {
        if (declared.name.size() >= prefix.size() &&
            same_name(std::string_view(declared.name).substr(0, prefix.size()), prefix)) {
            inside.push_back(&declared);
        }
    }
    std::sort(inside.begin(), inside.end(),
              [](const Symbol *a, const Symbol *b) { return CaseLess{}(a->name, b->name); });
    for (const Symbol *declared : inside) {
        if (part_of(symbol, declared->name, symbol.name.size())) {
            return declared->name + " is declared twice (first on line " +
                   std::to_string(line_of(*declared)) + ", and now as a part of " + symbol.name +
                   ")";
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::string>> FileParser::at_end() const {
    switch (state_) {
    case State::TYPE_HEAD:
    case State::MEMBERS:
        return std::pair{typeLine_, "TYPE " + typeName_ + " has no END_STRUCT"};
    case State::TYPE_END:
        return std::pair{typeLine_, "TYPE " + typeName_ + " has no END_TYPE"};
    case State::TOP:
        break;
    }
    if (varLine_ != 0) {
        return std::pair{varLine_, std::string("VAR has no END_VAR")};
    }
    return std::nullopt;
}

}  // namespace

SymbolTable SymbolTable::builtin() {
    SymbolTable table;
    PlcType udint;
    udint.element = Elementary::UDINT;
    Symbol watched;
    watched.name = WATCHED_VARIABLE;
    watched.type = udint;
    watched.value.assign(udint.size(), 0);
    table.add(std::move(watched));
    return table;
}

Parsed<SymbolTable> SymbolTable::parse(std::string_view text, const std::string &fileName) {
    SymbolTable table;
    FileParser parser(table);
    std::size_t lineNumber = 0;
    const auto failure = [&fileName](std::size_t number, const std::string &why,
                                     std::string_view rawLine) {
        std::string where = fileName;
        where += ":" + std::to_string(number) + ": " + why;
        if (rawLine.find(UTF8_BOM) != std::string_view::npos) {
            where += " (the line holds a UTF-8 byte-order mark, as where two files were joined)";
        }
        // Every byte of the message shown, whatever the file holds.
        return Parsed<SymbolTable>::failure(text::visible(where));
    };
    // The mark some editors put before UTF-8 text is no part of the first line.
    if (text.starts_with(UTF8_BOM)) {
        text.remove_prefix(UTF8_BOM.size());
    }
    table.reserve_lines(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    CommentStripper comments;
    std::string carried;  // a declaration that ended in :=, and its line
    std::size_t carriedFrom = 0;
    std::string stripped;  // a line with its comments taken out
    std::string joined;    // a declaration and the start value on its next line
    while (!text.empty()) {
        ++lineNumber;
        const std::string_view rawLine = next_line(text);
        if (lineNumber == 1 && starts_utf16(rawLine)) {
            return failure(lineNumber,
                           "the file is UTF-16 (it begins with a UTF-16 byte-order mark); "
                           "a symbol file is ASCII or UTF-8",
                           rawLine);
        }
        std::string_view line = trim(comments.line(rawLine, lineNumber, stripped));
        if (line.empty()) {
            continue;
        }
        // A start value may stand on the line after its :=.
        if (!carried.empty()) {
            carried += " ";
            carried += line;
            joined = std::exchange(carried, {});
            line = joined;
        }
        if (line.ends_with(":=")) {
            carried = std::string(line);
            carriedFrom = lineNumber;
            continue;
        }
        const std::size_t number = carriedFrom != 0 ? std::exchange(carriedFrom, 0) : lineNumber;
        if (const auto why = parser.line(line, number)) {
            return failure(number, *why, rawLine);
        }
    }
    if (const auto since = comments.open_since()) {
        return failure(since, "the comment (* begun here has no *)", {});
    }
    // A := with nothing after it, to the end of the file.
    if (!carried.empty()) {
        if (const auto why = parser.line(carried, carriedFrom)) {
            return failure(carriedFrom, *why, carried);
        }
    }
    if (const auto open = parser.at_end()) {
        return failure(open->first, open->second, {});
    }
    table.fit_reserved();
    return table;
}

Parsed<SymbolTable> SymbolTable::load(const std::string &path) {
    const Parsed<std::string> text = read_symbol_file(path);
    if (!text) {
        return Parsed<SymbolTable>::failure(text::visible(text.error()));
    }
    return parse(*text, path);
}

Symbol *SymbolTable::find(std::string_view name) {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &symbols_[it->second];
}

std::optional<SymbolPart> part_of(Symbol &symbol, std::string_view path) {
    return part_of(symbol, symbol.name + std::string(path), symbol.name.size());
}

std::optional<std::string> SymbolTable::move(std::string_view name,
                                             std::string_view behaviourText) {
    const auto part = resolve(name);
    if (!part) {
        return "no symbol, member or element is named " + std::string(name);
    }
    if (behaviour_of(*part) != nullptr) {
        return part->name + " moves by a behaviour already";
    }
    auto behaviour = parse_behaviour(behaviourText, part->type);
    if (!behaviour) {
        return part->name + ": " + behaviour.error();
    }
    Symbol &symbol = *part->symbol;
    if (part->name.size() == symbol.name.size()) {
        symbol.behaviour = std::move(*behaviour);
    } else {
        symbol.movingParts.push_back(
            {part->name.substr(symbol.name.size()), std::move(*behaviour)});
    }
    return std::nullopt;
}

const Behaviour *SymbolTable::behaviour_of(const SymbolPart &part) {
    const Symbol &symbol = *part.symbol;
    const std::string_view path = std::string_view(part.name).substr(symbol.name.size());
    if (path.empty()) {
        return symbol.behaviour ? &*symbol.behaviour : nullptr;
    }
    for (const MovingPart &m : symbol.movingParts) {
        if (m.path == path) {
            return &m.behaviour;
        }
    }
    return nullptr;
}

void SymbolTable::reserve(std::size_t symbols) {
    symbols_.reserve(symbols);
    listedBefore_.reserve(symbols);
    index_.reserve(symbols);
}

// A declaration takes a line of its own, so a file's lines are room enough
// for its symbols; a file mostly of comments may ask for more than the
// machine will promise, and is then read as it comes, the room growing.
// What is only promised and never written costs no memory.
namespace {

// Asks that the whole pages of room not yet written be given in pages of
// 2 MiB: a large table's symbols are written once, all in a row, and at
// 4 KiB a page each page's first write costs the kernel a fault (a sixth
// of the start on 100,000 symbols). What is never written still costs
// nothing, and what is costs at most one such page more. Only a wish: the
// machine may say no, and the room is then given as ever.
void in_huge_pages(void *room, std::size_t bytes) {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20U;
    const auto begin = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t from = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t to = (begin + bytes) & ~(HUGE_PAGE - 1);
    if (to > from) {
        madvise(static_cast<char *>(room) + (from - begin), to - from, MADV_HUGEPAGE);
    }
}

}  // namespace

void SymbolTable::reserve_lines(std::size_t lines) {
    try {
        symbols_.reserve(lines);
        in_huge_pages(symbols_.data(), symbols_.capacity() * sizeof(Symbol));
    } catch (const std::bad_alloc &) {
        symbols_.shrink_to_fit();
    } catch (const std::length_error &) {
        symbols_.shrink_to_fit();
    }
}

void SymbolTable::fit_reserved() {
    if (symbols_.capacity() / 2 > symbols_.size()) {
        symbols_.shrink_to_fit();
    }
}

void SymbolTable::add(Symbol symbol) {
    listedBefore_.push_back(listed_count());
    lastListed_ = listed_part_count(symbol.type);
    index_.emplace(symbol.name, symbols_.size());
    symbols_.push_back(std::move(symbol));
}

void SymbolTable::visit_listed(std::uint64_t first,
                               const std::function<bool(const SymbolPart &)> &visit) {
    if (first >= listed_count()) {
        return;
    }
    // The symbol the first entry lies in, then its entries from there on.
    const auto at = std::upper_bound(listedBefore_.begin(), listedBefore_.end(), first) - 1;
    std::uint64_t skip = first - *at;
    const auto from_skipped = [&](const SymbolPart &part) {
        return skip > 0 ? (--skip, true) : visit(part);
    };
    for (auto i = static_cast<std::size_t>(at - listedBefore_.begin()); i < symbols_.size(); ++i) {
        Symbol &s = symbols_[i];
        if (!visit_listed_parts(SymbolPart{s.name, s.type, &s, 0}, from_skipped)) {
            return;
        }
    }
}

std::optional<SymbolPart> SymbolTable::resolve(std::string_view name) {
    if (Symbol *whole = find(name)) {
        return SymbolPart{whole->name, whole->type, whole, 0};
    }
    return resolve_inside(name);
}

std::optional<SymbolPart> SymbolTable::resolve_inside(std::string_view name) {
    // The symbol's own name ends before a dot or a bracket, within the
    // longest name a symbol may have: a long name costs no more.
    const std::size_t last = std::min(name.size(), MAX_SYMBOL_NAME_LENGTH + 1);
    for (std::size_t i = 1; i < last; ++i) {
        if (name[i] != '.' && name[i] != '[') {
            continue;
        }
        if (Symbol *whole = find(name.substr(0, i))) {
            if (auto part = part_of(*whole, name, i)) {
                return part;
            }
        }
    }
    return std::nullopt;
}

namespace {

// The bytes of each entry a listing shows inside a value of type at
// offset in symbol, depth first; skip counts down the entries to pass.
bool visit_values_inside(const PlcType &type, const Symbol &symbol, std::uint32_t offset,
                         std::uint64_t &skip,
                         const std::function<bool(std::span<const std::uint8_t>)> &visit) {
    const auto one = [&](const PlcType &t, std::uint32_t at) {
        if (skip > 0) {
            --skip;
            return true;
        }
        return visit(std::span<const std::uint8_t>(symbol.value).subspan(at, t.size()));
    };
    if (type.array() && type.structure) {
        const PlcType element = type.element_type();
        for (std::uint32_t i = 0; i < type.count(); ++i) {
            const std::uint32_t at = offset + i * element.size();
            if (!one(element, at) || !visit_values_inside(element, symbol, at, skip, visit)) {
                return false;
            }
        }
    } else if (type.structure) {
        for (const StructMember &m : type.structure->members) {
            if (!one(m.type, offset + m.offset) ||
                !visit_values_inside(m.type, symbol, offset + m.offset, skip, visit)) {
                return false;
            }
        }
    }
    return true;
}

void visit_inside(const SymbolPart &part, const std::function<bool(const SymbolPart &)> &visit,
                  bool &going) {
    const PlcType &type = part.type;
    // One part for all the parts inside, named anew each: a table of a
    // million members costs no allocation of a name for each.
    SymbolPart inner{{}, {}, part.symbol, 0};
    if (type.array() && type.structure) {
        inner.type = type.element_type();
        for (std::uint32_t i = 0; going && i < type.count(); ++i) {
            inner.name.assign(part.name).append(type.index_text(i));
            inner.offset = part.offset + i * inner.type.size();
            going = visit(inner);
            if (going) {
                visit_inside(inner, visit, going);
            }
        }
    } else if (type.structure) {
        for (const StructMember &m : type.structure->members) {
            if (!going) {
                return;
            }
            inner.name.assign(part.name).append(".").append(m.name);
            inner.type = m.type;
            inner.offset = part.offset + m.offset;
            going = visit(inner);
            if (going) {
                visit_inside(inner, visit, going);
            }
        }
    }
}

}  // namespace

void SymbolTable::visit_listed_values(
    std::uint64_t first, const std::function<bool(std::span<const std::uint8_t>)> &visit) {
    if (first >= listed_count()) {
        return;
    }
    const auto at = std::upper_bound(listedBefore_.begin(), listedBefore_.end(), first) - 1;
    std::uint64_t skip = first - *at;
    for (auto i = static_cast<std::size_t>(at - listedBefore_.begin()); i < symbols_.size(); ++i) {
        const Symbol &s = symbols_[i];
        if (skip > 0) {
            --skip;
        } else if (!visit(s.value)) {
            return;
        }
        if (s.type.structure && !visit_values_inside(s.type, s, 0, skip, visit)) {
            return;
        }
    }
}

bool visit_listed_parts(const SymbolPart &whole,
                        const std::function<bool(const SymbolPart &)> &visit) {
    bool going = visit(whole);
    if (going) {
        visit_inside(whole, visit, going);
    }
    return going;
}

std::uint64_t listed_part_count(const PlcType &type) {
    if (!type.structure) {
        return 1;
    }
    if (type.array()) {
        return 1 + type.count() * listed_part_count(type.element_type());
    }
    std::uint64_t inside = 0;
    for (const StructMember &m : type.structure->members) {
        inside += listed_part_count(m.type);
    }
    return 1 + inside;
}

}  // namespace plcsim
