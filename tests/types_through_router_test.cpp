// The layout a client learns of each type from the router, in its table of
// nodes (the listing's and GET_VALUE's), is the layout its declaration
// states: every member at its offset, every bound, length, range and
// value of it, for every type of the example tables and of every kind.
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plcsim/client/router_client.h"
#include "plcsim/client/router_queries.h"
#include "plcsim/client/typed_value.h"
#include "plcsim/core/router.h"
#include "plcsim/iec/source.h"
#include "plcsim/plc/symbol_table.h"
#include "plcsim/plc/type_tables.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "tests/router_process.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace testing_support {
namespace {

using plcsim::PlcType;

// Where two types' layouts first differ, "" when nowhere: a client that
// reads by the second cuts every value where the first does.
std::string difference(const PlcType &a, const PlcType &b, const std::string &at) {
    const auto differs = [&at](const std::string &what) { return at + ": " + what; };
    if (a.name() != b.name()) {
        return differs("named " + a.name() + ", not " + b.name());
    }
    if (a.size() != b.size() || a.alignment() != b.alignment()) {
        return differs("its size or alignment");
    }
    if (a.dims != b.dims) {
        return differs("its dimensions");
    }
    if ((a.structure == nullptr) != (b.structure == nullptr) ||
        (a.enumeration == nullptr) != (b.enumeration == nullptr)) {
        return differs("its kind");
    }
    if (a.structure) {
        const auto &ma = a.structure->members;
        const auto &mb = b.structure->members;
        if (a.structure->name != b.structure->name || ma.size() != mb.size()) {
            return differs("its members");
        }
        for (std::size_t i = 0; i < ma.size(); ++i) {
            if (ma[i].name != mb[i].name || ma[i].offset != mb[i].offset) {
                return differs("member " + ma[i].name + " at " + std::to_string(ma[i].offset));
            }
            if (auto inner = difference(ma[i].type, mb[i].type, at + "." + ma[i].name);
                !inner.empty()) {
                return inner;
            }
        }
        return {};
    }
    if (a.element != b.element || a.stringLength != b.stringLength || a.range != b.range ||
        a.pointee != b.pointee) {
        return differs("its element");
    }
    if (a.enumeration) {
        const plcsim::EnumType &ea = *a.enumeration;
        const plcsim::EnumType &eb = *b.enumeration;
        if (ea.name != eb.name || ea.base != eb.base || ea.start != eb.start ||
            ea.values.size() != eb.values.size()) {
            return differs("its enumeration");
        }
        for (std::size_t i = 0; i < ea.values.size(); ++i) {
            if (ea.values[i].name != eb.values[i].name ||
                ea.values[i].value != eb.values[i].value) {
                return differs("value " + ea.values[i].name);
            }
        }
    }
    return {};
}

std::string text_of_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

plcsim::SymbolTable program_of(const std::vector<plcsim::SourceFile> &files) {
    auto program = plcsim::read_iec_program(files);
    EXPECT_TRUE(program) << program.error();
    return program ? std::move(program->table) : plcsim::SymbolTable::builtin();
}

plcsim::SymbolTable symbols_of(const std::string &text) {
    auto table = plcsim::SymbolTable::parse(text, "table.sym");
    EXPECT_TRUE(table) << table.error();
    return table ? std::move(*table) : plcsim::SymbolTable::builtin();
}

// What neither example table declares.
const std::string OTHER_KINDS = R"(TYPE
    ST_Times : STRUCT d : DATE; tod : TOD; dt : DT; lt : LTIME; END_STRUCT;
    ST_Node : STRUCT pNext : POINTER TO ST_Node; nValue : INT; END_STRUCT;
    T_Wide : LINT (-9223372036854775808..9223372036854775807);
END_TYPE
PROGRAM MAIN
VAR
    ws : WSTRING(5);
    nested : ARRAY[1..2] OF ARRAY[3..4] OF SINT;
    joined : ARRAY[1..2, -3..-2, 0..1] OF LWORD;
    stNode : ST_Node;
    aNodes : ARRAY[0..1] OF ST_Node;
    nWide : T_Wide;
    times : ST_Times;
    colour : (RED, GREEN := 5, BLUE) ULINT;
END_VAR
END_PROGRAM
)";

// Enough parts of one structure that the listing takes several answers.
std::string many_motors() {
    std::string file =
        "TYPE ST_Motor :\nSTRUCT\n  bOn : BOOL;\n  fSpeed : REAL;\n"
        "  aTemps : ARRAY[0..2] OF INT;\nEND_STRUCT\nEND_TYPE\n";
    for (int i = 0; i < 2000; ++i) {
        file += "MAIN.stMotorWithAName" + std::to_string(i) + " : ST_Motor;\n";
    }
    return file;
}

// The status and data of the router's one answer to a frame of kind.
std::pair<std::int32_t, Bytes> answer_of(plcsim::Router &router, plcsim::ClientId client,
                                         wire::Kind kind, const Bytes &body) {
    Bytes out;
    EXPECT_TRUE(router.receive(client, frame(kind, 1, body), out));
    const auto frames = whole_frames(out);
    const auto answer = frames.size() == 1 ? wire::decode_answer(frames[0].payload) : std::nullopt;
    EXPECT_TRUE(answer);
    return answer ? std::pair{answer->status, Bytes(answer->data.begin(), answer->data.end())}
                  : std::pair{std::int32_t{-1}, Bytes{}};
}

