/*
 * Asks for a symbol by name and splits the answer into a type and the raw bytes of its value.
 * After the status come the type's name, a zero byte and the value, and the result is built only
 * when the value is exactly as long as the type says.
 */
#include "plcsim/client/typed_value.h"

#include <algorithm>
#include <string_view>

#include "plcsim/client/router_client.h"

namespace plcsim {

std::optional<TypedValue> read_typed_value(RouterClient &client, const std::string &name) {
    const auto answer = client.request(
        wire::Kind::GET_VALUE, {reinterpret_cast<const std::uint8_t *>(name.data()), name.size()});
    if (!answer) {
        return std::nullopt;
    }
    wire::Reader r(*answer);
    const std::int32_t status = r.i32();
    if (r.failed() || verdict(status, name) != 0) {
        return std::nullopt;
    }
    const auto rest = r.rest();
    const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    auto type = parse_type(std::string_view(reinterpret_cast<const char *>(rest.data()),
                                            static_cast<std::size_t>(zero - rest.begin())));
    // The order of the tests matters: without a zero the subtraction below would give -1, and
    // without a type there is no size to ask for. A type of size 2 needs exactly two bytes after
    // the zero.
    if (zero == rest.end() || !type ||
        static_cast<std::size_t>(rest.end() - zero - 1) != type->size()) {
        fail_line("the router's answer for " + name + " does not fit its type");
        return std::nullopt;
    }
    return TypedValue{*type, std::vector<std::uint8_t>(zero + 1, rest.end())};
}

}  // namespace plcsim
