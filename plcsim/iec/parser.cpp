/*
 * Reads one file's units into a FileSyntax by recursive descent over the token cursor it inherits.
 * parse() looks at the next token and hands over to the reader of that kind; types, VAR blocks and
 * names come from DeclarationReader, while statement bodies are passed over up to their end
 * keyword. Results and faults both gather in out_, so a fault does not stop the reading, and each
 * loop has to take a token or leave.
 */
#include "plcsim/iec/parser.h"

#include <array>

#include "plcsim/iec/declarations.h"
#include "plcsim/plc/text.h"

namespace plcsim::iec {

namespace {

// The units skipped whole, and the keyword that ends each.
struct SkippedUnit {
    std::string_view begin;
    std::string_view end;
};
// is_keyword compares whole words, so FUNCTION does not match FUNCTION_BLOCK.
constexpr std::array<SkippedUnit, 5> SKIPPED{{
    {"FUNCTION", "END_FUNCTION"},
    {"METHOD", "END_METHOD"},
    {"PROPERTY", "END_PROPERTY"},
    {"ACTION", "END_ACTION"},
    {"INTERFACE", "END_INTERFACE"},
}};

// Where parse() takes up again after tokens it does not know. Any VAR section counts, even one
// that parse() then faults, so that it is told by its own message.
bool starts_declaration(const Token &t) {
    for (const SkippedUnit &u : SKIPPED) {
        if (is_keyword(t, u.begin)) {
            return true;
        }
    }
    return is_keyword(t, "TYPE") || is_keyword(t, "PROGRAM") || is_keyword(t, "FUNCTION_BLOCK") ||
           is_keyword(t, "CONFIGURATION") || var_section(t);
}

class Parser : public DeclarationReader {
public:
    using DeclarationReader::DeclarationReader;
    FileSyntax parse();

private:
    void unit(std::vector<UnitSyntax> &into, std::string_view endKeyword);
    void skip_unit(const Token &begin, std::string_view endKeyword);
    void configuration();
    void configuration_item(const Token &owner, std::string_view endKeyword);
    void program_instance();
};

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
                // The block is still read and its result dropped, so that its variables are not
                // taken for something unexpected in their turn.
                var_block("");
            } else if (!skipped) {
                fault(t.line,
                      "expected TYPE, PROGRAM, FUNCTION_BLOCK, FUNCTION, CONFIGURATION "
                      "or VAR_GLOBAL, not " +
                          shown(t));
                // On to the next declaration, whatever stands between.
                do {
                    // Takes the unexpected token first, so that the loop in parse() moves on.
                    take();
                } while (peek().kind != TokenKind::END && !starts_declaration(peek()));
            }
        }
    }
    // Empties out_, so a Parser serves for one parse().
    return std::move(out_);
}

// The begin keyword is taken already. Apart from the end of the file only endKeyword stops the
// search, so methods and actions inside a FUNCTION_BLOCK are passed over with its body. When it is
// missing, the rest of the file is used up and the fault names the line of begin.
void Parser::skip_unit(const Token &begin, std::string_view endKeyword) {
    while (peek().kind != TokenKind::END && !is_keyword(peek(), endKeyword)) {
        take();
    }
    if (!take_keyword(endKeyword)) {
        fault(begin.line,
              std::string(text::visible(begin.text)) + " has no " + std::string(endKeyword));
    }
}

// Keeps the head and the VAR blocks. A unit without a name is skipped and dropped; one without its
// end keyword is faulted by skip_unit but still kept.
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
            // VAR keywords and boundaries are words too; unless they were ruled out, an IMPLEMENTS
            // with no name after it would swallow the VAR of the first block.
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

// PROGRAM Main WITH Fast : MAIN; gives an instance named Main of the program MAIN. It joins out_
// only when read through its ; since each failure skips the rest of the statement and adds
// nothing.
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
        // The ; is left for the check below.
        take_until_end(false, ignored);  // the connections: (x := GVL.y, ...)
    }
    if (!take_punct(";")) {
        fault(peek().line, "expected ; after PROGRAM " + instance.name + ", not " + shown(peek()));
        skip_statement();
        return;
    }
    out_.instances.push_back(std::move(instance));
}

// Reads one item of a CONFIGURATION or a RESOURCE; owner tells which. The callers have already
// ruled out the end of the file and the end keyword. A RESOURCE is accepted in a CONFIGURATION
// alone, so the recursion goes one level deep.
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
                // Globals of a resource join the same list as those that stand outside a
                // configuration.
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
            // END_CONFIGURATION is left in place for configuration() to take, so a missing
            // END_RESOURCE does not bring a second fault about the configuration.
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
        // The token is taken before skip_statement, which may stop at once at a boundary;
        // otherwise the caller's loop could stand still.
        take();
        skip_statement();
    }
}

void Parser::configuration() {
    const Token begin = take();
    // Set before the rest is read, so it holds even if the configuration has faults; the name is
    // read but not kept.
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
