// The words of an IEC 61131-3 source, as a compiler's front end reads
// them: identifiers (keywords among them, in any case), numbers and typed
// literals (16#FF, INT#5, T#1s500ms, E_Color#RED), strings in '...' and
// "...", pragmas in braces, direct addresses (%IX1.1) and punctuation,
// each with the line it begins on. Comments, (* ... *) nested, /* ... */
// and // to the end of the line, are dropped; a token says whether blanks
// or a comment stood before it, so that a span of tokens can be written
// back as its text was, less its comments.
//
// Any bytes make tokens: one the reader does not know is a token of its
// own, so that a statement body of any content can be skipped token by
// token. A comment, string or pragma left open is a fault at the line it
// began on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plcsim::iec {

enum class TokenKind {
    WORD,     // an identifier or a keyword
    NUMBER,   // 42, 1.5E3, 16#FF, 2#1010_0101
    LITERAL,  // a typed literal: INT#5, T#1s, E_Color#RED, STRING#'x'
    STRING,   // 'text' or "text", quotes and escapes as written
    PRAGMA,   // {attribute 'hide'}: its text is what stands between the braces
    ADDRESS,  // %IX1.1, %QW2, %MD4
    PUNCT,    // := => .. : ; , ( ) [ ] . ^
    OTHER,    // any other character, such as an operator of a statement
    END,      // after the last token
};

struct Token {
    TokenKind kind = TokenKind::END;
    std::string text;
    std::size_t line = 0;
    bool spaced = false;  // blanks or a comment stand before it
};

struct LexFault {
    std::size_t line = 0;
    std::string what;
};

// A reading of the text a token at a time, for a reader that may stop early.
class Lexer {
public:
    explicit Lexer(std::string_view text);
    // The next token; END, again and again, at the end.
    Token next();
    const std::vector<LexFault> &faults() const { return faults_; }

private:
    bool skip_blanks_and_comments();  // whether anything was skipped
    void skip_block_comment(std::string_view open, std::string_view close);
    Token word_or_literal(Token token);
    Token number(Token token);
    Token quoted(Token token);
    Token pragma(Token token);
    char at(std::size_t offset) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::vector<LexFault> faults_;
};

// Every token of the text, the last END.
std::vector<Token> lex(std::string_view text, std::vector<LexFault> &faults);

// Whether the token is that keyword (given in capitals), in any case.
bool is_keyword(const Token &token, std::string_view keyword);

// The tokens' text as the source wrote them, one blank where blanks or a
// comment stood between two of them.
std::string joined(const std::vector<Token> &tokens);

}  // namespace plcsim::iec
