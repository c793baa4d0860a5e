// The one reader of frames, and each client of the router that reads
// through it: an answer whole, a byte at a time, with others in one read
// or with its header split; a late answer of another sequence or the
// router's news before it; garbage and a length past the bound; an answer
// the router's close cut short. One table of what the router sends, run
// for the reader fed by hand, for the library through its socket and for
// plcsim's own connection, each of which must come to the same end.
#include <future>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "kivdll/kivdll.h"
#include "plcsim/client/router_client.h"
#include "tests/case_names.h"
#include "tests/frames.h"
#include "tests/hand_router.h"
#include "wire/frame_reader.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace testing_support {
namespace {

// What the router sends, in place of the answer awaited or before it.
enum class Sent {
    ANSWER,
    LATE_ANSWER,       // of the same kind, to a request of another sequence
    NEWS,              // of the same kind, sequence 0
    BAD_MAGIC,         // the answer, but for its first two bytes
    OVERSIZED,         // a header whose payload would pass MAX_PAYLOAD
    ANSWER_CUT_SHORT,  // all of the answer but its last byte; then the close
    HEADER_CUT_SHORT,  // part of the answer's header; then the close
};

// How the bytes are cut into the pieces the client reads. STRADDLING cuts
// each frame in its middle, so that a read holds the end of one frame and
// the start of the next.
enum class Pieces { EACH_FRAME, ONE_READ, BYTE_BY_BYTE, HEADERS_SPLIT, STRADDLING };

enum class Outcome {
    ANSWERED,   // with the answer's own payload
    BROKEN,     // the stream holds no frame of ours: nothing after is taken
    CUT_SHORT,  // the router closed within a frame
};

struct Stream {
    const char *name;
    std::vector<Sent> sent;
    Pieces pieces;
    Outcome outcome;
};

const std::vector<Stream> STREAMS{
    {"AnAnswerInOnePiece", {Sent::ANSWER}, Pieces::EACH_FRAME, Outcome::ANSWERED},
    {"AnAnswerAByteAtATime", {Sent::ANSWER}, Pieces::BYTE_BY_BYTE, Outcome::ANSWERED},
    {"AnAnswerWithItsHeaderSplit", {Sent::ANSWER}, Pieces::HEADERS_SPLIT, Outcome::ANSWERED},
    {"ALateAnswerAndTheAnswerInOneRead",
     {Sent::LATE_ANSWER, Sent::ANSWER},
     Pieces::ONE_READ,
     Outcome::ANSWERED},
    {"TheAnswerAndNewsAfterItInOneRead",
     {Sent::ANSWER, Sent::NEWS},
     Pieces::ONE_READ,
     Outcome::ANSWERED},
    {"ALateAnswerBeforeTheAnswer",
     {Sent::LATE_ANSWER, Sent::ANSWER},
     Pieces::EACH_FRAME,
     Outcome::ANSWERED},
    {"NewsBetweenALateAnswerAndTheAnswer",
     {Sent::LATE_ANSWER, Sent::NEWS, Sent::ANSWER},
     Pieces::HEADERS_SPLIT,
     Outcome::ANSWERED},
    {"NewsBeforeTheAnswerAByteAtATime",
     {Sent::NEWS, Sent::ANSWER},
     Pieces::BYTE_BY_BYTE,
     Outcome::ANSWERED},
    {"FramesEachEndingInTheReadTheNextStartsIn",
     {Sent::LATE_ANSWER, Sent::NEWS, Sent::ANSWER},
     Pieces::STRADDLING,
     Outcome::ANSWERED},
    {"ABadMagic", {Sent::BAD_MAGIC}, Pieces::EACH_FRAME, Outcome::BROKEN},
    {"ABadMagicAfterNewsThenTheAnswer",
     {Sent::NEWS, Sent::BAD_MAGIC, Sent::ANSWER},
     Pieces::ONE_READ,
     Outcome::BROKEN},
    {"AnOversizedLengthThenTheAnswer",
     {Sent::OVERSIZED, Sent::ANSWER},
     Pieces::EACH_FRAME,
     Outcome::BROKEN},
    {"AnOversizedLengthInTheReadNewsEndsIn",
     {Sent::NEWS, Sent::OVERSIZED, Sent::ANSWER},
     Pieces::STRADDLING,
     Outcome::BROKEN},
    {"AnOversizedLengthAByteAtATime", {Sent::OVERSIZED}, Pieces::BYTE_BY_BYTE, Outcome::BROKEN},
    {"AnAnswerCutShortByTheClose",
     {Sent::ANSWER_CUT_SHORT},
     Pieces::EACH_FRAME,
     Outcome::CUT_SHORT},
    {"AHeaderCutShortByTheClose",
     {Sent::LATE_ANSWER, Sent::HEADER_CUT_SHORT},
     Pieces::BYTE_BY_BYTE,
     Outcome::CUT_SHORT},
};

// The router's bytes, sent to a client that awaits the answer to the
// request of header, and where each piece of them ends.
struct Sending {
    Bytes bytes;
    std::vector<std::size_t> ends;
};

Bytes frame_sent(Sent sent, const wire::Header &awaited, const Bytes &answer,
                 const Bytes &notTheAnswer) {
    Bytes whole = frame(awaited.kind, awaited.sequence, answer);
    switch (sent) {
    case Sent::ANSWER:
        return whole;
    case Sent::LATE_ANSWER:
        return frame(awaited.kind, awaited.sequence + 0x100, notTheAnswer);
    case Sent::NEWS:
        return frame(awaited.kind, 0, notTheAnswer);
    case Sent::BAD_MAGIC:
        return with_magic(whole, 'G', 'E');
    case Sent::OVERSIZED:
        return with_length(frame(awaited.kind, awaited.sequence), wire::MAX_PAYLOAD + 1);
    case Sent::ANSWER_CUT_SHORT:
        return prefix(whole, whole.size() - 1);
    case Sent::HEADER_CUT_SHORT:
        return prefix(whole, wire::HEADER_SIZE - 3);
    }
    return {};
}

Sending sending(const Stream &stream, const wire::Header &awaited, const Bytes &answer,
                const Bytes &notTheAnswer) {
    Sending out;
    for (const Sent sent : stream.sent) {
        const std::size_t start = out.bytes.size();
        const Bytes f = frame_sent(sent, awaited, answer, notTheAnswer);
        out.bytes.insert(out.bytes.end(), f.begin(), f.end());
        if (stream.pieces == Pieces::BYTE_BY_BYTE) {
            for (std::size_t end = start + 1; end < out.bytes.size(); ++end) {
                out.ends.push_back(end);
            }
        }
        if (stream.pieces == Pieces::HEADERS_SPLIT && f.size() > 5) {
            out.ends.push_back(start + 5);  // within the sequence
        }
        if (stream.pieces == Pieces::STRADDLING) {
            out.ends.push_back(start + f.size() / 2);
        }
        if (stream.pieces != Pieces::ONE_READ && stream.pieces != Pieces::STRADDLING) {
            out.ends.push_back(out.bytes.size());
        }
    }
    if (stream.pieces == Pieces::ONE_READ || stream.pieces == Pieces::STRADDLING) {
        out.ends.push_back(out.bytes.size());
    }
    return out;
}

// Sends the stream's bytes in its pieces, each once the client took the
// one before, then closes.
void send_in_pieces(HandRouter &router, const Sending &s) {
    std::size_t from = 0;
    for (const std::size_t end : s.ends) {
        router.send_taken(Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                s.bytes.begin() + static_cast<std::ptrdiff_t>(end)));
        from = end;
    }
    router.hang_up();
}

