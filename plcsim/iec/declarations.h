// The reading of declarations from one IEC source file's tokens: VAR
// blocks with their variables and pragmas, and TYPE blocks with their
// structures, enumerations and aliases, over a cursor that notes each
// fault at its line and goes on after the declaration it is in. The
// parser of the file's units (parser.h) builds on it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plcsim/iec/lexer.h"
#include "plcsim/iec/syntax.h"

namespace plcsim::iec {

// The section a VAR keyword begins (VAR_INPUT, VAR_TEMP, ...), or nothing.
std::optional<Section> var_section(const Token &t);
// Whether the token ends whatever declaration stands before it: an END_
// or a keyword that begins a block or a unit; the end of the file too.
bool is_boundary(const Token &t);
// The token as a message quotes it.
std::string shown(const Token &t);

class DeclarationReader {
public:
    explicit DeclarationReader(std::string_view text);

protected:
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
    bool at_punct(std::string_view punct) const {
        return peek().kind == TokenKind::PUNCT && peek().text == punct;
    }
    bool take_punct(std::string_view punct) {
        if (at_punct(punct)) {
            take();
            return true;
        }
        return false;
    }
    void fault(std::size_t line, const std::string &what) { out_.faults.push_back({what, line}); }
    // Past the next ; at this level, or up to a boundary, whichever comes first.
    void skip_statement();
    std::optional<std::string> take_name(const std::string &what);
    // Tokens up to a ; := or boundary outside brackets; pragmas among them
    // go to pragmas.
    std::vector<Token> take_until_end(bool stopAtAssign, std::vector<Token> &pragmas);

    // TYPE ... END_TYPE, its types added to the file's.
    void type_block();
    // VAR ... END_VAR (any of its kinds), the VAR keyword next.
    std::optional<VarBlock> var_block(std::string_view endOfUnit);

    FileSyntax out_;

private:
    bool type_declaration();
    bool enumeration_ahead() const;
    bool struct_members(TypeSyntax &type, std::size_t structLine);
    bool enumerators(TypeSyntax &type);
    // One declaration in a VAR block or a STRUCT, or false after a fault.
    bool declaration(std::vector<VariableSyntax> &into, bool member);
    void attach_behaviours(std::vector<VariableSyntax> &declared, std::size_t first,
                           const std::vector<Token> &pragmas);

    std::vector<LexFault> lexFaults_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::vector<Token> pending_;  // pragmas before the next declaration
};

}  // namespace plcsim::iec
