// The types an IEC program's files declare, resolved by name once every
// file is read: TYPE blocks (structures, enumerations, aliases) and
// FUNCTION_BLOCKs, in any order and across files, a cycle among them or
// an undeclared name a fault at the declaration, each reported once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plcsim/iec/model.h"
#include "plcsim/iec/syntax.h"
#include "plcsim/plc/plc_types.h"
#include "plcsim/plc/symbol_table.h"

namespace plcsim::iec {

struct Fault {
    std::size_t file = 0;
    std::size_t line = 0;
    std::string what;
};

class TypeResolver {
public:
    // paths: the files' names, for the faults that point to another file.
    TypeResolver(const std::vector<std::string> &paths, std::vector<Fault> &faults)
        : paths_(paths), faults_(faults) {}

    void declare(std::size_t file, const TypeDeclaration &declaration);
    void declare_block(std::size_t file, const UnitSyntax &block);
    // Each declared type resolved, so that a fault in one no variable
    // uses is found too.
    void resolve_all();

    // A variable's or member's type; nothing after a fault is noted. A
    // VAR_IN_OUT's is a reference to its type.
    std::optional<PlcType> type_of(std::size_t file, const TypeSyntax &type, Section section,
                                   std::size_t depth = 0);
    // Its start bytes: its initialiser's, else its named type's own start
    // value, else its type's; nothing after a fault is noted.
    std::optional<std::vector<std::uint8_t>> start_of(std::size_t file,
                                                      const VariableSyntax &variable,
                                                      const PlcType &type);
    // The parts of a value of the type that move by a behaviour their
    // member's declaration gives (fLevel : REAL; {sine 0..100 10s} in a
    // structure or a block), in every value of it, each path after the
    // value's name: ".fLevel", "[2].stTank.fLevel".
    std::vector<MovingPart> moving_parts(const PlcType &type) const;
    // Whether the type is a function block's, or an array of one.
    bool is_block(const PlcType &type) const {
        return type.structure && blocks_.contains(type.structure.get());
    }
    // "FILE:LINE", or "line LINE" within file.
    std::string where(std::size_t file, std::size_t line, std::size_t from) const;

private:
    enum class State { OPEN, RESOLVING, DONE, FAILED };
    struct Named {
        std::size_t file = 0;
        std::size_t line = 0;
        const TypeDeclaration *declaration = nullptr;
        const UnitSyntax *block = nullptr;
        State state = State::OPEN;
        PlcType type;
        std::vector<std::uint8_t> start;  // its own start value; empty: its type's
    };

    void fault(std::size_t file, std::size_t line, std::string what) {
        faults_.push_back({file, line, std::move(what)});
    }
    // The name's entry, made for a declaration at file and line; null,
    // and a fault, when the name is taken or the PLC's own.
    Named *claim(std::size_t file, std::size_t line, const std::string &name);
    Named *named(const std::string &name);
    bool resolve(const std::string &name, Named &type, std::size_t depth);
    std::optional<PlcType> resolve_kind(const std::string &name, Named &type, std::size_t depth);
    std::optional<PlcType> enumeration_of(const std::string &name, Named &type);
    std::optional<PlcType> block_of(const std::string &name, const Named &type, std::size_t depth);
    bool add_members(const std::string &owner, std::size_t file,
                     const std::vector<VariableSyntax> &members, Section section, std::size_t depth,
                     std::vector<DeclaredMember> &into,
                     std::map<std::string, std::size_t, CaseLess> &lines,
                     std::vector<MovingPart> &moving);
    std::optional<PlcType> structure_of(const std::string &name, std::size_t file,
                                        const std::vector<DeclaredMember> &members,
                                        std::size_t line);

    const std::vector<std::string> &paths_;
    std::vector<Fault> &faults_;
    std::map<std::string, Named, CaseLess> types_;
    TypeNames names_;
    std::vector<std::string> resolving_;  // the types being resolved, outermost first
    std::set<const StructType *> blocks_;
    std::map<const StructType *, std::vector<MovingPart>> moving_;
};

}  // namespace plcsim::iec