const Bytes ANSWER{0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
const Bytes NOT_THE_ANSWER{0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

class FramesFedByHand : public testing::TestWithParam<Stream> {};

TEST_P(FramesFedByHand, ComeToTheEndTheRouterMeant) {
    const wire::Header awaited{wire::Kind::ROUTER_STATUS, 7, 0};
    const Sending s = sending(GetParam(), awaited, ANSWER, NOT_THE_ANSWER);
    wire::FrameReader reader;
    std::optional<Bytes> answer;
    std::size_t newsSeen = 0;
    const auto take = [&] {
        if (answer) {
            return;  // what follows is the next request's
        }
        const auto frame = reader.answer_to(awaited.kind, awaited.sequence,
                                            [&](const wire::Frame &) { ++newsSeen; });
        if (frame) {
            answer.emplace(frame->payload.begin(), frame->payload.end());
        }
    };
    std::span<const std::uint8_t> rest(s.bytes);
    std::size_t from = 0;
    for (const std::size_t end : s.ends) {
        for (auto piece = rest.subspan(from, end - from); !piece.empty();) {
            const std::size_t taken = reader.feed(piece);
            piece = piece.subspan(taken);
            take();
            if (taken == 0) {
                break;  // a broken reader takes nothing more
            }
        }
        from = end;
    }
    take();
    switch (GetParam().outcome) {
    case Outcome::ANSWERED:
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, ANSWER);
        EXPECT_FALSE(reader.broken());
        break;
    case Outcome::BROKEN:
        EXPECT_FALSE(answer);
        EXPECT_TRUE(reader.broken());
        EXPECT_FALSE(reader.next()) << "nothing after the garbage";
        break;
    case Outcome::CUT_SHORT:
        EXPECT_FALSE(answer);
        EXPECT_FALSE(reader.broken());
        EXPECT_TRUE(reader.cut_short());
        break;
    }
    // The router's news before the answer reaches the caller, each once.
    std::size_t newsBefore = 0;
    for (const Sent sent : GetParam().sent) {
        if (sent == Sent::ANSWER || sent == Sent::BAD_MAGIC) {
            break;
        }
        newsBefore += sent == Sent::NEWS ? 1 : 0;
    }
    EXPECT_EQ(newsSeen, newsBefore);
}

INSTANTIATE_TEST_SUITE_P(Streams, FramesFedByHand, testing::ValuesIn(STREAMS), CaseName{});

// A connection's reader moved mid-frame (into the state of a new owner)
// goes on with the bytes it held; the one it left reads nothing more.
TEST(FrameReaderMoved, MidFrameGoesOnWithTheBytesItHeld) {
    const Bytes f = frame(wire::Kind::TRACE_LINE, 0, {'l', 'i', 'n', 'e'});
    wire::FrameReader before;
    ASSERT_EQ(before.feed(prefix(f, 7)), 7U);
    wire::FrameReader after(std::move(before));
    EXPECT_TRUE(before.room().empty());  // NOLINT(bugprone-use-after-move): what it was left
    ASSERT_EQ(after.feed(Bytes(f.begin() + 7, f.end())), f.size() - 7);
    const auto whole = after.next();
    ASSERT_TRUE(whole);
    EXPECT_EQ(Bytes(whole->payload.begin(), whole->payload.end()), Bytes({'l', 'i', 'n', 'e'}));
}

// The library reads a value of four bytes by handle.
class FramesToTheLibrary : public testing::TestWithParam<Stream> {
protected:
    void TearDown() override {
        KivPortClose();
        unsetenv("KIV_ROUTER_SOCKET");
        unsetenv("KIV_TIMEOUT_MS");
    }
};

struct LibraryRead {
    std::int32_t status = -1;
    Bytes value = Bytes(4, 0);
};

TEST_P(FramesToTheLibrary, ComeToTheEndTheRouterMeant) {
    HandRouter router;
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    // Beyond the test's patience: each end comes of the router's bytes alone.
    setenv("KIV_TIMEOUT_MS", "60000", 1);
    auto reading = std::async(std::launch::async, [] {
        LibraryRead read;
        if (KivPortOpen() == 0) {
            return read;
        }
        KivAddr addr{{127, 0, 0, 1, 1, 1}, 801};
        read.status = KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, 1, 4, read.value.data());
        return read;
    });
    router.open_port();
    const wire::Header awaited = router.next_frame();
    send_in_pieces(router, sending(GetParam(), awaited, ANSWER, NOT_THE_ANSWER));
    const LibraryRead read = reading.get();
    switch (GetParam().outcome) {
    case Outcome::ANSWERED:
        EXPECT_EQ(read.status, KIV_OK);
        EXPECT_EQ(read.value, Bytes(ANSWER.begin() + 4, ANSWER.end()));
        break;
    case Outcome::BROKEN:
        EXPECT_EQ(read.status, KIV_STATUS_BAD_ANSWER);
        break;
    case Outcome::CUT_SHORT:
        EXPECT_EQ(read.status, KIV_STATUS_ROUTER_LOST);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FramesToTheLibrary, testing::ValuesIn(STREAMS), CaseName{});

// plcsim's connection asks for the router's counts.
class FramesToRouterClient : public testing::TestWithParam<Stream> {};

TEST_P(FramesToRouterClient, ComeToTheEndTheRouterMeant) {
    HandRouter router;
    plcsim::RouterClient client(router.socket(), plcsim::Complaints::FOR_THE_CALLER);
    ASSERT_TRUE(client.connect());
    auto asking = std::async(std::launch::async,
                             [&client] { return client.request(wire::Kind::ROUTER_STATUS, {}); });
    const wire::Header awaited = router.next_frame();
    send_in_pieces(router, sending(GetParam(), awaited, ANSWER, NOT_THE_ANSWER));
    const auto answer = asking.get();
    switch (GetParam().outcome) {
    case Outcome::ANSWERED:
        ASSERT_TRUE(answer) << client.complaint();
        EXPECT_EQ(*answer, ANSWER);
        break;
    case Outcome::BROKEN:
        EXPECT_FALSE(answer);
        EXPECT_EQ(client.reason(), plcsim::FailureReason::BAD_ANSWER);
        EXPECT_NE(client.complaint().find("no frame"), std::string::npos) << client.complaint();
        break;
    case Outcome::CUT_SHORT:
        EXPECT_FALSE(answer);
        EXPECT_EQ(client.reason(), plcsim::FailureReason::BAD_ANSWER);
        EXPECT_EQ(client.complaint(), plcsim::answer_cut_short());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FramesToRouterClient, testing::ValuesIn(STREAMS), CaseName{});

}  // namespace
}  // namespace testing_support
