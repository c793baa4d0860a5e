// A type as it travels: a table of the types it is made of, each one a
// node that names the nodes of its parts by their place in the table, so
// that a client lays a value out without reading any type's text. A
// structure used a thousand times in one answer is one node.
//
//   table        u32 nodes, then each node:  u8 kind, then by kind
//   ELEMENTARY   u8 element
//   STRING       u32 length (characters; WSTRING alike, in UTF-16 units)
//   SUBRANGE     u8 element  i64 low  i64 high
//   ENUMERATION  u8 base element  name, 0 byte  u32 start value's place
//                u32 values, each  name, 0 byte  i64 value
//   POINTER      the type as declared ("POINTER TO INT"), 0 byte
//   ARRAY        u32 element's node  u32 dimensions, each
//                i64 lower  i64 upper  u8 joined (1: written after a comma)
//   STRUCTURE    name, 0 byte  u32 size  u32 members, each
//                name, 0 byte  u32 offset  u32 node of its type
//
// An element is numbered as plcsim's model numbers it: BOOL 0, BYTE 1,
// SINT 2, USINT 3, WORD 4, INT 5, UINT 6, DWORD 7, DINT 8, UDINT 9, LINT 10,
// ULINT 11, REAL 12, LREAL 13, STRING 14, LWORD 15, TIME 16, LTIME 17,
// DATE 18, TIME_OF_DAY 19, DATE_AND_TIME 20, WSTRING 21, POINTER 22.
//
// A node names only nodes before it, so a table holds no loop, and an
// array's element is no array (its dimensions are all in the one node).
// The decoder refuses a table that breaks either rule, that nests deeper
// than MAX_TYPE_DEPTH or holds more than MAX_TABLE_NODES, and any count
// that the bytes left could not hold, before it makes room for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wire/frame.h"

namespace wire {

enum class TypeKind : std::uint8_t {
    ELEMENTARY = 1,
    STRING = 2,
    WSTRING = 3,
    SUBRANGE = 4,
    ENUMERATION = 5,
    POINTER = 6,
    ARRAY = 7,
    STRUCTURE = 8,
};

// The most nodes one table holds: a node takes at least two bytes, and a
// table travels in one answer.
inline constexpr std::uint32_t MAX_TABLE_NODES = MAX_DATA / 2;
// The most nodes a path from a table's node down to an elementary one
// passes, that node and the elementary one among them.
inline constexpr std::uint32_t MAX_TYPE_DEPTH = 256;
// A place in a table that names no node: a type that could not travel.
inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFF;

struct NodeDimension {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool joined = false;
    friend bool operator==(const NodeDimension &, const NodeDimension &) = default;
};

struct NodeMember {
    std::string_view name{};
    std::uint32_t offset = 0;
    std::uint32_t node = 0;
    friend bool operator==(const NodeMember &, const NodeMember &) = default;
};

struct NodeValue {
    std::string_view name{};
    std::int64_t value = 0;
    friend bool operator==(const NodeValue &, const NodeValue &) = default;
};

// One node; only the fields of its kind mean anything.
struct TypeNode {
    TypeKind kind = TypeKind::ELEMENTARY;
    std::uint8_t element = 0;  // ELEMENTARY, SUBRANGE; ENUMERATION: its base
    std::uint32_t length = 0;  // STRING, WSTRING
    std::int64_t low = 0;      // SUBRANGE
    std::int64_t high = 0;
    std::string_view name{};                  // ENUMERATION, STRUCTURE; POINTER: as declared
    std::uint32_t start = 0;                  // ENUMERATION: the place of the value it starts with
    std::vector<NodeValue> values{};          // ENUMERATION
    std::uint32_t of = 0;                     // ARRAY: its element's node
    std::vector<NodeDimension> dimensions{};  // ARRAY, the outermost first
    std::uint32_t size = 0;                   // STRUCTURE: its bytes, padding and all
    std::vector<NodeMember> members{};        // STRUCTURE, in their order
    friend bool operator==(const TypeNode &, const TypeNode &) = default;
};

// The bytes a node takes in a table.
std::size_t encoded_size(const TypeNode &node);
void encode_type_node(Writer &w, const TypeNode &node);
void encode_type_table(Writer &w, std::span<const TypeNode> nodes);
// The table that starts the reader's bytes, the reader left after it;
// nullopt when it breaks the layout. The nodes view the reader's bytes.
std::optional<std::vector<TypeNode>> decode_type_table(Reader &r);

}  // namespace wire
