/*
 * Turns type nodes into bytes and back, and refuses input that a client could not walk without
 * harm. Decoding goes through the table once, front to back: each node is read by its kind, then
 * its depth is worked out from the depths of the nodes before it, so no step recurses. Counts are
 * held against the bytes left before memory is reserved. Encoding follows the same field order but
 * checks nothing, so a caller must put parts before the nodes that name them. The readers, the
 * encoder and the size count each spell out the layout and must change together.
 */
#include "wire/type_table.h"

#include <algorithm>

#include "wire/zero_ended.h"

namespace wire {

namespace {

// The element numbers there are: POINTER's is the last.
constexpr std::uint8_t ELEMENTS = 23;

// The fewest bytes each of a count takes: a count the bytes left cannot
// hold is refused before any room is made for it.
constexpr std::size_t LEAST_VALUE = 1 + 8;
// A dimension holds no text, so this is its exact size too, and encoded_size counts with it.
constexpr std::size_t LEAST_DIMENSION = 8 + 8 + 1;
// An empty name still takes its zero byte, which is the 1 here.
constexpr std::size_t LEAST_MEMBER = 1 + 4 + 4;
// The kind and one byte more: an element, or the zero byte of a pointer's empty text.
constexpr std::size_t LEAST_NODE = 2;

// One byte; 0, the reader failed, when there is none.
std::uint8_t byte(Reader &r) {
    // The failure test must come before b[0], as there may be no byte to index.
    const auto b = r.bytes(1);
    return r.failed() ? 0 : b[0];
}

bool can_hold(const Reader &r, std::uint32_t count, std::size_t least) {
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 40 bytes
    // left and a least size of 17, a count of 2 passes and 3 is refused. Passing does not promise
    // that the items fit, since names may be longer, so the loops still test each one.
    return !r.failed() && count <= r.remaining().size() / least;
}

bool read_values(Reader &r, TypeNode &node) {
    node.element = byte(r);
    const auto name = zero_ended(r);
    node.start = r.u32();
    const std::uint32_t count = r.u32();
    // One test covers all the reads above, and it must stand before the count is used for reserve.
    if (!name || !can_hold(r, count, LEAST_VALUE)) {
        return false;
    }
    node.name = *name;
    node.values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto valueName = zero_ended(r);
        const std::int64_t value = r.i64();
        if (!valueName || r.failed()) {
            return false;
        }
        node.values.push_back({*valueName, value});
    }
    return true;
}

bool read_array(Reader &r, TypeNode &node) {
    node.of = r.u32();
    const std::uint32_t count = r.u32();
    // An array needs at least one dimension, while an enumeration or a structure may have a count
    // of 0.
    if (count == 0 || !can_hold(r, count, LEAST_DIMENSION)) {
        return false;
    }
    node.dimensions.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        NodeDimension d;
        d.lower = r.i64();
        d.upper = r.i64();
        const std::uint8_t joined = byte(r);
        // Any byte but 0 or 1 is refused, so decoding and encoding again gives the same byte.
        if (r.failed() || joined > 1) {
            return false;
        }
        d.joined = joined == 1;
        node.dimensions.push_back(d);
    }
    return true;
}

bool read_structure(Reader &r, TypeNode &node) {
    const auto name = zero_ended(r);
    node.size = r.u32();
    const std::uint32_t count = r.u32();
    if (!name || !can_hold(r, count, LEAST_MEMBER)) {
        return false;
    }
    node.name = *name;
    node.members.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto memberName = zero_ended(r);
        NodeMember m;
        m.offset = r.u32();
        m.node = r.u32();
        if (!memberName || r.failed()) {
            return false;
        }
        m.name = *memberName;
        node.members.push_back(m);
    }
    return true;
}

std::optional<TypeNode> read_node(Reader &r) {
    TypeNode node;
    // The byte may match no enumerator. The switch has no default, so read then stays false and
    // the node is refused; the 0 of a failed read ends the same way, as kinds start at 1.
    node.kind = static_cast<TypeKind>(byte(r));
    bool read = false;
    switch (node.kind) {
    case TypeKind::ELEMENTARY:
    case TypeKind::SUBRANGE:
        node.element = byte(r);
        if (node.kind == TypeKind::SUBRANGE) {
            node.low = r.i64();
            node.high = r.i64();
        }
        read = !r.failed();
        break;
    case TypeKind::STRING:
    case TypeKind::WSTRING:
        node.length = r.u32();
        read = !r.failed();
        break;
    case TypeKind::ENUMERATION:
        read = read_values(r, node);
        break;
    case TypeKind::POINTER: {
        const auto declared = zero_ended(r);
        node.name = declared.value_or(std::string_view{});
        read = declared.has_value();
        break;
    }
    case TypeKind::ARRAY:
        read = read_array(r, node);
        break;
    case TypeKind::STRUCTURE:
        read = read_structure(r, node);
        break;
    }
    // The element test serves every kind: those that carry no element keep the default 0 and pass.
    // A node refused here need not have made the reader fail, so callers must go by the nullopt.
    if (!read || node.element >= ELEMENTS) {
        return std::nullopt;
    }
    return node;
}

