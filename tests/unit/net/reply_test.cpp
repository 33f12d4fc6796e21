/*
 * Tests ReplyReader, which splits a byte stream into reply lines, and the helpers that parse those
 * lines. Append returns how many bytes the reader accepted, and NextLine hands out each complete
 * line without its line end. The parameterized suite checks that every two-cut split of a stream
 * gives the same lines and the same count of leftover bytes. Two fixed-size tests check how room
 * is counted and how it comes back. The Reply tests cover ParseReply, NumberAfterCode,
 * QuotedNameAfterCode and the reply-class predicates.
 */
#include "net/reply.h"
#include "net/reply_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brastovel::net {
namespace {

// Pushes data into the reader until all of it is taken or the reader stops taking bytes. After
// each Append it takes every complete line, which frees room for the next Append. If Append takes
// 0 bytes while data is left, as when the buffer is full and holds no line end, the loop ends
// instead of spinning, and the rest of the data is dropped.
std::vector<std::string> Feed(ReplyReader& reader, std::string_view data) {
    std::vector<std::string> lines;
    while (!data.empty()) {
        const std::size_t taken = reader.Append(data);
        data.remove_prefix(taken);
        while (auto line = reader.NextLine()) lines.push_back(*line);
        // Checked only after draining, so a full buffer that held a finished line still gets its
        // room back before the loop gives up.
        if (taken == 0) break;
    }
    return lines;
}

// One stream, the AcceptLF setting to apply, the lines expected, and how many bytes should still
// be buffered once the whole stream is fed.
struct LineCase {
    const char* name;
    bool acceptLF;
    std::string stream;
    std::vector<std::string> lines;
    // Bytes of an unfinished last line; "150 partial" has no line end, so 11 bytes stay.
    std::size_t leftOver;
};

// The cases show the rules. Without AcceptLF a bare "\n" stays inside the line. A lone "\r" never
// ends a line. An extra "\r" before "\r\n" is dropped. Continuation lines come out one at a time,
// unjoined.
const LineCase kLineCases[] = {
    {"CrLf", false, "220 ready\r\n331 more\r\n", {"220 ready", "331 more"}, 0},
    {"BareLfIgnoredWithoutAcceptLF", false, "220 a\n220 b\r\n", {"220 a\n220 b"}, 0},
    {"BareLfAcceptedWithAcceptLF", true, "220 a\n230 b\r\n", {"220 a", "230 b"}, 0},
    {"ExtraCrDropped", false, "250 x\r\r\n", {"250 x"}, 0},
    {"EmptyLines", true, "\r\n\n200 ok\n", {"", "", "200 ok"}, 0},
    {"IncompleteTailKept", false, "200 ok\r\n150 partial", {"200 ok"}, 11},
    {"LoneCrIsNoLineEnd", false, "200 a\r200 b\r\n", {"200 a\r200 b"}, 0},
    {"MultiLineReply",
     false,
     "250-first\r\n text line\r\n250-second\r\n250 last\r\n",
     {"250-first", " text line", "250-second", "250 last"},
     0},
};

class ReplyReaderLines : public testing::TestWithParam<LineCase> {};

TEST_P(ReplyReaderLines, SameLinesWhereverTheStreamIsSplit) {
    const LineCase& c = GetParam();
    // cut1 and cut2 take every pair with 0 <= cut1 <= cut2 <= size, so empty pieces and splits
    // between "\r" and "\n" are covered; a 20-byte stream gives 21*22/2 = 231 pairs.
    for (std::size_t cut1 = 0; cut1 <= c.stream.size(); ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= c.stream.size(); ++cut2) {
            // A fresh reader for each pair, so bytes buffered for one split cannot leak into the
            // next.
            ReplyReader reader;
            reader.SetAcceptLF(c.acceptLF);
            std::vector<std::string> lines = Feed(reader, c.stream.substr(0, cut1));
            for (auto& l : Feed(reader, c.stream.substr(cut1, cut2 - cut1))) lines.push_back(l);
            for (auto& l : Feed(reader, c.stream.substr(cut2))) lines.push_back(l);
            ASSERT_EQ(lines, c.lines) << "cuts at " << cut1 << ", " << cut2;
            // Leftover is checked after all three pieces, so a partial tail must survive any
            // split.
            ASSERT_EQ(reader.Buffered(), c.leftOver);
        }
    }
}

// The name generator uses the case's name, so each instance is reported by what it checks.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyReaderLines, testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Room is one less than the size given: 16 gives 15. Twenty 'x' fill those 15. No line end is
// held, so NextLine yields nothing and no room is freed. Even "\r\n" is then refused, so an
// overlong line stalls the reader.
TEST(ReplyReader, OverlongLineFillsTheBufferAndStops) {
    ReplyReader reader(16);
    EXPECT_EQ(reader.Room(), 15u);
    EXPECT_EQ(reader.Append(std::string(20, 'x')), 15u);
    EXPECT_EQ(reader.Room(), 0u);
    EXPECT_FALSE(reader.NextLine());
    EXPECT_EQ(reader.Append("\r\n"), 0u);
}

