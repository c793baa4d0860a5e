#include "plcsim/iec/lexer.h"

#include <algorithm>
#include <cctype>

namespace plcsim::iec {

namespace {

// The cast matters: isalpha is undefined for a negative char, which a byte above 127 may be.
bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool word_character(char c) { return letter(c) || digit(c); }

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

}  // namespace

Lexer::Lexer(std::string_view text) : text_(text) {
    if (text_.starts_with(UTF8_BOM)) {
        pos_ = UTF8_BOM.size();
    }
}

// Past the end it gives '\0', which is no word character, digit or mark, so the loops that look
// ahead stop there without a bound of their own.
char Lexer::at(std::size_t offset) const {
    return pos_ + offset < text_.size() ? text_[pos_ + offset] : '\0';
}

// A line ends at LF, CR LF or a CR alone; the line count moves at its end.
namespace {
// CR LF counts once: the CR gives false and the LF true. i must lie within text.
bool ends_line(std::string_view text, std::size_t i) {
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
}
}  // namespace

// pos_ must stand on open, so that depth is 1 before a close can lower it. In (* a (* b *) c *)
// depth goes 1, 2, 1, 0. Without the last close the rest of the text is used up, and the fault
// names the line of the outermost beginning.
void Lexer::skip_block_comment(std::string_view open, std::string_view close) {
    const std::size_t began = line_;
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
        const std::string_view rest = text_.substr(pos_);
        if (rest.starts_with(open)) {
            ++depth;
            pos_ += open.size();
        } else if (rest.starts_with(close)) {
            pos_ += close.size();
            if (--depth == 0) {
                return;
            }
        } else {
            if (ends_line(text_, pos_)) {
                ++line_;
            }
            ++pos_;
        }
    }
    faults_.push_back({began, "the comment begun here has no " + std::string(close)});
}

bool Lexer::skip_blanks_and_comments() {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        const std::string_view rest = text_.substr(pos_);
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r' || c == '\n') {
            if (ends_line(text_, pos_)) {
                ++line_;
            }
            ++pos_;
        } else if (rest.starts_with("(*")) {
            skip_block_comment("(*", "*)");
        } else if (rest.starts_with("/*")) {
            skip_block_comment("/*", "*/");
        } else if (rest.starts_with("//")) {
            while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') {
                ++pos_;
            }
        } else {
            break;
        }
    }
    return pos_ != start;
}

// Starts on the quote. The text is appended, as token.text may already hold a prefix such as
// STRING#. An unclosed string leaves pos_ on the line end, so that skip_blanks_and_comments counts
// it.
Token Lexer::quoted(Token token) {
    const char quote = text_[pos_];
    const std::size_t start = pos_++;
    for (;;) {
        if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r') {
            // A string stays on its line: the next line is read afresh.
            faults_.push_back({token.line, std::string("the string begun here has no closing ") +
                                               quote + " on its line"});
            break;
        }
        if (text_[pos_] == quote) {
            ++pos_;
            break;
        }
        // $' and $$ (or $" in a "..." string) are the character itself.
        const bool escape = text_[pos_] == '$' && pos_ + 1 < text_.size() &&
                            text_[pos_ + 1] != '\n' && text_[pos_ + 1] != '\r';
        // In 'a$'b' the step of 2 passes the inner quote; a $ before a line end moves by 1, so
        // that the line end is still seen.
        pos_ += escape ? 2 : 1;
    }
    token.text.append(text_.substr(start, pos_ - start));
    return token;
}

// The first } closes, even one within quotes. Lines inside are counted here, since the whole span
// is jumped; token.line keeps the line of the {.
Token Lexer::pragma(Token token) {
    token.kind = TokenKind::PRAGMA;
    const std::size_t close = text_.find('}', pos_);
    if (close == std::string_view::npos) {
        faults_.push_back({line_, "the pragma begun here has no }"});
        pos_ = text_.size();
        return token;
    }
    token.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
    for (std::size_t i = pos_; i < close; ++i) {
        if (ends_line(text_, i)) {
            ++line_;
        }
    }
    pos_ = close + 1;
    return token;
}