Bytes name_body(const std::string &name) {
    Bytes body;
    wire::Writer w(body);
    wire::encode_value_name(w, name);
    return body;
}

struct Tables {
    const char *name;
    std::function<plcsim::SymbolTable()> table;
};

struct Listed {
    std::string name;
    PlcType type;
};

class TypesThroughTheRouter : public testing::TestWithParam<Tables> {
protected:
    void SetUp() override {
        plcsim::SymbolTable table = GetParam().table();
        table.visit_listed(0, [this](const plcsim::SymbolPart &part) {
            declared_.push_back({part.name, part.type});
            return true;
        });
        router_ = std::make_unique<plcsim::Router>(std::move(table));
        client_ = router_->connect();
    }

    Bytes answer_data(wire::Kind kind, const Bytes &body) {
        const auto [status, data] = answer_of(*router_, client_, kind, body);
        EXPECT_EQ(status, KIV_OK);
        return data;
    }

    std::vector<Listed> declared_;
    std::unique_ptr<plcsim::Router> router_;
    plcsim::ClientId client_{};
};

TEST_P(TypesThroughTheRouter, TheListingLaysOutEachTypeAsDeclared) {
    std::vector<Listed> listed;
    std::size_t answers = 0;
    while (listed.size() < declared_.size()) {
        const Bytes data = answer_data(wire::Kind::SYMBOL_LIST,
                                       u32_bytes(static_cast<std::uint32_t>(listed.size())));
        const auto list = wire::decode_symbol_list(data);
        ASSERT_TRUE(list);
        ASSERT_FALSE(list->entries.empty()) << "after " << listed.size();
        ++answers;
        std::set<std::string_view> structures;
        for (const wire::TypeNode &node : list->types) {
            if (node.kind == wire::TypeKind::STRUCTURE) {
                EXPECT_TRUE(structures.insert(node.name).second)
                    << node.name << " is laid out twice in one answer";
            }
        }
        const auto types = plcsim::types_of(list->types);
        ASSERT_TRUE(types) << types.error();
        for (const wire::SymbolEntry &entry : list->entries) {
            ASSERT_LT(entry.node, types->size()) << entry.name;
            listed.push_back({std::string(entry.name), (*types)[entry.node]});
        }
    }
    ASSERT_EQ(listed.size(), declared_.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].name, declared_[i].name);
        EXPECT_EQ(difference(declared_[i].type, listed[i].type, declared_[i].name), "");
    }
    if (std::string(GetParam().name) == "ManyAnswers") {
        EXPECT_GT(answers, 2U) << "the listing is to take several answers";
    }
}

TEST_P(TypesThroughTheRouter, GetLaysOutEachTypeAsDeclared) {
    for (const Listed &part : declared_) {
        const auto value =
            plcsim::typed_value_of(answer_data(wire::Kind::GET_VALUE, name_body(part.name)));
        ASSERT_TRUE(value) << part.name;
        EXPECT_EQ(difference(part.type, value->type, part.name), "");
        EXPECT_EQ(format_value(value->type, value->bytes), format_value(part.type, value->bytes))
            << part.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TypesThroughTheRouter,
    testing::Values(Tables{"ExampleSymbolFile",
                           [] { return symbols_of(text_of_file(EXAMPLE_SYMBOLS)); }},
                    Tables{"ExampleProgram",
                           [] {
                               return program_of(
                                   {{EXAMPLE_TYPES, text_of_file(EXAMPLE_TYPES)},
                                    {EXAMPLE_PROGRAM, text_of_file(EXAMPLE_PROGRAM)}});
                           }},
                    Tables{"OtherKinds",
                           [] {
                               return program_of({{"kinds.st", OTHER_KINDS}});
                           }},
                    Tables{"ManyAnswers", [] { return symbols_of(many_motors()); }}),
    CaseName{});

// A listing of many answers, each with a table of its own: every entry's
// type is the one its answer's table names, wherever in the listing it
// lies. Each symbol's type is a type of its own, so that the answers'
// tables differ.
TEST(TypesOfAListing, EachEntryHasTheTypeItsAnswerLaidOut) {
    TempDir dir;
    const std::string path = dir.path() + "/strings.sym";
    {
        std::ofstream file(path);
        for (int i = 1; i <= 3000; ++i) {
            file << "MAIN.sText" << i << " : STRING(" << i << ");\n";
        }
    }
    RouterProcess router({"--symbols", path});
    ASSERT_TRUE(router.ready()) << router.log();
    plcsim::RouterClient client(router.socket(), plcsim::Complaints::FOR_THE_CALLER);
    ASSERT_TRUE(client.connect()) << client.complaint();
    const auto listing = plcsim::query_symbols(client);
    ASSERT_TRUE(listing) << client.complaint();
    ASSERT_EQ(listing->symbols.size(), 3000U);
    for (const plcsim::SymbolEntry &entry : listing->symbols) {
        const PlcType *type = listing->type_of(entry);
        ASSERT_NE(type, nullptr) << entry.name;
        EXPECT_EQ(type->name(), entry.type) << entry.name;
        EXPECT_EQ(type->size(), entry.size) << entry.name;
    }
}

}  // namespace
}  // namespace testing_support
