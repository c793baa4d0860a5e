// An IEC 61131-3 source's declarations as written, before any type is
// known: what parser.h reads from one file's tokens and source.h
// resolves, across all the files, into types and symbols. A type is kept
// as its tokens, since it may name a type declared later or elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plcsim/iec/lexer.h"

namespace plcsim::iec {

// Text with the line it stands on.
struct Placed {
    std::string text;
    std::size_t line = 0;
};

struct EnumeratorSyntax {
    std::string name;
    std::optional<std::int64_t> value;
    std::size_t line = 0;
};

struct VariableSyntax;

// What follows NAME : in a declaration.
struct TypeSyntax {
    enum class Kind { NAMED, STRUCT, ENUM };
    Kind kind = Kind::NAMED;
    std::vector<Token> tokens;             // NAMED: INT, ARRAY[1..3] OF ST_Motor, ...
    std::vector<VariableSyntax> members;   // STRUCT
    std::vector<EnumeratorSyntax> values;  // ENUM
    std::vector<Token> base;               // ENUM: its base type's tokens; none: INT
    std::size_t line = 0;
};

struct VariableSyntax {
    std::string name;  // empty: AT %QW2 : WORD; without one
    std::size_t line = 0;
    std::string address;  // AT %IX1.1
    TypeSyntax type;
    std::optional<Placed> start;      // the initialiser's text, comments left out
    std::optional<Placed> behaviour;  // a pragma naming one of plcsim's behaviours
    // Pragmas that move a part of the variable: {[2].fLevel sine 0..100 60s}.
    std::vector<Placed> partBehaviours;
};

enum class Section { VAR, INPUT, OUTPUT, IN_OUT, TEMP, EXTERNAL, GLOBAL, OTHER };

struct VarBlock {
    Section section = Section::VAR;
    bool constant = false;
    bool retain = false;  // RETAIN or PERSISTENT
    std::size_t line = 0;
    std::vector<VariableSyntax> variables;
};

struct TypeDeclaration {
    std::string name;
    std::size_t line = 0;
    // An enumeration a variable's declaration writes in place, (A, B, C):
    // its name is the reader's own, and the type has none.
    bool anonymous = false;
    TypeSyntax type;
    std::optional<Placed> start;  // the type's own start value
};

// A PROGRAM or a FUNCTION_BLOCK: its variables; its body is skipped.
struct UnitSyntax {
    std::string name;
    std::size_t line = 0;
    std::optional<Placed> extends;  // FUNCTION_BLOCK FB_B EXTENDS FB_A
    std::vector<VarBlock> blocks;
};

// PROGRAM instance WITH task : type; in a configuration.
struct ProgramInstance {
    std::string name;
    std::string program;
    std::size_t line = 0;
};

struct FileSyntax {
    std::vector<TypeDeclaration> types;
    std::vector<UnitSyntax> programs;
    std::vector<UnitSyntax> functionBlocks;
    std::vector<VarBlock> globals;
    std::vector<ProgramInstance> instances;
    bool configuration = false;  // the file declares a CONFIGURATION
    std::vector<Placed> notes;
    std::vector<Placed> faults;
};

}  // namespace plcsim::iec
