// The PLC's types as they travel (wire/type_table.h): the router lays each
// one out as a table of nodes, and a client reads the table back into the
// types of the model, so that no client reads a type's text again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "plcsim/plc/plc_types.h"
#include "wire/type_table.h"

namespace plcsim {

// One table, made a type at a time; a part that two types share (a
// structure, an element type) is one node. The nodes view the types'
// names: the types (the symbol table's) outlive the table.
class TypeTableMaker {
public:
    TypeTableMaker() { plainNodes_.fill(wire::NO_NODE); }
    // The node of type, made with the nodes of its parts that the table
    // lacks; wire::NO_NODE when it nests deeper than a table may.
    std::uint32_t node_of(const PlcType &type);
    std::span<const wire::TypeNode> nodes() const { return nodes_; }
    // The bytes the nodes take in an answer, the table's count among them.
    std::size_t bytes() const { return bytes_; }
    // Forgets the nodes made since the table held count of them: those of
    // a type that turned out not to fit.
    void cut_back(std::size_t count);

private:
    std::uint32_t make(const PlcType &type);
    std::uint32_t add(wire::TypeNode node, std::uint32_t depth, const void *owner);
    std::uint32_t elementary_node(const PlcType &type);
    std::uint32_t structure_node(const StructType &structure);

    std::vector<wire::TypeNode> nodes_;
    std::vector<std::uint32_t> depths_;
    std::vector<std::string> keys_;     // each node's bytes, by which it is found again
    std::vector<const void *> owners_;  // the structure or enumeration it lays out
    std::unordered_map<std::string, std::uint32_t> byBytes_;
    std::unordered_map<const void *, std::uint32_t> byOwner_;
    std::deque<std::string> pointees_;  // the texts of pointers, kept while the nodes view them
    // The node of each plain element, found without laying it out again:
    // a listing's members are mostly of these, hundreds of thousands each.
    std::array<std::uint32_t, 256> plainNodes_{};
    std::size_t bytes_ = 4;
};

// The types of a table's nodes, in its order; why not, when a node
// describes no type the model could hold, or a structure laid out other
// than the model lays it out.
Parsed<std::vector<PlcType>> types_of(std::span<const wire::TypeNode> nodes);

}  // namespace plcsim