// How deep the node at place reaches, its parts read before it; 0 when it
// names a node that is not before it, or an array of an array.
std::uint32_t depth_of(const std::vector<TypeNode> &nodes, const std::vector<std::uint32_t> &depths,
                       std::size_t place) {
    const TypeNode &node = nodes[place];
    std::uint32_t deepest = 0;
    const auto part = [&](std::uint32_t n) {
        // Refuses the node itself, later ones and NO_NODE, which is above any place. It also
        // guards the index below, as depths holds just the nodes before place.
        if (n >= place) {
            return false;
        }
        deepest = std::max(deepest, depths[n]);
        return true;
    };
    // The order matters: part() has to accept node.of before nodes is indexed with it.
    if (node.kind == TypeKind::ARRAY &&
        (!part(node.of) || nodes[node.of].kind == TypeKind::ARRAY)) {
        return 0;
    }
    for (const NodeMember &m : node.members) {
        if (!part(m.node)) {
            return 0;
        }
    }
    // A node without parts gets 1, so 0 stays free to mean refused. An array of INT gets 2, and a
    // structure holding that array 3.
    return deepest + 1;
}

}  // namespace

// Must match encode_type_node byte for byte. An enumeration "Color" with values "Red" and "Green"
// takes 16 bytes up to its count, then 12 and 14, so 42.
std::size_t encoded_size(const TypeNode &node) {
    switch (node.kind) {
    case TypeKind::ELEMENTARY:
        return 1 + 1;
    case TypeKind::STRING:
    case TypeKind::WSTRING:
        return 1 + 4;
    case TypeKind::SUBRANGE:
        return 1 + 1 + 8 + 8;
    case TypeKind::ENUMERATION: {
        std::size_t size = 1 + 1 + node.name.size() + 1 + 4 + 4;
        for (const NodeValue &v : node.values) {
            size += v.name.size() + 1 + 8;
        }
        return size;
    }
    case TypeKind::POINTER:
        return 1 + node.name.size() + 1;
    case TypeKind::ARRAY:
        return 1 + 4 + 4 + node.dimensions.size() * LEAST_DIMENSION;
    case TypeKind::STRUCTURE: {
        std::size_t size = 1 + node.name.size() + 1 + 4 + 4;
        for (const NodeMember &m : node.members) {
            size += m.name.size() + 1 + 4 + 4;
        }
        return size;
    }
    }
    return 0;
}

void encode_type_node(Writer &w, const TypeNode &node) {
    const auto u8 = [&w](std::uint8_t b) { w.bytes(std::span<const std::uint8_t>(&b, 1)); };
    u8(static_cast<std::uint8_t>(node.kind));
    switch (node.kind) {
    case TypeKind::ELEMENTARY:
        u8(node.element);
        break;
    case TypeKind::STRING:
    case TypeKind::WSTRING:
        w.u32(node.length);
        break;
    case TypeKind::SUBRANGE:
        u8(node.element);
        w.i64(node.low);
        w.i64(node.high);
        break;
    case TypeKind::ENUMERATION:
        u8(node.element);
        // Names must hold no zero byte: the decoder would end the name there and read the rest as
        // the next fields.
        zero_ended(w, node.name);
        w.u32(node.start);
        w.u32(static_cast<std::uint32_t>(node.values.size()));
        for (const NodeValue &v : node.values) {
            zero_ended(w, v.name);
            w.i64(v.value);
        }
        break;
    case TypeKind::POINTER:
        zero_ended(w, node.name);
        break;
    case TypeKind::ARRAY:
        w.u32(node.of);
        w.u32(static_cast<std::uint32_t>(node.dimensions.size()));
        for (const NodeDimension &d : node.dimensions) {
            w.i64(d.lower);
            w.i64(d.upper);
            u8(d.joined ? 1 : 0);
        }
        break;
    case TypeKind::STRUCTURE:
        zero_ended(w, node.name);
        w.u32(node.size);
        w.u32(static_cast<std::uint32_t>(node.members.size()));
        for (const NodeMember &m : node.members) {
            zero_ended(w, m.name);
            w.u32(m.offset);
            w.u32(m.node);
        }
        break;
    }
}

void encode_type_table(Writer &w, std::span<const TypeNode> nodes) {
    w.u32(static_cast<std::uint32_t>(nodes.size()));
    for (const TypeNode &node : nodes) {
        encode_type_node(w, node);
    }
}

std::optional<std::vector<TypeNode>> decode_type_table(Reader &r) {
    const std::uint32_t count = r.u32();
    // A count of 0 that was really read passes and gives an empty table, not nullopt.
    if (count > MAX_TABLE_NODES || !can_hold(r, count, LEAST_NODE)) {
        return std::nullopt;
    }
    std::vector<TypeNode> nodes;
    nodes.reserve(count);
    std::vector<std::uint32_t> depths;
    depths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto node = read_node(r);
        if (!node) {
            return std::nullopt;
        }
        // Stored before its depth is known, because depth_of looks the node up by its place.
        nodes.push_back(std::move(*node));
        const std::uint32_t depth = depth_of(nodes, depths, i);
        // A node whose deepest part has depth 256 would get 257 and is refused with the whole
        // table.
        if (depth == 0 || depth > MAX_TYPE_DEPTH) {
            return std::nullopt;
        }
        depths.push_back(depth);
    }
    return nodes;
}

}  // namespace wire
