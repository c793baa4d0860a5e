/*
 * Lays model types out as a flat table of nodes and reads such a table back into types. On the way
 * out a type's parts are added before the type itself, so a node refers to its parts by smaller
 * numbers. That order lets the reading side go through the nodes once, front to back, and find
 * each part already built. While a table is made, nodes, depths, keys and owners grow and shrink
 * in step, and the lookup maps point into them by place.
 */
#include "plcsim/plc/type_tables.h"

#include <algorithm>
#include <utility>

#include "plcsim/plc/type_parts.h"

namespace plcsim {

using namespace type_parts;

// The table numbers an element as the model does (see wire/type_table.h).
static_assert(static_cast<int>(Elementary::BOOL) == 0);
static_assert(static_cast<int>(Elementary::LWORD) == 15);
static_assert(static_cast<int>(Elementary::WSTRING) == 21);
static_assert(static_cast<int>(Elementary::POINTER) == 22);

namespace {

std::uint8_t number_of(Elementary e) { return static_cast<std::uint8_t>(e); }

// The encoded bytes serve two ends: nodes of equal bytes are merged into one, and the key's length
// is what the node adds to the table's size.
std::string key_of(const wire::TypeNode &node) {
    std::vector<std::uint8_t> bytes;
    wire::Writer w(bytes);
    wire::encode_type_node(w, node);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::uint32_t TypeTableMaker::node_of(const PlcType &type) {
    // A type too deep to travel leaves nothing of its parts behind.
    const std::size_t before = nodes_.size();
    // Parts are added before the depth of the whole is known, so a refusal at the top can come
    // after several of them went in.
    const std::uint32_t node = make(type);
    if (node == wire::NO_NODE) {
        cut_back(before);
    }
    return node;
}

std::uint32_t TypeTableMaker::make(const PlcType &type) {
    if (type.array()) {
        // All dimensions sit in one node: ARRAY[0..3] OF ARRAY[1..2] OF INT gives an INT node of
        // depth 1 and one ARRAY node of depth 2 with two dimensions.
        PlcType element = type;
        element.dims.clear();
        const std::uint32_t of = make(element);
        if (of == wire::NO_NODE) {
            return wire::NO_NODE;
        }
        wire::TypeNode node;
        node.kind = wire::TypeKind::ARRAY;
        node.of = of;
        for (const ArrayBounds &d : type.dims) {
            node.dimensions.push_back({d.lower, d.upper, d.joined});
        }
        // An array has no shared object to be known by, so a repeated one is found by its bytes
        // alone.
        return add(std::move(node), depths_[of] + 1, nullptr);
    }
    if (type.structure) {
        return structure_node(*type.structure);
    }
    return elementary_node(type);
}

std::uint32_t TypeTableMaker::structure_node(const StructType &structure) {
    // Found by address, a structure met before costs no second walk through its members.
    if (const auto made = byOwner_.find(&structure); made != byOwner_.end()) {
        return made->second;
    }
    wire::TypeNode node;
    node.kind = wire::TypeKind::STRUCTURE;
    node.name = structure.name;
    node.size = structure.size;
    std::uint32_t deepest = 0;
    for (const StructMember &m : structure.members) {
        const std::uint32_t part = make(m.type);
        if (part == wire::NO_NODE) {
            return wire::NO_NODE;
        }
        // The depth follows the deepest member, not the number of members: members of depths 1 and
        // 3 make a structure of depth 4.
        deepest = std::max(deepest, depths_[part]);
        node.members.push_back({m.name, m.offset, part});
    }
    return add(std::move(node), deepest + 1, &structure);
}

std::uint32_t TypeTableMaker::elementary_node(const PlcType &type) {
    wire::TypeNode node;
    node.element = number_of(type.element);
    const void *owner = nullptr;
    if (type.enumeration) {
        const EnumType &e = *type.enumeration;
        if (const auto made = byOwner_.find(&e); made != byOwner_.end()) {
            return made->second;
        }
        owner = &e;
        node.kind = wire::TypeKind::ENUMERATION;
        // The base type replaces the element set above, so the reader can rebuild the enumeration
        // from this node alone.
        node.element = number_of(e.base);
        node.name = e.name;
        node.start = static_cast<std::uint32_t>(e.start);
        for (const EnumValue &v : e.values) {
            node.values.push_back({v.name, v.value});
        }
    } else if (type.range) {
        node.kind = wire::TypeKind::SUBRANGE;
        node.low = type.range->low;
        node.high = type.range->high;
    } else if (type.element == Elementary::POINTER) {
        node.kind = wire::TypeKind::POINTER;
        // The type may be the local copy that make() took of an array's element, so the node views
        // a text kept here instead. A deque leaves its strings in place as it grows, which earlier
        // nodes' views depend on.
        node.name = pointees_.emplace_back(type.pointee);
    } else if (is_string(type.element)) {
        node.kind =
            type.element == Elementary::STRING ? wire::TypeKind::STRING : wire::TypeKind::WSTRING;
        node.length = type.stringLength;
    } else {
        // The reference stays good across add(), which grows the vectors but leaves this array
        // alone; the number found is then stored for the next plain element.
        std::uint32_t &plain = plainNodes_[node.element];
        if (plain == wire::NO_NODE) {
            node.kind = wire::TypeKind::ELEMENTARY;
            plain = add(std::move(node), 1, owner);
        }
        return plain;
    }
    return add(std::move(node), 1, owner);
}

// Returns the place of a node, new or already there. A node that is too deep is refused before
// anything is stored, so the failure passes up through make() with no trace of the node itself.
std::uint32_t TypeTableMaker::add(wire::TypeNode node, std::uint32_t depth, const void *owner) {
    if (depth > wire::MAX_TYPE_DEPTH) {
        return wire::NO_NODE;
    }
    std::string key = key_of(node);
    if (const auto same = byBytes_.find(key); same != byBytes_.end()) {
        return same->second;
    }
    const auto place = static_cast<std::uint32_t>(nodes_.size());
    // Counted while key still holds its text, which is moved away below.
    bytes_ += key.size();
    byBytes_.emplace(key, place);
    if (owner != nullptr) {
        byOwner_.emplace(owner, place);
    }
    nodes_.push_back(std::move(node));
    depths_.push_back(depth);
    keys_.push_back(std::move(key));
    owners_.push_back(owner);
    return place;
}

// Takes nodes off the back, newest first. Parts stand before what uses them, so a node that stays
// cannot refer to one that goes. With five nodes and a count of 3, places 4 and 3 go; a count at
// or above the size changes nothing.
void TypeTableMaker::cut_back(std::size_t count) {
    while (nodes_.size() > count) {
        // Each lookup entry has to go while the vectors still hold its key and owner; the popping
        // comes last.
        bytes_ -= keys_.back().size();
        byBytes_.erase(keys_.back());
        if (owners_.back() != nullptr) {
            byOwner_.erase(owners_.back());
        }
        if (nodes_.back().kind == wire::TypeKind::ELEMENTARY) {
            // Left in place, the entry would hand out a number that a later, different node may
            // take.
            plainNodes_[nodes_.back().element] = wire::NO_NODE;
        }
        nodes_.pop_back();
        depths_.pop_back();
        keys_.pop_back();
        owners_.pop_back();
    }
}

namespace {

using Made = Parsed<PlcType>;

Made elementary_of(const wire::TypeNode &node) {
    const auto element = static_cast<Elementary>(node.element);
    // These need a length or a pointee, which a plain node does not give.
    if (is_string(element) || element == Elementary::POINTER) {
        return Made::failure(std::string("a ") + info(element).name +
                             " is laid out by a node of its own kind");
    }
    PlcType type;
    type.element = element;
    return type;
}

Made string_of(const wire::TypeNode &node) {
    PlcType type;
    type.element = node.kind == wire::TypeKind::STRING ? Elementary::STRING : Elementary::WSTRING;
    if (node.length == 0 || node.length > longest_string(type.element)) {
        return Made::failure(std::string("a ") + info(type.element).name + " of " +
                             std::to_string(node.length) + " characters");
    }
    type.stringLength = node.length;
    return type;
}

Made enumeration_of(const wire::TypeNode &node) {
    std::vector<EnumValue> values;
    values.reserve(node.values.size());
    for (const wire::NodeValue &v : node.values) {
        // Names are copied, so the finished type does not depend on the text its node views.
        values.push_back({std::string(v.name), v.value});
    }
    return make_enum(std::string(node.name), static_cast<Elementary>(node.element),
                     std::move(values), node.start);
}

Made array_of(const wire::TypeNode &node, const PlcType &element) {
    std::vector<ArrayBounds> dims;
    dims.reserve(node.dimensions.size());
    for (const wire::NodeDimension &d : node.dimensions) {
        // Joined means written after a comma in the same brackets, as 1..2 is in [0..3, 1..2], so
        // there must be a dimension before it.
        if (d.joined && dims.empty()) {
            return Made::failure("an array's first dimension follows no comma");
        }
        dims.push_back({d.lower, d.upper, d.joined});
    }
    return make_array(std::move(dims), element);
}

// Laid out again by the model's own rule: a client's value is cut into
// members where the router cuts it, or not read at all.
Made structure_of(const wire::TypeNode &node, const std::vector<PlcType> &types) {
    std::vector<DeclaredMember> members;
    members.reserve(node.members.size());
    for (const wire::NodeMember &m : node.members) {
        // A member's number must be the place of an earlier node, since types holds just those
        // built so far.
        members.push_back({std::string(m.name), types[m.node], {}});
    }
    auto made = make_struct(std::string(node.name), members);
    if (!made) {
        return Made::failure(made.error());
    }
    // Refers into what made holds, so the checks come before it is moved into the result.
    const StructType &structure = **made;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (structure.members[i].offset != node.members[i].offset) {
            return Made::failure(structure.name + "'s member " + members[i].name + " lies at " +
                                 std::to_string(structure.members[i].offset) + ", not at " +
                                 std::to_string(node.members[i].offset));
        }
    }
    // Matching offsets do not settle the size, as they say nothing of the bytes that follow the
    // last member's start.
    if (structure.size != node.size) {
        return Made::failure(structure.name + " takes " + std::to_string(structure.size) +
                             " bytes, not " + std::to_string(node.size));
    }
    PlcType type;
    type.structure = std::move(*made);
    return type;
}

Made type_of(const wire::TypeNode &node, const std::vector<PlcType> &types) {
    switch (node.kind) {
    case wire::TypeKind::ELEMENTARY:
        return elementary_of(node);
    case wire::TypeKind::STRING:
    case wire::TypeKind::WSTRING:
        return string_of(node);
    case wire::TypeKind::SUBRANGE:
        return make_subrange(static_cast<Elementary>(node.element), node.low, node.high);
    case wire::TypeKind::ENUMERATION:
        return enumeration_of(node);
    case wire::TypeKind::POINTER: {
        if (node.name.empty()) {
            return Made::failure("a pointer without its declared type");
        }
        PlcType type;
        type.element = Elementary::POINTER;
        type.pointee = std::string(node.name);
        return type;
    }
    case wire::TypeKind::ARRAY:
        return array_of(node, types[node.of]);
    case wire::TypeKind::STRUCTURE:
        return structure_of(node, types);
    }
    // Reached when the kind holds a number that is none of the cases above.
    return Made::failure("a node of no kind");
}

}  // namespace

// Each type lands at its node's own place, so the numbers in later nodes index the vector
// directly. The first node that fails ends the reading, and no partial list is returned.
Parsed<std::vector<PlcType>> types_of(std::span<const wire::TypeNode> nodes) {
    std::vector<PlcType> types;
    types.reserve(nodes.size());
    for (const wire::TypeNode &node : nodes) {
        auto type = type_of(node, types);
        if (!type) {
            return Parsed<std::vector<PlcType>>::failure(type.error());
        }
        types.push_back(std::move(*type));
    }
    return types;
}

}  // namespace plcsim
