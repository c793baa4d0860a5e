#include "plcsim/plc/iec_parser.h"

#include <array>
#include <charconv>
#include <limits>

#include "plcsim/plc/text.h"

namespace plcsim::iec {

namespace {

constexpr std::array<std::string_view, 6> BEHAVIOURS{"sine",   "count",  "ramp",
                                                     "random", "square", "uptime"};

struct VarKeyword {
    std::string_view word;
    Section section;
};

constexpr std::array<VarKeyword, 11> VAR_KEYWORDS{{
    {"VAR", Section::VAR},
    {"VAR_INPUT", Section::INPUT},
    {"VAR_OUTPUT", Section::OUTPUT},
    {"VAR_IN_OUT", Section::IN_OUT},
    {"VAR_TEMP", Section::TEMP},
    {"VAR_EXTERNAL", Section::EXTERNAL},
    {"VAR_GLOBAL", Section::GLOBAL},
    {"VAR_STAT", Section::VAR},
    {"VAR_INST", Section::VAR},
    {"VAR_ACCESS", Section::OTHER},
    {"VAR_CONFIG", Section::OTHER},
}};

// The units skipped whole, and the keyword that ends each.
struct SkippedUnit {
    std::string_view begin;
    std::string_view end;
};
constexpr std::array<SkippedUnit, 5> SKIPPED{{
    {"FUNCTION", "END_FUNCTION"},
    {"METHOD", "END_METHOD"},
    {"PROPERTY", "END_PROPERTY"},
    {"ACTION", "END_ACTION"},
    {"INTERFACE", "END_INTERFACE"},
}};

// Words that end whatever declaration stands before them: a missing ; or
// END_ is found at the next of them, not at the end of the file.
constexpr std::array<std::string_view, 14> BOUNDARIES{
    "END_VAR",       "END_STRUCT",         "END_TYPE", "END_PROGRAM",    "END_FUNCTION",
    "TYPE",          "END_FUNCTION_BLOCK", "PROGRAM",  "FUNCTION_BLOCK", "FUNCTION",
    "CONFIGURATION", "END_CONFIGURATION",  "RESOURCE", "END_RESOURCE"};

std::optional<Section> var_section(const Token &t) {
    for (const VarKeyword &k : VAR_KEYWORDS) {
        if (is_keyword(t, k.word)) {
            return k.section;
        }
    }
    return std::nullopt;
}

bool is_boundary(const Token &t) {
    if (t.kind == TokenKind::END || var_section(t)) {
        return true;
    }
    for (const std::string_view word : BOUNDARIES) {
        if (is_keyword(t, word)) {
            return true;
        }
    }
    return false;
}

bool starts_declaration(const Token &t) {
    for (const SkippedUnit &u : SKIPPED) {
        if (is_keyword(t, u.begin)) {
            return true;
        }
    }
    return is_keyword(t, "TYPE") || is_keyword(t, "PROGRAM") || is_keyword(t, "FUNCTION_BLOCK") ||
           is_keyword(t, "CONFIGURATION") || var_section(t);
}

std::string shown(const Token &t) {
    if (t.kind == TokenKind::END) {
        return "the end of the file";
    }
    constexpr std::size_t SHOWN = 40;
    const std::string text = t.kind == TokenKind::PRAGMA ? "{" + t.text + "}" : t.text;
    return "'" + text::visible(text.substr(0, SHOWN)) + (text.size() > SHOWN ? "...'" : "'");
}

// A whole number as an enumeration's value writes it: 5, -5, 16#FF,
// INT#5, 2#1010_0101.
std::optional<std::int64_t> whole_number(std::string text, bool negative) {
    if (const auto hash = text.find('#');
        hash != std::string::npos && !(text[0] >= '0' && text[0] <= '9')) {
        text = text.substr(hash + 1);  // the type of a typed literal
    }
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = negative != (text[0] == '-');
        text = text.substr(1);
    }
    int base = 10;
    if (const auto hash = text.find('#'); hash != std::string::npos) {
        const std::string prefix = text.substr(0, hash);
        if (prefix != "2" && prefix != "8" && prefix != "16") {
            return std::nullopt;
        }
        base = std::stoi(prefix);
        text = text.substr(hash + 1);
    }
    std::string digits;
    for (const char c : text) {
        if (c != '_') {
            digits += c;
        }
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > MAX + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

class Parser {
public:
    explicit Parser(std::string_view text) : tokens_(lex(text, lexFaults_)) {
        for (const LexFault &f : lexFaults_) {
            fault(f.line, f.what);
        }
    }
    FileSyntax parse();

private:
    const Token &peek(std::size_t ahead = 0) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    const Token &take() {
        const Token &t = peek();
        if (pos_ + 1 < tokens_.size()) {
            ++pos_;
        }
        return t;
    }
    bool take_keyword(std::string_view keyword) {
        if (is_keyword(peek(), keyword)) {
            take();
            return true;
        }
        return false;
    }
    bool take_punct(std::string_view punct) {
        if (peek().kind == TokenKind::PUNCT && peek().text == punct) {
            take();
            return true;
        }
        return false;
    }
    bool at_punct(std::string_view punct) const {
        return peek().kind == TokenKind::PUNCT && peek().text == punct;
    }
    void fault(std::size_t line, const std::string &what) { out_.faults.push_back({what, line}); }
    // Past the next ; at this level, or up to a boundary, whichever comes first.
    void skip_statement();
    std::optional<std::string> take_name(const std::string &what);
    // Tokens up to a ; := or boundary outside brackets; pragmas among them
    // go to pragmas.
    std::vector<Token> take_until_end(bool stopAtAssign, std::vector<Token> &pragmas);

    void type_block();
    bool type_declaration();
    bool enumeration_ahead() const;
    bool struct_members(TypeSyntax &type, std::size_t structLine);
    bool enumerators(TypeSyntax &type);
    void unit(std::vector<UnitSyntax> &into, std::string_view endKeyword);
    void skip_unit(const Token &begin, std::string_view endKeyword);
    std::optional<VarBlock> var_block(std::string_view endOfUnit);
    // One declaration in a VAR block or a STRUCT, or false after a fault.
    bool declaration(std::vector<VariableSyntax> &into, bool member);
    void attach_behaviours(std::vector<VariableSyntax> &declared, std::size_t first,
                           const std::vector<Token> &pragmas);
    void configuration();
    void configuration_item(const Token &owner, std::string_view endKeyword);
    void program_instance();

    std::vector<LexFault> lexFaults_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    FileSyntax out_;
    std::vector<Token> pending_;  // pragmas before the next declaration
};

void Parser::skip_statement() {
    int depth = 0;
    while (peek().kind != TokenKind::END) {
        if (depth == 0 && is_boundary(peek())) {
            return;
        }
        const Token &t = take();
        if (t.kind == TokenKind::PUNCT) {
            if (t.text == "(" || t.text == "[") {
                ++depth;
            } else if ((t.text == ")" || t.text == "]") && depth > 0) {
                --depth;
            } else if (t.text == ";" && depth == 0) {
                return;
            }
        }
    }
}

std::optional<std::string> Parser::take_name(const std::string &what) {
    if (peek().kind != TokenKind::WORD || is_boundary(peek())) {
        fault(peek().line, "expected " + what + ", not " + shown(peek()));
        return std::nullopt;
    }
    return take().text;
}

std::vector<Token> Parser::take_until_end(bool stopAtAssign, std::vector<Token> &pragmas) {
    std::vector<Token> out;
    int depth = 0;
    while (!(depth == 0 &&
             (is_boundary(peek()) || at_punct(";") || (stopAtAssign && at_punct(":="))))) {
        if (peek().kind == TokenKind::END) {
            break;
        }
        const Token &t = take();
        if (t.kind == TokenKind::PRAGMA) {
            pragmas.push_back(t);
            continue;
        }
        if (t.kind == TokenKind::PUNCT && (t.text == "(" || t.text == "[")) {
            ++depth;
        } else if (t.kind == TokenKind::PUNCT && (t.text == ")" || t.text == "]") && depth > 0) {
            --depth;
        }
        out.push_back(t);
    }
    return out;
}

FileSyntax Parser::parse() {
    while (peek().kind != TokenKind::END) {
        const Token &t = peek();
        if (t.kind == TokenKind::PRAGMA) {
            take();
        } else if (is_keyword(t, "TYPE")) {
            type_block();
        } else if (is_keyword(t, "PROGRAM")) {
            unit(out_.programs, "END_PROGRAM");
        } else if (is_keyword(t, "FUNCTION_BLOCK")) {
            unit(out_.functionBlocks, "END_FUNCTION_BLOCK");
        } else if (is_keyword(t, "CONFIGURATION")) {
            configuration();
        } else if (is_keyword(t, "VAR_GLOBAL")) {
            if (auto block = var_block("")) {
                out_.globals.push_back(std::move(*block));
            }
        } else {
            bool skipped = false;
            for (const SkippedUnit &u : SKIPPED) {
                if (is_keyword(t, u.begin)) {
                    const Token begin = take();
                    skip_unit(begin, u.end);
                    skipped = true;
                    break;
                }
            }
            if (!skipped && var_section(t)) {
                fault(t.line, text::visible(t.text) +
                                  " stands in a PROGRAM or FUNCTION_BLOCK; a global is declared "
                                  "in VAR_GLOBAL");
                var_block("");
            } else if (!skipped) {
                fault(t.line,
                      "expected TYPE, PROGRAM, FUNCTION_BLOCK, FUNCTION, CONFIGURATION "
                      "or VAR_GLOBAL, not " +
                          shown(t));
                // On to the next declaration, whatever stands between.
                do {
                    take();
                } while (peek().kind != TokenKind::END && !starts_declaration(peek()));
            }
        }
    }
    return std::move(out_);
}

void Parser::skip_unit(const Token &begin, std::string_view endKeyword) {
    while (peek().kind != TokenKind::END && !is_keyword(peek(), endKeyword)) {
        take();
    }
    if (!take_keyword(endKeyword)) {
        fault(begin.line,
              std::string(text::visible(begin.text)) + " has no " + std::string(endKeyword));
    }
}

void Parser::type_block() {
    const Token begin = take();
    while (!is_keyword(peek(), "END_TYPE")) {
        if (peek().kind == TokenKind::PRAGMA) {
            take();
            continue;
        }
        if (is_boundary(peek())) {
            fault(begin.line, "TYPE has no END_TYPE");
            return;
        }
        if (!type_declaration()) {
            skip_statement();
        }
    }
    take();
    take_punct(";");
}

bool Parser::type_declaration() {
    TypeDeclaration d;
    d.line = peek().line;
    const auto name = take_name("a type's name");
    if (!name) {
        return false;
    }
    d.name = *name;
    if (!take_punct(":")) {
        fault(peek().line, "expected : after the type's name " + d.name + ", not " + shown(peek()));
        return false;
    }
    d.type.line = peek().line;
    if (is_keyword(peek(), "STRUCT")) {
        const Token begin = take();
        d.type.kind = TypeSyntax::Kind::STRUCT;
        if (!struct_members(d.type, begin.line)) {
            return false;
        }
        const bool ended = take_punct(";");
        if (!at_punct(":=")) {
            out_.types.push_back(std::move(d));
            return true;
        }
        if (ended) {
            fault(peek().line, "a start value stands before the ; that ends " + d.name);
            return false;
        }
    } else if (enumeration_ahead()) {
        if (peek().kind == TokenKind::WORD) {
            d.type.base.push_back(take());
        }
        {
            d.type.kind = TypeSyntax::Kind::ENUM;
            if (!enumerators(d.type)) {
                return false;
            }
            if (d.type.base.empty() && peek().kind == TokenKind::WORD && !is_boundary(peek())) {
                d.type.base.push_back(take());  // (A, B) DINT
            }
        }
    }
    if (d.type.kind == TypeSyntax::Kind::NAMED) {
        std::vector<Token> pragmas;
        d.type.tokens = take_until_end(true, pragmas);
        if (d.type.tokens.empty()) {
            fault(d.type.line, d.name + " has no type after its :");
            return false;
        }
    }
    if (take_punct(":=")) {
        const std::size_t line = peek().line;
        std::vector<Token> pragmas;
        const auto start = take_until_end(false, pragmas);
        if (start.empty()) {
            fault(line, d.name + " has := but no start value");
            return false;
        }
        d.start = Placed{joined(start), start.front().line};
    }
    if (!take_punct(";")) {
        fault(peek().line,
              "expected ; after the declaration of " + d.name + ", not " + shown(peek()));
        return false;
    }
    out_.types.push_back(std::move(d));
    return true;
}

// (A, B) or INT (A, B) is an enumeration; INT (0..100) a subrange, and
// STRING(20) a string's length.
bool Parser::enumeration_ahead() const {
    std::size_t i = 0;
    if (peek().kind == TokenKind::WORD) {
        if (is_keyword(peek(), "STRING") || is_keyword(peek(), "WSTRING")) {
            return false;
        }
        ++i;
    }
    if (peek(i).kind != TokenKind::PUNCT || peek(i).text != "(" ||
        peek(i + 1).kind != TokenKind::WORD) {
        return false;
    }
    for (++i; peek(i).kind != TokenKind::END && peek(i).text != ")"; ++i) {
        if (peek(i).text == ".." || peek(i).text == "(" || peek(i).text == ";") {
            return false;
        }
    }
    return true;
}

bool Parser::struct_members(TypeSyntax &type, std::size_t structLine) {
    while (!take_keyword("END_STRUCT")) {
        if (peek().kind == TokenKind::PRAGMA) {
            pending_.push_back(take());
            continue;
        }
        if (is_boundary(peek())) {
            fault(structLine, "STRUCT has no END_STRUCT");
            return false;
        }
        if (!declaration(type.members, true)) {
            skip_statement();
        }
    }
    pending_.clear();
    return true;
}

bool Parser::enumerators(TypeSyntax &type) {
    take();  // (
    for (;;) {
        EnumeratorSyntax e;
        e.line = peek().line;
        const auto name = take_name("an enumeration's value");
        if (!name) {
            return false;
        }
        e.name = *name;
        if (take_punct(":=")) {
            const bool negative = peek().kind == TokenKind::OTHER && peek().text == "-";
            if (negative) {
                take();
            }
            const Token &number = take();
            e.value = number.kind == TokenKind::NUMBER || number.kind == TokenKind::LITERAL
                          ? whole_number(number.text, negative)
                          : std::nullopt;
            if (!e.value) {
                fault(number.line, "the value of " + e.name +
                                       " is no whole number of 64 bits: " + shown(number));
                return false;
            }
        }
        type.values.push_back(std::move(e));
        if (take_punct(")")) {
            return true;
        }
        if (!take_punct(",")) {
            fault(peek().line, "expected , or ) after the enumeration's value " +
                                   type.values.back().name + ", not " + shown(peek()));
            return false;
        }
    }
}

bool names_behaviour(std::string_view pragma) {
    pragma = text::trim(pragma);
    const std::string_view word = pragma.substr(0, pragma.find_first_of(" \t\r\n"));
    for (const std::string_view b : BEHAVIOURS) {
        if (word == b) {
            return true;
        }
    }
    return false;
}

void Parser::attach_behaviours(std::vector<VariableSyntax> &declared, std::size_t first,
                               const std::vector<Token> &pragmas) {
    for (const Token &p : pragmas) {
        if (!names_behaviour(p.text)) {
            continue;  // {attribute 'hide'} and the like are the compiler's
        }
        for (std::size_t i = first; i < declared.size(); ++i) {
            VariableSyntax &v = declared[i];
            if (v.behaviour) {
                fault(p.line, (v.name.empty() ? std::string("the variable") : v.name) +
                                  " has two behaviours, {" + v.behaviour->text + "} and {" +
                                  text::visible(p.text) + "}");
            } else {
                v.behaviour = Placed{std::string(text::trim(p.text)), p.line};
            }
        }
    }
}

bool Parser::declaration(std::vector<VariableSyntax> &into, bool member) {
    std::vector<Token> pragmas = std::move(pending_);
    pending_.clear();
    std::vector<VariableSyntax> names;
    for (;;) {
        VariableSyntax v;
        v.line = peek().line;
        if (!is_keyword(peek(), "AT")) {
            const auto name = take_name(member ? "a member's name" : "a variable's name");
            if (!name) {
                return false;
            }
            v.name = *name;
        }
        if (take_keyword("AT")) {
            if (member || peek().kind != TokenKind::ADDRESS) {
                fault(peek().line,
                      member ? "a member of a type has no address"
                             : "expected an address such as %IX1.1 after AT, not " + shown(peek()));
                return false;
            }
            v.address = take().text;
        }
        names.push_back(std::move(v));
        if (!take_punct(",")) {
            break;
        }
    }
    if (!take_punct(":")) {
        fault(peek().line,
              "expected : and a type after " +
                  (names.back().name.empty() ? names.back().address : names.back().name) +
                  ", not " + shown(peek()));
        return false;
    }
    TypeSyntax type;
    type.line = peek().line;
    type.tokens = take_until_end(true, pragmas);
    if (type.tokens.empty()) {
        fault(type.line, "expected a type after " + names.back().name + " :, not " + shown(peek()));
        return false;
    }
    if (is_keyword(type.tokens.front(), "STRUCT") || type.tokens.front().text == "(") {
        fault(type.line,
              "a structure or an enumeration is declared as a type of its own, "
              "in TYPE ... END_TYPE");
        return false;
    }
    std::optional<Placed> start;
    if (take_punct(":=")) {
        const std::size_t line = peek().line;
        const auto tokens = take_until_end(false, pragmas);
        if (tokens.empty()) {
            fault(line, names.back().name + " has := but no start value");
            return false;
        }
        start = Placed{joined(tokens), tokens.front().line};
    }
    if (!at_punct(";")) {
        fault(peek().line, "expected ; after the declaration of " + names.back().name + ", not " +
                               shown(peek()));
        return false;
    }
    const std::size_t endLine = take().line;
    // {sine 18..22 60s} after the ; on its line is this declaration's.
    while (peek().kind == TokenKind::PRAGMA && peek().line == endLine &&
           names_behaviour(peek().text)) {
        pragmas.push_back(take());
    }
    const std::size_t first = into.size();
    for (VariableSyntax &v : names) {
        v.type = type;
        v.start = start;
        into.push_back(std::move(v));
    }
    attach_behaviours(into, first, pragmas);
    return true;
}

std::optional<VarBlock> Parser::var_block(std::string_view endOfUnit) {
    const Token begin = take();
    VarBlock block;
    block.section = *var_section(begin);
    block.line = begin.line;
    for (;;) {
        if (take_keyword("CONSTANT")) {
            block.constant = true;
        } else if (take_keyword("RETAIN") || take_keyword("PERSISTENT")) {
            block.retain = true;
        } else if (!take_keyword("NON_RETAIN")) {
            break;
        }
    }
    pending_.clear();
    while (!take_keyword("END_VAR")) {
        if (peek().kind == TokenKind::PRAGMA) {
            pending_.push_back(take());
            continue;
        }
        if (is_boundary(peek())) {
            fault(begin.line, text::visible(begin.text) + " has no END_VAR" +
                                  (endOfUnit.empty() || !is_keyword(peek(), endOfUnit)
                                       ? ""
                                       : " before " + std::string(endOfUnit)));
            return block;
        }
        if (block.section == Section::OTHER) {
            take();  // VAR_ACCESS and VAR_CONFIG name what exists already
        } else if (!declaration(block.variables, false)) {
            skip_statement();
        }
    }
    pending_.clear();
    return block;
}

void Parser::unit(std::vector<UnitSyntax> &into, std::string_view endKeyword) {
    const Token begin = take();
    UnitSyntax unit;
    unit.line = begin.line;
    const auto name = take_name("a name after " + text::visible(begin.text));
    if (!name) {
        skip_unit(begin, endKeyword);
        return;
    }
    unit.name = *name;
    // EXTENDS FB_Base IMPLEMENTS I_A, I_B
    while (!var_section(peek()) && !is_boundary(peek()) && peek().kind != TokenKind::END &&
           (is_keyword(peek(), "EXTENDS") || is_keyword(peek(), "IMPLEMENTS") ||
            is_keyword(peek(), "ABSTRACT") || is_keyword(peek(), "FINAL") ||
            is_keyword(peek(), "PUBLIC") || is_keyword(peek(), "INTERNAL") || at_punct(","))) {
        const Token &t = take();
        if (is_keyword(t, "EXTENDS") && peek().kind == TokenKind::WORD) {
            unit.extends = Placed{peek().text, peek().line};
            take();
        } else if (is_keyword(t, "IMPLEMENTS")) {
            while (peek().kind == TokenKind::WORD && !var_section(peek()) && !is_boundary(peek())) {
                take();
                if (!take_punct(",")) {
                    break;
                }
            }
        }
    }
    for (;;) {
        if (peek().kind == TokenKind::PRAGMA) {
            take();
        } else if (var_section(peek())) {
            if (auto block = var_block(endKeyword)) {
                unit.blocks.push_back(std::move(*block));
            }
        } else {
            break;
        }
    }
    skip_unit(begin, endKeyword);
    into.push_back(std::move(unit));
}

void Parser::program_instance() {
    const Token begin = take();  // PROGRAM
    take_keyword("RETAIN") || take_keyword("NON_RETAIN");
    ProgramInstance instance;
    instance.line = begin.line;
    const auto name = take_name("a program instance's name");
    if (!name) {
        skip_statement();
        return;
    }
    instance.name = *name;
    if (take_keyword("WITH") && !take_name("a task's name")) {
        skip_statement();
        return;
    }
    if (!take_punct(":")) {
        fault(peek().line,
              "expected : and a program after PROGRAM " + instance.name + ", not " + shown(peek()));
        skip_statement();
        return;
    }
    const auto program = take_name("the program's name");
    if (!program) {
        skip_statement();
        return;
    }
    instance.program = *program;
    if (at_punct("(")) {
        std::vector<Token> ignored;
        take_until_end(false, ignored);  // the connections: (x := GVL.y, ...)
    }
    if (!take_punct(";")) {
        fault(peek().line, "expected ; after PROGRAM " + instance.name + ", not " + shown(peek()));
        skip_statement();
        return;
    }
    out_.instances.push_back(std::move(instance));
}

void Parser::configuration_item(const Token &owner, std::string_view endKeyword) {
    const Token &t = peek();
    if (t.kind == TokenKind::PRAGMA) {
        take();
    } else if (is_keyword(t, "PROGRAM")) {
        program_instance();
    } else if (is_keyword(t, "TASK")) {
        take();
        skip_statement();
    } else if (var_section(t)) {
        if (auto block = var_block(endKeyword)) {
            if (block->section == Section::GLOBAL) {
                out_.globals.push_back(std::move(*block));
            } else if (block->section != Section::OTHER) {
                fault(block->line, "a configuration declares its variables in VAR_GLOBAL");
            }
        }
    } else if (is_keyword(t, "RESOURCE") && is_keyword(owner, "CONFIGURATION")) {
        const Token resource = take();
        while (!is_keyword(peek(), "END_RESOURCE") && !var_section(peek()) &&
               !is_keyword(peek(), "TASK") && !is_keyword(peek(), "PROGRAM") &&
               peek().kind != TokenKind::END && !is_keyword(peek(), "END_CONFIGURATION")) {
            take();  // its name, and ON the processor it runs on
        }
        while (!take_keyword("END_RESOURCE")) {
            if (peek().kind == TokenKind::END || is_keyword(peek(), "END_CONFIGURATION")) {
                fault(resource.line, "RESOURCE has no END_RESOURCE");
                return;
            }
            configuration_item(resource, "END_RESOURCE");
        }
        take_punct(";");
    } else {
        fault(t.line, "expected PROGRAM, TASK, VAR_GLOBAL or RESOURCE in the " + owner.text +
                          ", not " + shown(t));
        take();
        skip_statement();
    }
}

void Parser::configuration() {
    const Token begin = take();
    out_.configuration = true;
    take_name("the configuration's name");
    while (!take_keyword("END_CONFIGURATION")) {
        if (peek().kind == TokenKind::END) {
            fault(begin.line, "CONFIGURATION has no END_CONFIGURATION");
            return;
        }
        configuration_item(begin, "END_CONFIGURATION");
    }
}

}  // namespace

FileSyntax parse_file(std::string_view text) { return Parser(text).parse(); }

}  // namespace plcsim::iec