Token Lexer::number(Token token) {
    token.kind = TokenKind::NUMBER;
    const std::size_t start = pos_;
    // Stops at an e, which may begin an exponent; the letters of 16#FE come after the # and are
    // taken below.
    while (word_character(at(0)) && !(at(0) == 'e' || at(0) == 'E')) {
        ++pos_;
    }
    if (at(0) == '#') {
        // 16#FF, 2#1010_0101: the digits of the base, letters among them
        ++pos_;
        while (word_character(at(0))) {
            ++pos_;
        }
    } else {
        // 1.5, but 1..5 is a range
        if (at(0) == '.' && digit(at(1))) {
            ++pos_;
            while (digit(at(0)) || at(0) == '_') {
                ++pos_;
            }
        }
        // In 1.5E-3 at(1) is the minus and at(2) the 3, so E- is passed and the digits follow. An
        // E with no digit after it is left to the last loop.
        const bool sign = at(1) == '+' || at(1) == '-';
        if ((at(0) == 'e' || at(0) == 'E') && digit(at(sign ? 2 : 1))) {
            pos_ += sign ? 2 : 1;
            while (digit(at(0)) || at(0) == '_') {
                ++pos_;
            }
        }
        while (word_character(at(0))) {
            ++pos_;  // 12abc is one wrong token, not a number and a word
        }
    }
    token.text = std::string(text_.substr(start, pos_ - start));
    return token;
}

Token Lexer::word_or_literal(Token token) {
    token.kind = TokenKind::WORD;
    const std::size_t start = pos_;
    while (word_character(at(0))) {
        ++pos_;
    }
    if (at(0) == '#') {
        // INT#5, T#1s500ms, DT#2024-01-31-12:00:00, E_Color#RED, STRING#'x'
        token.kind = TokenKind::LITERAL;
        ++pos_;
        if (at(0) == '\'' || at(0) == '"') {
            token.text = std::string(text_.substr(start, pos_ - start));
            return quoted(std::move(token));
        }
        if (at(0) == '+' || at(0) == '-') {
            ++pos_;
        }
        for (;;) {
            const char c = at(0);
            // A minus is taken between two digits, as in 2024-01-31, and a point unless a second
            // one follows, so INT#1..5 gives INT#1, .. and 5.
            const bool dateDash =
                c == '-' && pos_ > start && digit(text_[pos_ - 1]) && digit(at(1));
            const bool point = c == '.' && at(1) != '.';
            if (word_character(c) || c == '#' || c == ':' || point || dateDash) {
                ++pos_;
            } else {
                break;
            }
        }
    }
    token.text = std::string(text_.substr(start, pos_ - start));
    return token;
}

Token Lexer::next() {
    Token token;
    token.spaced = skip_blanks_and_comments();
    token.line = line_;
    if (pos_ >= text_.size()) {
        return token;
    }
    const char c = text_[pos_];
    if (letter(c)) {
        return word_or_literal(std::move(token));
    }
    if (digit(c)) {
        return number(std::move(token));
    }
    if (c == '\'' || c == '"') {
        token.kind = TokenKind::STRING;
        return quoted(std::move(token));
    }
    if (c == '{') {
        return pragma(std::move(token));
    }
    if (c == '%') {
        token.kind = TokenKind::ADDRESS;
        const std::size_t start = pos_++;
        while (word_character(at(0)) || at(0) == '*' || (at(0) == '.' && digit(at(1)))) {
            ++pos_;
        }
        token.text = std::string(text_.substr(start, pos_ - start));
        return token;
    }
    const std::string_view rest = text_.substr(pos_);
    // Tried before the single marks, or := would split into : and an OTHER =.
    for (const std::string_view two : {":=", "=>", ".."}) {
        if (rest.starts_with(two)) {
            token.kind = TokenKind::PUNCT;
            token.text = std::string(two);
            pos_ += 2;
            return token;
        }
    }
    constexpr std::string_view SINGLE = ":;,()[].^";
    token.kind = SINGLE.find(c) != std::string_view::npos ? TokenKind::PUNCT : TokenKind::OTHER;
    token.text = std::string(1, c);
    ++pos_;
    return token;
}

// The END token is kept, so the result is never empty; faults are added after those the caller
// already has.
std::vector<Token> lex(std::string_view text, std::vector<LexFault> &faults) {
    Lexer lexer(text);
    std::vector<Token> tokens;
    do {
        tokens.push_back(lexer.next());
    } while (tokens.back().kind != TokenKind::END);
    faults.insert(faults.end(), lexer.faults().begin(), lexer.faults().end());
    return tokens;
}

// Sizes are compared first, as std::equal would read keyword for as many characters as the token
// has.
bool is_keyword(const Token &token, std::string_view keyword) {
    return token.kind == TokenKind::WORD && token.text.size() == keyword.size() &&
           std::equal(token.text.begin(), token.text.end(), keyword.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

std::string joined(const std::vector<Token> &tokens) {
    std::string out;
    for (const Token &t : tokens) {
        if (!out.empty() && t.spaced) {
            out += ' ';
        }
        out += t.kind == TokenKind::PRAGMA ? "{" + t.text + "}" : t.text;
    }
    return out;
}

}  // namespace plcsim::iec
