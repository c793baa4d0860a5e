#include "plcsim/iec/declarations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "plcsim/iec/parser.h"
#include "plcsim/plc/text.h"

namespace plcsim::iec {

namespace {

constexpr std::array<std::string_view, 6> BEHAVIOURS{"sine",   "count",  "ramp",
                                                     "random", "square", "uptime"};

struct VarKeyword {
    std::string_view word;
    Section section;
};

// VAR_STAT and VAR_INST read as plain VAR. OTHER marks the sections whose entries var_block()
// steps over without reading a declaration.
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

// Words that end whatever declaration stands before them: a missing ; or
// END_ is found at the next of them, not at the end of the file.
constexpr std::array<std::string_view, 14> BOUNDARIES{
    "END_VAR",       "END_STRUCT",         "END_TYPE", "END_PROGRAM",    "END_FUNCTION",
    "TYPE",          "END_FUNCTION_BLOCK", "PROGRAM",  "FUNCTION_BLOCK", "FUNCTION",
    "CONFIGURATION", "END_CONFIGURATION",  "RESOURCE", "END_RESOURCE"};

// A whole number as an enumeration's value writes it: 5, -5, 16#FF,
// INT#5, 2#1010_0101.
std::optional<std::int64_t> whole_number(std::string text, bool negative) {
    // A leading digit means that a base stands before the #, not a type: 16#FF is kept whole,
    // while INT#16#FF becomes 16#FF and gets its base below.
    if (const auto hash = text.find('#');
        hash != std::string::npos && !(text[0] >= '0' && text[0] <= '9')) {
        text = text.substr(hash + 1);  // the type of a typed literal
    }
    // The sign may also follow the type, and two minuses cancel: INT#-5 gives -5, or 5 if negative
    // was already set.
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
    // from_chars() stops without an error at the first character that is no digit of the base, so
    // end is compared too: 2#12 reads 1, stops at the 2 and is refused.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: 9223372036854775808 is refused as it stands but
    // taken with a minus.
    if (magnitude > MAX + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

}  // namespace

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
    return std::ranges::any_of(BOUNDARIES,
                               [&t](std::string_view word) { return is_keyword(t, word); });
}

std::string shown(const Token &t) {
    if (t.kind == TokenKind::END) {
        return "the end of the file";
    }
    constexpr std::size_t SHOWN = 40;
    const std::string text = t.kind == TokenKind::PRAGMA ? "{" + t.text + "}" : t.text;
    return "'" + text::visible(text.substr(0, SHOWN)) + (text.size() > SHOWN ? "...'" : "'");
}

// A part of the variable the pragma moves, before its behaviour: [2].fLevel.
bool names_part(std::string_view pragma) {
    pragma = text::trim(pragma);
    return pragma.starts_with('[') || pragma.starts_with('.');
}

// A part runs up to the first blank: [2].fLevel sine 0..5 is judged by sine. A part with nothing
// after it leaves an empty word, which is no behaviour.
bool names_behaviour(std::string_view pragma) {
    pragma = text::trim(pragma);
    if (names_part(pragma)) {
        pragma =
            text::trim(pragma.substr(std::min(pragma.find_first_of(" \t\r\n"), pragma.size())));
    }
    const std::string_view word = pragma.substr(0, pragma.find_first_of(" \t\r\n"));
    return std::ranges::find(BEHAVIOURS, word) != BEHAVIOURS.end();
}

// lex() fills lexFaults_ while tokens_ is being initialised, so the class has to declare
// lexFaults_ ahead of tokens_.
DeclarationReader::DeclarationReader(std::string_view text) : tokens_(lex(text, lexFaults_)) {
    for (const LexFault &f : lexFaults_) {
        fault(f.line, f.what);
    }
}

// Gets past a declaration that could not be read: through its ; or up to a boundary, which is left
// for the caller's loop. Inside brackets neither ends it. Unless it starts at a boundary it takes
// at least one token, which keeps those loops moving.
void DeclarationReader::skip_statement() {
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

// On a fault nothing is taken. A boundary is refused even where it is a word: after a broken list,
// END_VAR must stay for the block's loop rather than become a name.
std::optional<std::string> DeclarationReader::take_name(const std::string &what) {
    if (peek().kind != TokenKind::WORD || is_boundary(peek())) {
        fault(peek().line, "expected " + what + ", not " + shown(peek()));
        return std::nullopt;
    }
    return take().text;
}

std::vector<Token> DeclarationReader::take_until_end(bool stopAtAssign,
                                                     std::vector<Token> &pragmas) {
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

// Expects TYPE as the next token. Any other boundary before END_TYPE means that END_TYPE is
// missing: the fault names the line of TYPE, and the boundary stays for the caller.
void DeclarationReader::type_block() {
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

bool DeclarationReader::type_declaration() {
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
        // The ; after END_STRUCT may be left out. A start value stands before it, so := without a
        // ; falls through to the reading of start values below.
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
            // The base may also follow the list. The boundary test keeps an END_TYPE after a
            // missing ; from being taken as one.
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
bool DeclarationReader::enumeration_ahead() const {
    std::size_t i = 0;
    if (peek().kind == TokenKind::WORD) {
        // Ruled out first, because STRING(MAX_LEN), with a named length, would pass for a list of
        // one value.
        if (is_keyword(peek(), "STRING") || is_keyword(peek(), "WSTRING")) {
            return false;
        }
        ++i;
    }
    if (peek(i).kind != TokenKind::PUNCT || peek(i).text != "(" ||
        peek(i + 1).kind != TokenKind::WORD) {
        return false;
    }
    // A name after the bracket is not enough: (LOW..HIGH) is a subrange with named bounds. A list
    // that the file breaks off still counts, and enumerators() then reports the fault.
    for (++i; peek(i).kind != TokenKind::END && peek(i).text != ")"; ++i) {
        if (peek(i).text == ".." || peek(i).text == "(" || peek(i).text == ";") {
            return false;
        }
    }
    return true;
}

bool DeclarationReader::struct_members(TypeSyntax &type, std::size_t structLine) {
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

// Expects the ( that enumeration_ahead() found. A value without := is left without a number. A
// comma must be followed by another name, so (A, B,) is a fault.
bool DeclarationReader::enumerators(TypeSyntax &type) {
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

void DeclarationReader::attach_behaviours(std::vector<VariableSyntax> &declared, std::size_t first,
                                          const std::vector<Token> &pragmas) {
    for (const Token &p : pragmas) {
        if (!names_behaviour(p.text)) {
            continue;  // {attribute 'hide'} and the like are the compiler's
        }
        for (std::size_t i = first; i < declared.size(); ++i) {
            VariableSyntax &v = declared[i];
            if (names_part(p.text)) {
                v.partBehaviours.push_back(Placed{std::string(text::trim(p.text)), p.line});
            } else if (v.behaviour) {
                fault(p.line, (v.name.empty() ? std::string("the variable") : v.name) +
                                  " has two behaviours, {" + v.behaviour->text + "} and {" +
                                  text::visible(p.text) + "}");
            } else {
                v.behaviour = Placed{std::string(text::trim(p.text)), p.line};
            }
        }
    }
}

// Reads one or more names that share a type, and adds them to into only once the whole is read. A
// variable may have an address and no name, as in AT %IX1.1 : BOOL;
bool DeclarationReader::declaration(std::vector<VariableSyntax> &into, bool member) {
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
    if (!member && enumeration_ahead()) {
        // x : (A, B, C); an enumeration of the declaration's own, under a
        // name no identifier of a program can have (two underscores).
        TypeDeclaration own;
        own.line = type.line;
        own.anonymous = true;
        own.name = "__ENUM_" + std::to_string(type.line) + "_" + std::to_string(out_.types.size());
        own.type.line = type.line;
        own.type.kind = TypeSyntax::Kind::ENUM;
        if (peek().kind == TokenKind::WORD) {
            own.type.base.push_back(take());
        }
        if (!enumerators(own.type)) {
            return false;
        }
        if (own.type.base.empty() && peek().kind == TokenKind::WORD && !is_boundary(peek())) {
            own.type.base.push_back(take());  // (A, B) DINT
        }
        Token named;
        named.kind = TokenKind::WORD;
        named.text = own.name;
        named.line = type.line;
        type.tokens.push_back(named);
        out_.types.push_back(std::move(own));
    } else {
        type.tokens = take_until_end(true, pragmas);
    }
    if (type.tokens.empty()) {
        fault(type.line, "expected a type after " + names.back().name + " :, not " + shown(peek()));
        return false;
    }
    if (is_keyword(type.tokens.front(), "STRUCT") || type.tokens.front().text == "(") {
        fault(type.line,
              member ? "a structure or an enumeration is declared as a type of its own, "
                       "in TYPE ... END_TYPE"
                     : "a structure is declared as a type of its own, in TYPE ... END_TYPE");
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

// The next token must be one of the VAR words, since its section is used without a test. Without
// an END_VAR the variables read so far are still returned, and the boundary that stopped the block
// stays for the caller.
std::optional<VarBlock> DeclarationReader::var_block(std::string_view endOfUnit) {
    const Token begin = take();
    VarBlock block;
    block.section = *var_section(begin);
    block.line = begin.line;
    for (;;) {
        // These words may come in any order. NON_RETAIN is taken but changes nothing, not even a
        // RETAIN before it.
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

}  // namespace plcsim::iec