// Append takes 15 of the 16 bytes offered, so it holds "200 a\r\n200 b\r\n1". Taking "200 a" frees
// 7, so Room is 15 - 8 = 7. The next Append supplies "2345\r\n", which completes "12345". Once
// both lines are taken, Room is back to the full 15.
TEST(ReplyReader, RoomComesBackAsLinesAreTaken) {
    ReplyReader reader(16);
    EXPECT_EQ(reader.Append("200 a\r\n200 b\r\n12"), 15u);
    EXPECT_EQ(reader.NextLine(), "200 a");
    EXPECT_EQ(reader.Room(), 7u);
    EXPECT_EQ(reader.Append("2345\r\n"), 6u);
    EXPECT_EQ(reader.NextLine(), "200 b");
    EXPECT_EQ(reader.NextLine(), "12345");
    EXPECT_EQ(reader.Room(), 15u);
}

// A code exists only when the line starts with a digit. A '-' right after the digits marks a
// continuation. A space, a tab or the end of the line marks a final line. An oversized number is
// expected to give 2147483647. IsFinal is true only for a coded line that is not a continuation.
TEST(Reply, CodeAndContinuation) {
    struct Case {
        const char* line;
        bool hasCode;
        int code;
        bool continuation;
    };
    const Case cases[] = {
        {"220 ready", true, 220, false},
        {"220-welcome", true, 220, true},
        {"220", true, 220, false},
        {"230\tok", true, 230, false},
        {" 220 x", false, 0, false},
        {"", false, 0, false},
        {"text line", false, 0, false},
        {"-220 x", false, 0, false},
        {"99999999999 x", true, 2147483647, false},
        {"1234-x", true, 1234, true},
    };
    for (const Case& c : cases) {
        const Reply r = ParseReply(c.line);
        EXPECT_EQ(r.Line, c.line);
        EXPECT_EQ(r.HasCode, c.hasCode) << c.line;
        if (c.hasCode) {
            EXPECT_EQ(r.Code, c.code) << c.line;
        }
        EXPECT_EQ(r.Continuation, c.continuation) << c.line;
        EXPECT_EQ(r.IsFinal(), c.hasCode && !c.continuation) << c.line;
    }
}

// The result is 64-bit: 3221225472 does not fit 32 bits. Leading spaces and a sign are accepted. A
// missing or out-of-range number gives 0.
TEST(Reply, NumberAfterCode) {
    EXPECT_EQ(NumberAfterCode("213 1048576"), 1048576);
    EXPECT_EQ(NumberAfterCode("213 3221225472"), 3221225472LL);
    EXPECT_EQ(NumberAfterCode("213 -5"), -5);
    EXPECT_EQ(NumberAfterCode("213  +7 bytes"), 7);
    EXPECT_EQ(NumberAfterCode("213 size unknown"), 0);
    EXPECT_EQ(NumberAfterCode("213"), 0);
    EXPECT_EQ(NumberAfterCode("213 99999999999999999999999"), 0);
}

// Inside the quotes, a doubled quote stands for one quote. A name with no closing quote still
// counts as found and runs to the end of the line.
TEST(Reply, QuotedNameAfterCode) {
    struct Case {
        const char* line;
        bool found;
        const char* name;
    };
    const Case cases[] = {
        {"257 \"/pub\" is current directory.", true, "/pub"},
        {"257 \"/a \"\"quoted\"\" dir\" created", true, "/a \"quoted\" dir"},
        {"257 \"\"\"\"", true, "\""},
        {"257 \"/unterminated", true, "/unterminated"},
        {"250 CWD command successful", false, ""},
    };
    for (const Case& c : cases) {
        const QuotedName q = QuotedNameAfterCode(c.line);
        EXPECT_EQ(q.Found, c.found) << c.line;
        EXPECT_EQ(q.Name, c.name) << c.line;
    }
}

// The class depends on the hundreds digit. IsBelowPermanentFailure changes at 500: 499 passes and
// 500 does not.
TEST(Reply, CodeClasses) {
    EXPECT_TRUE(IsPositivePreliminary(150));
    EXPECT_TRUE(IsPositiveCompletion(226));
    EXPECT_TRUE(IsPositiveIntermediate(331));
    EXPECT_TRUE(IsTransientNegative(426));
    EXPECT_TRUE(IsPermanentNegative(550));
    EXPECT_FALSE(IsPositiveCompletion(331));
    EXPECT_TRUE(IsBelowPermanentFailure(499));
    EXPECT_FALSE(IsBelowPermanentFailure(500));
}

}  // namespace
}  // namespace brastovel::net
