// The router's table and its values as the pages see them, kept on the
// server's one thread from plcsim web's one connection to the router
// (router_link.h). Once a connection is made, the table is read; while
// pages look, the router pushes the values (WATCH_VALUES): the first batch
// holds every value, each later one what was written since. Nothing is
// read on a timer: an idle page costs plcsim web a look at its version
// and the router nothing, however many pages look, and with no page the
// router is told to push nothing. Each row is kept as the page is given
// it, its JSON once, its value spliced in where it changes, with the
// version of the table at which it last changed: an answer is the rows'
// JSON laid side by side, and a page that asks what changed since its
// version is given the values of the rows changed since. A pushed value
// is kept as the router's bytes and made text only once a page asks:
// the router pushes ten times a second, a page asks four, and a value
// pushed three times between asks is written once. When the router
// goes (or a new one serves), the table is read again under a new
// generation, which tells a page to take it anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "plcsim/plc/plc_types.h"
#include "plcsim/web/router_calls.h"
#include "plcsim/web/router_link.h"

namespace plcsim {

class TableWatch {
public:
    // The router is tried again this long after it could not be reached,
    // while pages look; once no page has asked for PAGE_GONE, only when
    // one asks. Its values are pushed only while pages look, too.
    static constexpr std::chrono::milliseconds RECONNECT_PAUSE{300};
    static constexpr std::chrono::seconds PAGE_GONE{3};

    explicit TableWatch(RouterLink &link);
    TableWatch(const TableWatch &) = delete;
    TableWatch &operator=(const TableWatch &) = delete;

    // Keeps the table for as long as the event loop runs: its connection
    // made, the table read and watched, made again once the router went.
    boost::asio::awaitable<void> keep();

    // Why there is no table now: the router's client's reason and words.
    struct Failure {
        FailureReason reason = FailureReason::NONE;
        std::string complaint;
    };
    struct Page {
        std::uint64_t generation = 0;
        std::uint64_t version = 0;
        std::uint32_t total = 0;
        std::uint32_t first = 0;
        // What the caller lays before the rows (made of the numbers above),
        // then the rows' JSON objects, comma between, with room for
        // ROOM_AFTER bytes more: a table of 100 000 rows is megabytes,
        // which are then laid down once.
        std::string text;
    };
    using Before = std::string (*)(const Page &);
    static constexpr std::size_t ROOM_AFTER = 16;
    struct Changes {
        std::uint64_t generation = 0;
        std::uint64_t version = 0;
        bool reload = false;  // another table than the page's: take it anew
        std::string changed;  // [INDEX, VALUE] for each, comma between
    };

    // The rows [first, first + count) of the table as it is now: of values
    // that every write answered before this call is in (see current()); or
    // why not by the call's time.
    boost::asio::awaitable<std::optional<Page>> page(std::uint32_t first, std::uint32_t count,
                                                     Before before, Deadline by, Failure &why);
    // What changed since the page's version of its generation; or why not.
    boost::asio::awaitable<std::optional<Changes>> changes_since(std::uint64_t generation,
                                                                 std::uint64_t version, Deadline by,
                                                                 Failure &why);

    // What is forced now, as the router answered it to a call: the rows
    // marked at once, not at the next push.
    void forced_now(const std::vector<std::string> &names);

private:
    // A row as a page is given it: {"name":…,"type":…,"value":…,
    // "constant":…,"forced":…,"moves":…,"parent":…}, and where in it its
    // name, its value and its forced mark lie.
    struct Row {
        std::string json;
        std::uint32_t nameSize = 0;  // the name's JSON string, from NAME_AT
        std::uint32_t valueAt = 0;
        std::uint32_t valueSize = 0;   // the value's JSON string
        std::uint32_t forcedAt = 0;    // "true" or "false"
        std::uint32_t type = 0;        // in types_; NO_TYPE: one this side cannot read
        std::uint32_t pushedSize = 0;  // its value's bytes, at pushedAt in pushed_
        std::uint64_t pushedAt = 0;
        std::uint64_t changed = 0;  // the version it last changed at
        std::int32_t status = 0;    // of its value as last pushed: KIV_OK, or why none
        bool stale = false;         // pushed since its JSON was made
    };
    static constexpr std::uint32_t NO_TYPE = 0xFFFFFFFF;

    boost::asio::awaitable<bool> serve(std::uint64_t connection);
    boost::asio::awaitable<bool> read_table(std::uint64_t connection);
    boost::asio::awaitable<bool> watch_values(std::uint64_t connection, bool on);
    boost::asio::awaitable<void> read_forced(std::uint64_t connection);
    void apply(const wire::Frame &frame);
    void set_value(std::uint32_t index, std::int32_t status, std::span<const std::uint8_t> bytes,
                   std::uint64_t version);
    void write_value(Row &row, std::int32_t status, std::span<const std::uint8_t> bytes);
    // Writes the values pushed since the last ask into their rows' JSON.
    void write_stale();
    static void mark_forced(Row &row, bool forced);
    void lost(const RouterAnswer &why);
    // Whether the values kept are the router's now: the table read, its
    // first batch in, no batch in part, and nothing the router sent waits
    // to be read. The router sends a write's batch before it answers the
    // request that made it, so a write whose answer came before a call is
    // in what is kept once this holds.
    bool current() const;
    // Waits until enough holds, a failure is told, or by; whether enough holds.
    template <typename Enough>
    boost::asio::awaitable<bool> wait_for(Enough enough, Deadline by, Failure &why);
    void fail(FailureReason reason, const std::string &complaint);
    // Why a call's wait ended without what it waited for.
    void told_why(Failure &why) const;
    void changed();
    void asked();
    Page page_of(std::uint32_t first, std::uint32_t count, Before before) const;
    Changes changes_of(std::uint64_t generation, std::uint64_t version) const;
    static std::string_view name_json(const Row &row);

    RouterLink &link_;
    std::vector<Row> rows_;
    std::vector<PlcType> types_;
    // Each row's value as last pushed, side by side in the rows' order;
    // and the rows whose JSON holds an older one.
    std::vector<std::uint8_t> pushed_;
    std::vector<std::uint32_t> stale_;
    std::string valueJson_;  // a value's JSON as it is written into its row
    std::uint64_t generation_ = 0;
    std::uint64_t version_ = 0;
    std::uint64_t watched_ = 0;  // the connection the table was read and watched on; 0: none
    bool haveTable_ = false;     // and its first batch in since it was last watched
    bool valued_ = false;        // the rows have had a first batch
    bool watching_ = false;      // the router was asked to push, and not to stop
    bool inBatch_ = false;       // a batch's first frames in, not its last
    bool batchChanged_ = false;
    // What the rows of that generation were last marked forced by.
    std::vector<std::string> marked_;
    std::uint64_t markedGeneration_ = 0;
    bool forcedReading_ = false;
    bool forcedAgain_ = false;  // a batch came while the forced were read
    Failure failure_;
    std::chrono::steady_clock::time_point lastAsked_{};
    // Woken at each change: the calls that wait, and the keeper.
    std::vector<boost::asio::steady_timer *> waiting_;
    boost::asio::steady_timer *keeper_ = nullptr;
};

}  // namespace plcsim
