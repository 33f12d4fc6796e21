/*
 * Tests a streaming MIME decoder, its buffered line reader and its per-line base64,
 * quoted-printable and uudecode decoders. Receiver sets a handler for every decoder event. Each
 * handler records the event and keeps the part header values, the data of each part and the bytes
 * of each part with a file name. Whole-message tests decode fixtures from tests/data/mime, mostly
 * in both CR LF and LF form through the LineEnds parameter. The line reader is compared against a
 * plain reference splitter at every buffer size, and each line decoder is checked at every split
 * point of its input.
 */
#include "net/mimedec.h"
#include "net/mimedec_codecs.h"
#include "net/mimedec_fields.h"
#include "net/mimedec_lines.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brastovel::net {
namespace {

using platform::operator""_cp1251;

// ---------------------------------------------------------------------------------------------------
// Fixture messages and a receiver that treats parts the way the runner does.

// The messages in tests/data/mime are stored with LF line ends; the decoder gets them with CR LF, the
// form in which the runner hands over a retrieved message, unless a test asks for the stored form.
std::string LoadMessage(std::string_view name, bool crlf = true) {
    // With no BRASTOVEL_SOURCE set, paths resolve against the current directory, so the tests must
    // then run from the source root.
    const char* source = std::getenv("BRASTOVEL_SOURCE");
    const std::filesystem::path path =
        std::filesystem::path(source ? source : ".") / "tests/data/mime" / name;
    // Binary mode reads the bytes unchanged, so the only line end rewrite is the one below.
    std::ifstream file(path, std::ios::binary);
    // Throwing makes a missing fixture fail the test instead of feeding the decoder an empty
    // message.
    if (!file) throw std::runtime_error("missing fixture " + path.string());
    std::ostringstream content;
    content << file.rdbuf();
    if (!crlf) return content.str();
    std::string message;
    // Each LF gets a CR in front of it; a CR already before an LF is kept, so "\r\n" in a fixture
    // would become "\r\r\n".
    for (const char c : content.str()) {
        if (c == '\n') message += '\r';
        message += c;
    }
    return message;
}

// The bytes of the attachments in the fixtures: made by the same formula as there.
std::string Pattern(int size, int multiplier, int addend) {
    std::string bytes;
    // Byte i is (i * multiplier + addend) mod 256; Pattern(3, 37, 11) gives 11, 48, 85. The int
    // product stays in range for the sizes used here, at most about 7.9e8 for the 3 MiB case.
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((i * multiplier + addend) % 256);
    return bytes;
}

// A copy of the part values taken at OnPartHeaderEnd, so later parts cannot change what a test
// reads.
struct PartInfo {
    int number;
    std::string contentType, name, charset, encoding, disposition, fileName, contentId;
};

// Decodes a message like the runner: a part with a file name gets its own output stream from
// OnPartHeaderEnd to OnPartEnd. Records the events (runs of one event as "Name xN"), the part values at
// each OnPartHeaderEnd, the files, and the data of every part between OnPartBegin and OnPartEnd.
class Receiver {
public:
    // Tests may replace single handlers after construction; the replaced event is then no longer
    // recorded unless the new handler calls the old one.
    Receiver() {
        m_decoder.OnHeaderBegin = [this](TMimeDecode&) { Record("HeaderBegin"); };
        m_decoder.OnHeaderLine = [this](TMimeDecode&) { Record("HeaderLine"); };
        m_decoder.OnHeaderEnd = [this](TMimeDecode&) { Record("HeaderEnd"); };
        m_decoder.OnPartHeaderBegin = [this](TMimeDecode&) { Record("PartHeaderBegin"); };
        m_decoder.OnPartHeaderLine = [this](TMimeDecode&) { Record("PartHeaderLine"); };
        m_decoder.OnPartHeaderEnd = [this](TMimeDecode& d) {
            Record("PartHeaderEnd");
            // One entry per part header, including empty headers, in the order the headers end.
            parts.push_back({d.PartNumber(), d.PartContentType(), d.PartName(), d.PartCharset(),
                             d.PartEncoding(), d.PartDisposition(), d.PartFileName(), d.PartContentId()});
            // Without a file name no stream is set, so the part's data reaches only OnPartLine.
            if (d.PartFileName().empty()) return;
            // A fresh stream per file part; the previous one was released at OnPartEnd, so one
            // part's bytes never leak into another file.
            m_file = std::make_unique<std::ostringstream>();
            d.SetDestStream(m_file.get());
        };
        m_decoder.OnPartBegin = [this](TMimeDecode&) {
            Record("PartBegin");
            // Starts each part's data empty, so every partData entry holds only the lines between
            // one PartBegin and its PartEnd.
            m_partData.clear();
        };
        m_decoder.OnPartLine = [this](TMimeDecode&, std::string_view data) {
            Record("PartLine");
            // The data carries its own line ends, so concatenating the pieces reproduces the part
            // body byte for byte.
            m_partData += data;
        };
        m_decoder.OnPartEnd = [this](TMimeDecode& d) {
            Record("PartEnd");
            // std::exchange moves the data out and leaves m_partData empty in one step.
            partData.push_back(std::exchange(m_partData, {}));
            // The file name is read again at part end, so it must still be set on the decoder
            // here.
            if (m_file) files.emplace_back(d.PartFileName(), m_file->str());
            // The stream is detached before m_file is destroyed, so the decoder is not left
            // pointing at a freed stream.
            d.SetDestStream(nullptr);
            m_file.reset();
        };
        m_decoder.OnMessageEnd = [this](TMimeDecode&) { Record("MessageEnd"); };
    }

    TMimeDecode& Decoder() { return m_decoder; }

    void Decode(const std::string& message) {
        std::istringstream stream(message);
        m_decoder.DecodeStream(stream);
    }

    // Returns the first file with that name. When there is none, it records a non-fatal failure
    // and returns empty so the test can go on.
    std::string File(std::string_view name) const {
        for (const auto& [fileName, content] : files)
            if (fileName == name) return content;
        ADD_FAILURE() << "no file " << name;
        return {};
    }

    std::vector<std::string> events;
    std::vector<PartInfo> parts;
    std::vector<std::pair<std::string, std::string>> files;  // in the order the parts end
    std::vector<std::string> partData;                       // one entry per OnPartEnd

private:
    void Record(const std::string& event) {
        // Runs of one event are collapsed. For three HeaderLine events, the first is pushed as
        // "HeaderLine". The second sees an exact match, takes count 1 and writes "HeaderLine x2".
        // The third matches the " x" prefix, parses 2 from the text after it and writes
        // "HeaderLine x3".
        if (!events.empty() && (events.back() == event || events.back().starts_with(event + " x"))) {
            const std::size_t count =
                events.back() == event ? 1 : std::stoul(events.back().substr(event.size() + 2));
            events.back() = event + " x" + std::to_string(count + 1);
            return;
        }
        events.push_back(event);
    }

    TMimeDecode m_decoder;
    std::unique_ptr<std::ostringstream> m_file;
    std::string m_partData;
};

// Names in the order the parts ended, the order of files.
std::vector<std::string> FileNames(const Receiver& receiver) {
    std::vector<std::string> names;
    for (const auto& file : receiver.files) names.push_back(file.first);
    return names;
}

// ---------------------------------------------------------------------------------------------------
// Whole messages

class LineEnds : public ::testing::TestWithParam<bool> {};
// The parameter is true for CR LF input and false for the stored LF form; the name generator turns
// these into the CrLf and Lf test suffixes.
INSTANTIATE_TEST_SUITE_P(CrLfAndLf, LineEnds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CrLf" : "Lf"; });

// Checks the header fields, the values of each part and the exact bytes of every attachment, the
// empty one included.
TEST_P(LineEnds, OwnOutgoingFormatGivesEveryAttachmentExactly) {
    Receiver r;
    r.Decode(LoadMessage("own-format.eml", GetParam()));
    const TMimeDecode& d = r.Decoder();

    EXPECT_EQ(d.From(), "sender@example.com");
    EXPECT_EQ(d.To(), "receiver@example.com");
    EXPECT_EQ(d.Subject(), "Отчёт за ноябрь"_cp1251);
    EXPECT_EQ(d.Date(), "Sun, 6 Dec 2026 13:50:20 +0300");
    EXPECT_EQ(d.MimeVersion(), "1.0");
    EXPECT_EQ(d.ReturnPath(), "sender@example.com");
    EXPECT_EQ(d.ContentType(), "multipart/mixed");
    EXPECT_EQ(d.Boundary(), "--= multipart boundary 1206261350");

    // Five part headers: the text part and four attachments. The preamble has no part header, so
    // it adds no entry here.
    ASSERT_EQ(r.parts.size(), 5u);
    EXPECT_EQ(r.parts[0].contentType, "text/plain");
    EXPECT_EQ(r.parts[0].charset, "windows-1251");
    EXPECT_EQ(r.parts[0].encoding, "7bit");
    for (std::size_t i = 1; i < r.parts.size(); ++i) {
        // Part numbers start at 1, so the i-th entry has number i + 1.
        EXPECT_EQ(r.parts[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(r.parts[i].contentType, "application/octet-stream");
        EXPECT_EQ(r.parts[i].encoding, "base64");
        EXPECT_EQ(r.parts[i].disposition, "attachment");
        EXPECT_EQ(r.parts[i].name, r.parts[i].fileName);
    }

    const std::vector<std::string> names = {"Report.DOC", "empty.dat", "fox.txt",
                                            std::string("Счёт 5.xls"_cp1251)};
    EXPECT_EQ(FileNames(r), names);
    EXPECT_EQ(r.File("Report.DOC"), Pattern(300, 37, 11));
    EXPECT_EQ(r.File("empty.dat"), "");
    EXPECT_EQ(r.File("fox.txt"), "The quick brown fox jumps over the lazy dog.\r\n");
    EXPECT_EQ(r.File("Счёт 5.xls"_cp1251), "1;2;3\r\n");
    // The preamble has no line ends; the text part ends where the boundary's line end begins.
    EXPECT_EQ(r.partData[0], "This is a multipart MIME message.");
    EXPECT_EQ(r.partData[1], "Files for December.\r\n");
}

// Only the CR LF form is checked; the counts of PartLine depend on how the body lines are cut.
TEST(MimeDecode, OwnOutgoingFormatRaisesEventsInOrder) {
    Receiver r;
    r.Decode(LoadMessage("own-format.eml"));
    const std::vector<std::string> expected = {
        "HeaderBegin",     "HeaderLine x9",     "HeaderEnd",       "PartBegin",
        "PartLine x2",     "PartEnd",  // the preamble: a part without part header
        "PartHeaderBegin", "PartHeaderLine x2", "PartHeaderEnd",   "PartBegin",
        "PartLine x3",     "PartEnd",           "PartHeaderBegin", "PartHeaderLine x3",
        "PartHeaderEnd",   "PartBegin",         "PartLine x8",     "PartEnd",
        "PartHeaderBegin", "PartHeaderLine x3", "PartHeaderEnd",   "PartBegin",
        "PartLine x2",     "PartEnd",           "PartHeaderBegin", "PartHeaderLine x3",
        "PartHeaderEnd",   "PartBegin",         "PartLine x3",     "PartEnd",
        "PartHeaderBegin", "PartHeaderLine x3", "PartHeaderEnd",   "PartBegin",
        "PartLine x2",     "PartEnd",           "MessageEnd"};
    EXPECT_EQ(r.events, expected);
}

// The multipart/alternative container has its own part header, so it is the first entry in parts
// and has no file.
TEST_P(LineEnds, MainstreamClientMessage) {
    Receiver r;
    r.Decode(LoadMessage("mainstream-client.eml", GetParam()));
    EXPECT_EQ(r.Decoder().Boundary(), "--------------0xy7abc12def34ghi56jkl78");
    EXPECT_EQ(r.Decoder().ReturnPath(), "alice@example.org");

    std::vector<std::string> types;
    for (const PartInfo& part : r.parts) types.push_back(part.contentType);
    EXPECT_EQ(types, (std::vector<std::string>{"multipart/alternative", "text/plain", "text/html",
                                               "application/pdf", "text/csv"}));
    EXPECT_EQ(r.parts[1].charset, "utf-8");
    EXPECT_EQ(r.parts[3].fileName, "annual report 2026.pdf");
    EXPECT_EQ(r.parts[3].name, "annual report 2026.pdf");
    // An unquoted file name ends at the next parameter.
    EXPECT_EQ(r.parts[4].fileName, "figures.csv");
    EXPECT_EQ(r.parts[4].name, "figures.csv");

    EXPECT_EQ(FileNames(r), (std::vector<std::string>{"annual report 2026.pdf", "figures.csv"}));
    EXPECT_EQ(r.File("annual report 2026.pdf"), Pattern(1000, 13, 7));
    EXPECT_EQ(r.File("figures.csv"), "month;sum\r\n11;1200\r\n12;900\r\n");
    // Preamble, the alternative part (no body line), then the text.
    EXPECT_EQ(r.partData[2], "Hi Bob,\r\n\r\nthe figures are attached.\r\n");
    EXPECT_EQ(r.partData[3], "<html><body><p>Hi Bob,</p></body></html>\r\n");
}

// Two nested multipart levels; the closing delimiters of the inner level are followed by the outer
// boundary.
TEST_P(LineEnds, NestedMultipartsAreFollowedToAnyDepth) {
    Receiver r;
    r.Decode(LoadMessage("nested-multipart.eml", GetParam()));
    std::vector<std::string> types;
    for (const PartInfo& part : r.parts) types.push_back(part.contentType);
    // After a closing delimiter, the empty line before the next boundary is read as an empty part header:
    // parts 5 and 7 have no values and no file.
    EXPECT_EQ(types,
              (std::vector<std::string>{"multipart/related", "multipart/alternative", "text/plain",
                                        "text/html", "", "image/png", "", "application/octet-stream"}));
    // The entry at index 5 is the image part, an inline part identified by a content id.
    EXPECT_EQ(r.parts[5].contentId, "logo@example");
    EXPECT_EQ(r.parts[5].disposition, "inline");
    EXPECT_EQ(r.parts[7].number, 8);
    EXPECT_EQ(FileNames(r), (std::vector<std::string>{"logo.png", "data.bin"}));
    EXPECT_EQ(r.File("logo.png"), Pattern(120, 91, 3));
    EXPECT_EQ(r.File("data.bin"), Pattern(500, 7, 200));
    EXPECT_EQ(r.partData[3], "plain");
    EXPECT_EQ(r.partData[4], "<p>html</p>");
}

// Soft line breaks join encoded lines, =XX escapes become bytes, and a trailing escape with one
// hex digit still gives a byte, here \x04.
TEST_P(LineEnds, QuotedPrintableWithSoftBreaksAndEscapes) {
    Receiver r;
    r.Decode(LoadMessage("quoted-printable-soft-breaks.eml", GetParam()));
    const std::string expected =
        "x=y+1 is a formula; this line is long enough that the encoder wrapped it with a soft break.\r\n" +
        std::string("Здравствуйте"_cp1251) + " caf\xE9\r\n" + "\r\n" + "tail\x04";
    EXPECT_EQ(r.File("notes.txt"), expected);
}

// OnHeaderEnd is replaced so the message text goes to its own stream. The uuencoded block in it is
// reported through the three inline events instead of that stream.
TEST(MimeDecode, InlineUuencodedBlockInTextGoesToInlineEvents) {
    Receiver r;
    TMimeDecode& d = r.Decoder();
    std::ostringstream text;
    d.OnHeaderEnd = [&](TMimeDecode& sender) { sender.SetDestStream(&text); };
    std::vector<std::string> inlineEvents;
    std::string decoded;
    d.OnInlineDecodeBegin = [&](TMimeDecode&, std::string_view name) {
        inlineEvents.push_back("begin " + std::string(name));
    };
    d.OnInlineDecodeLine = [&](TMimeDecode&, std::string_view line) { decoded += line; };
    d.OnInlineDecodeEnd = [&](TMimeDecode&, std::string_view name) {
        inlineEvents.push_back("end " + std::string(name));
    };
    r.Decode(LoadMessage("inline-uuencode.eml"));

    EXPECT_EQ(inlineEvents, (std::vector<std::string>{"begin hello.txt", "end hello.txt"}));
    EXPECT_EQ(decoded, "Hello, uuencode!\nSecond line with more than forty-five bytes in it, to wrap.\n");
    // The block's lines, line ends included, are taken out of the text.
    EXPECT_EQ(text.str(), "Here is the file:\r\n\r\n\r\nBye.\r\n");
    // Empty after the block's end event, so the name does not carry over past the block.
    EXPECT_EQ(d.InlineFileName(), "");
}

TEST(MimeDecode, UuencodedPartGoesToDestStream) {
    Receiver r;
    r.Decode(LoadMessage("x-uuencode-part.eml"));
    EXPECT_EQ(r.File("hello.txt"),
              "Hello, uuencode!\nSecond line with more than forty-five bytes in it, to wrap.\n");
    EXPECT_EQ(r.Decoder().InlineFileName(), "");
}

// The init-capture copies Receiver's own OnHeaderEnd handler, so HeaderEnd is still recorded while
// the body is also routed to a stream.
TEST(MimeDecode, SinglePartBase64MessageHasNoPartHeaderEvents) {
    Receiver r;
    std::ostringstream body;
    r.Decoder().OnHeaderEnd = [&, record = r.Decoder().OnHeaderEnd](TMimeDecode& d) {
        record(d);
        d.SetDestStream(&body);
    };
    r.Decode(LoadMessage("single-part-base64.eml"));
    EXPECT_EQ(r.Decoder().Encoding(), "base64");
    EXPECT_EQ(r.Decoder().ContentType(), "application/octet-stream");
    // No boundary means a single part: the body is one part without any part header events.
    EXPECT_EQ(r.Decoder().Boundary(), "");
    EXPECT_EQ(body.str(), Pattern(200, 5, 1));
    EXPECT_EQ(r.events, (std::vector<std::string>{"HeaderBegin", "HeaderLine x5", "HeaderEnd", "PartBegin",
                                                  "PartLine x4", "PartEnd", "MessageEnd"}));
}

// A boundary followed by blanks is not a delimiter, so both such lines stay in the data.
TEST(MimeDecode, BoundaryLineWithTrailingBlanksIsData) {
    Receiver r;
    r.Decode(LoadMessage("boundary-trailing-blanks.eml"));
    EXPECT_EQ(r.partData[0], "--tb  preamble");
    EXPECT_EQ(r.File("list.txt"), "first\r\n--tb   \r\nlast");
}

TEST(MimeDecode, FileNameFromDispositionOrElseDescription) {
    Receiver r;
    r.Decode(LoadMessage("content-description-filename.eml"));
    EXPECT_EQ(FileNames(r),
              (std::vector<std::string>{"described.doc", "preferred.doc", "second-parameter.doc"}));
    EXPECT_EQ(r.File("described.doc"), "described");
    EXPECT_EQ(r.File("preferred.doc"), "preferred");
    EXPECT_EQ(r.File("second-parameter.doc"), "12345");
}

// The second part's header gives no charset, yet it reports the one from the first part.
TEST(MimeDecode, PartCharsetIsCarriedOverFromAnEarlierPart) {
    Receiver r;
    r.Decode(LoadMessage("charset-carried-over.eml"));
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].charset, "koi8-r");
    EXPECT_EQ(r.parts[1].charset, "koi8-r");
    EXPECT_EQ(r.File("x.bin"), "xyz");
}

// ---------------------------------------------------------------------------------------------------
// Header values

struct FieldCase {
    const char* name;
    std::string headerLine;  // a part header line
    // extra is compared with the first non-empty value of charset, disposition and content id of
    // the part.
    std::string contentType, partName, fileName, extra;
};

// Values of one part header line, read from a message built around it. extra: the charset, disposition
// or content id, whichever the line sets.
TEST(MimeDecode, PartHeaderValues) {
    // Each case sets one header line; a case expects an empty value for every field its line does
    // not set.
    const std::vector<FieldCase> cases = {
        {"quoted name with blanks", R"(Content-Type: Application/PDF; name="Big Report.PDF")",
         "application/pdf", "Big Report.PDF", "", ""},
        {"unquoted name is a lower-case token", "Content-Type: text/plain; name=Report.TXT; charset=KOI8-R",
         "text/plain", "report.txt", "", "koi8-r"},
        {"blanks around the equals sign", R"(Content-Type: text/plain; charset = "x-Mac" ; name = a.txt)",
         "text/plain", "a.txt", "", "x-Mac"},
        {"comment belongs to the token", "Content-Type: text/plain(a; b=c); charset=utf-8",
         "text/plain(a; b=c)", "", "", "utf-8"},
        {"quoted file name keeps case and blanks",
         R"(Content-Disposition: Attachment; filename="My File.Doc")", "", "", "My File.Doc", "attachment"},
        {"unquoted file name ends at the next parameter",
         "Content-Disposition: attachment; filename=A b.doc ; size=4", "", "", "A b.doc", "attachment"},
        {"missing closing quote takes the rest",
         R"(Content-Disposition: attachment; filename="open.doc; size=4)", "", "", "open.doc; size=4",
         "attachment"},
        {"encoded word is kept as is",
         R"(Content-Disposition: attachment; filename="=?koi8-r?B?9MXT1C5kb2M=?=")", "", "",
         "=?koi8-r?B?9MXT1C5kb2M=?=", "attachment"},
        {"no file name", "Content-Disposition: inline", "", "", "", "inline"},
        {"description file name", R"(Content-Description: attached filename="d e.doc")", "", "", "d e.doc",
         ""},
        {"description reads up to the first equals sign", "Content-Description: a=b filename=c.doc", "", "",
         "", ""},
        {"content id without angle brackets", "Content-ID: <part1@host>", "", "", "", "part1@host"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        // A minimal message with boundary b, one part with the given header line, the body "x" and
        // a closing delimiter.
        r.Decode("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + c.headerLine +
                 "\r\n\r\nx\r\n--b--\r\n");
        ASSERT_EQ(r.parts.size(), 1u);
        const PartInfo& part = r.parts[0];
        EXPECT_EQ(part.contentType, c.contentType);
        EXPECT_EQ(part.name, c.partName);
        EXPECT_EQ(part.fileName, c.fileName);
        // Charset comes first, so a line that sets both charset and a disposition would be
        // compared by its charset.
        const std::string extra = !part.charset.empty()       ? part.charset
                                  : !part.disposition.empty() ? part.disposition
                                                              : part.contentId;
        EXPECT_EQ(extra, c.extra);
    }
}

// Folded header lines, case handling of values and a header whose value merely contains "from:".
TEST(MimeDecode, MessageHeaderValues) {
    Receiver r;
    r.Decode(
        "Return-Path: <a@b>\r\n"
        "Subject:\tfolded\r\n  subject\r\n"
        "Content-Type: Text/Plain; format=flowed; charset=KOI8-R; delsp=yes\r\n"
        "Content-Transfer-Encoding: Quoted-Printable\r\n"
        "X-Other: from: nothing\r\n"
        "\r\n"
        "body\r\n");
    const TMimeDecode& d = r.Decoder();
    EXPECT_EQ(d.ReturnPath(), "a@b");
    // The leading tab is dropped. The four blanks match the ReferenceLines joining rule: the CR LF
    // and the first blank of the continuation become three blanks, and the continuation's second
    // blank stays.
    EXPECT_EQ(d.Subject(), "folded    subject");
    EXPECT_EQ(d.ContentType(), "text/plain");
    // The message charset keeps its case, while content type and encoding are lower-cased and the
    // other parameters are dropped.
    EXPECT_EQ(d.Charset(), "KOI8-R");
    EXPECT_EQ(d.Encoding(), "quoted-printable");
    // X-Other is not a From header, so the "from:" inside its value sets nothing.
    EXPECT_EQ(d.From(), "");
    EXPECT_EQ(r.partData, (std::vector<std::string>{"body\r\n"}));

    Receiver unquoted;
    // A message with a header and no body at all.
    unquoted.Decode("Content-Type: multipart/mixed; boundary=Simple; charset=x\r\n\r\n");
    // The boundary is stored lower-cased with "--" in front, and the parameter after it is
    // ignored.
    EXPECT_EQ(unquoted.Decoder().Boundary(), "--simple");
}

// ---------------------------------------------------------------------------------------------------
// Structure and ends

TEST(MimeDecode, EveryPartHeaderEndIsFollowedByPartEnd) {
    // Each message ends at a different point of a part, to check that no part is left open at the
    // end of the stream.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"stream ends after the part header",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Disposition: attachment; "
         "filename=a\r\n\r\n"},
        {"stream ends in the part body", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ndata"},
        {"closing delimiter",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ndata\r\n--b--\r\n"},
        {"empty part between boundaries",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n--b\r\n\r\n"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        Receiver r;
        r.Decode(message);
        ASSERT_FALSE(r.events.empty());
        EXPECT_EQ(r.events.back(), "MessageEnd");
        // Counts part headers not yet closed by a PartEnd. The open > 0 guard skips PartEnds of
        // parts without a header, such as the preamble.
        int open = 0;
        for (const std::string& event : r.events) {
            if (event == "PartHeaderEnd") ++open;
            if (event == "PartEnd" && open > 0) --open;
        }
        EXPECT_EQ(open, 0);
    }
}

// The stream ends before any boundary, so the preamble is the only part and is closed at the end
// of the stream.
TEST(MimeDecode, PreambleWithoutBoundaryEndsWithTheStream) {
    Receiver r;
    r.Decode("Content-Type: multipart/mixed; boundary=b\r\n\r\ntext only\r\n");
    EXPECT_EQ(r.events, (std::vector<std::string>{"HeaderBegin", "HeaderLine", "HeaderEnd", "PartBegin",
                                                  "PartLine", "PartEnd", "MessageEnd"}));
}

// A blank-led line right after the boundary is not a folded continuation of a part header; it
// starts the body, and the empty header still counts as one part.
TEST(MimeDecode, LineStartingWithBlankRightAfterBoundaryBeginsTheBody) {
    Receiver r;
    r.Decode("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n indented\r\nmore\r\n--b--\r\n");
    // The body ends before the CR LF of the delimiter line.
    EXPECT_EQ(r.partData.back(), " indented\r\nmore");
    EXPECT_EQ(r.parts.size(), 1u);
}

TEST(MimeDecode, TextLineEndsAreExactAtStreamEnd) {
    Receiver r;
    r.Decode("Subject: x\r\n\r\nline\r\n\r\nlast");  // the last line has no line end
    EXPECT_EQ(r.partData, (std::vector<std::string>{"line\r\n\r\nlast"}));
}

// A line far longer than the buffer: decoded in pieces, bytes exact, buffer bounded.
TEST(MimeDecode, VeryLongLinesAreDecodedInPieces) {
    // 3 MiB plus one byte leaves a last group of one byte, so the encoding ends with "==".
    const std::string binary = Pattern(3 * 1024 * 1024 + 1, 251, 17);
    std::string base64;
    {
        // Encoded by hand to keep the test independent of the decoder under test.
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < binary.size(); i += 3) {
            const auto byte = [&](std::size_t k) {
                return k < binary.size() ? static_cast<unsigned char>(binary[k]) : 0u;
            };
            // Three bytes packed big-endian into 24 bits; bytes past the end read as 0.
            const unsigned bits = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
            base64 += kAlphabet[bits >> 18 & 63];
            base64 += kAlphabet[bits >> 12 & 63];
            // Padding only where the input ran out: with one byte left, i + 1 equals the size and
            // both last characters are '='.
            base64 += i + 1 < binary.size() ? kAlphabet[bits >> 6 & 63] : '=';
            base64 += i + 2 < binary.size() ? kAlphabet[bits & 63] : '=';
        }
    }
    // 300 KiB of text on one line, in a part without a transfer encoding.
    const std::string text(300 * 1024, 'T');
    Receiver r;
    r.Decode(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=big\r\n\r\n" +
        base64 + "\r\n--b\r\nContent-Disposition: attachment; filename=text\r\n\r\n" + text +
        "\r\nnext\r\n--b--\r\n");
    // EXPECT_TRUE with == keeps a failure from printing both multi-megabyte strings, as EXPECT_EQ
    // would.
    EXPECT_TRUE(r.File("big") == binary);
    EXPECT_TRUE(r.File("text") == text + "\r\nnext");
}

// The stream is set to bad before decoding starts, so the first write of the body fails and the
// failure must reach the caller as std::ios_base::failure.
TEST(MimeDecode, WriteFailureOfDestStreamEndsDecoding) {
    TMimeDecode d;
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    d.OnHeaderEnd = [&](TMimeDecode& sender) { sender.SetDestStream(&broken); };
    std::istringstream message("Subject: x\r\n\r\ndata\r\n");
    EXPECT_THROW(d.DecodeStream(message), std::ios_base::failure);
}

TEST(MimeDecode, HandlerExceptionEndsDecodingAndTheDecoderStaysUsable) {
    Receiver r;
    // The thrown exception must come out of DecodeStream unchanged.
    r.Decoder().OnPartHeaderEnd = [](TMimeDecode&) { throw std::runtime_error("stop"); };
    const std::string message = LoadMessage("own-format.eml");
    EXPECT_THROW(r.Decode(message), std::runtime_error);

    // A second message decoded by the same decoder must not keep the boundary, part number or
    // encoding of the first.
    Receiver again;
    again.Decode(message);
    std::istringstream second(LoadMessage("single-part-base64.eml"));
    again.Decoder().DecodeStream(second);
    EXPECT_EQ(again.Decoder().Boundary(), "");
    EXPECT_EQ(again.Decoder().PartNumber(), 0);
    EXPECT_EQ(again.Decoder().Encoding(), "base64");
}

// ---------------------------------------------------------------------------------------------------
// Line splitting

struct ReferenceLine {
    std::string text;
    bool hadLineEnd;
};

// The lines of text by the plain rules, as a reference for the buffered reader.
std::vector<ReferenceLine> ReferenceLines(const std::string& text, bool joinFolded) {
    std::vector<ReferenceLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) {
            lines.push_back({text.substr(pos), false});
            break;
        }
        std::string line = text.substr(pos, lf - pos);
        // An empty line, or one holding only CR, ends a header and is never joined with what
        // follows.
        while (joinFolded && !line.empty() && line != "\r" && lf + 1 < text.size() &&
               (text[lf + 1] == ' ' || text[lf + 1] == '\t')) {
            const std::size_t next = text.find('\n', lf + 1);
            const std::size_t stop = next == std::string::npos ? text.size() : next;
            const bool cr = line.back() == '\r';
            if (cr) line.pop_back();
            line += cr ? "   " : "  ";
            line += text.substr(lf + 2, stop - lf - 2);
            lf = stop;
            // A continuation without LF is the end of the text.
            if (next == std::string::npos) break;
        }
        // Reached only when joining ran to the end of the text, so the joined line had no line
        // end.
        if (lf >= text.size()) {
            lines.push_back({line, false});
            break;
        }
        // Only one CR is dropped: "C\r\r\n" gives "C\r".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back({line, true});
        pos = lf + 1;
    }
    return lines;
}

// Rebuilds whole lines from the reader's pieces. It checks that startsLine marks exactly the first
// piece of each line, that a piece other than the last one of a line is never empty, and that
// input never ends mid-line. largestBuffer, if given, keeps the largest buffer size seen and is
// not reset.
std::vector<ReferenceLine> ReadAll(const std::string& text, std::size_t bufferSize, bool joinFolded,
                                   std::size_t splitAbove, std::size_t* largestBuffer = nullptr) {
    std::istringstream stream(text);
    mime::MimeLineReader reader(stream, bufferSize);
    std::vector<ReferenceLine> lines;
    mime::LinePiece piece;
    bool inLine = false;
    while (reader.Next(piece, joinFolded, splitAbove)) {
        EXPECT_EQ(piece.startsLine, !inLine);
        if (!inLine) lines.push_back({"", false});
        lines.back().text += piece.text;
        lines.back().hadLineEnd = piece.hadLineEnd;
        inLine = !piece.endsLine;
        if (!piece.endsLine) {
            EXPECT_GT(piece.text.size(), 0u);
        }
        if (largestBuffer) *largestBuffer = std::max(*largestBuffer, reader.BufferSize());
    }
    EXPECT_FALSE(inLine);
    return lines;
}

// Both are found by gtest when comparing and printing vectors of ReferenceLine.
bool operator==(const ReferenceLine& a, const ReferenceLine& b) {
    return a.text == b.text && a.hadLineEnd == b.hadLineEnd;
}

void PrintTo(const ReferenceLine& line, std::ostream* os) {
    *os << '"' << line.text << '"' << (line.hadLineEnd ? "" : " (no LF)");
}

// Every buffer size from 1 byte up moves the chunk edges over every position of the input.
TEST(MimeLineReader, SameLinesForEveryChunkSize) {
    const std::vector<std::string> inputs = {
        LoadMessage("own-format.eml"),
        LoadMessage("mainstream-client.eml", false),
        "A: 1\r\n\tcontinued\r\n \r\n\r\n \r\nB: 2\n\tx\nC\r\r\n\r",
        "no line end",
        "\r\n\n\r\n",
        "folded at the end\r\n ",
    };
    for (const std::string& input : inputs) {
        for (const bool join : {false, true}) {
            const auto expected = ReferenceLines(input, join);
            for (std::size_t size = 1; size <= 40; ++size) {
                SCOPED_TRACE("buffer " + std::to_string(size) + (join ? " joined" : ""));
                // splitAbove 0 is used where each line is expected whole.
                ASSERT_EQ(ReadAll(input, size, join, 0), expected);
            }
        }
    }
}

// With splitAbove 10, every line of 11 to 50 bytes may come in pieces; the "\r\r\n" line keeps its
// first CR in the text.
TEST(MimeLineReader, LongBodyLinesComeInPieces) {
    // Line lengths and buffer sizes put the chunk edges at every place, between CR and LF included.
    for (std::size_t length = 11; length <= 50; ++length) {
        const std::string line(length, 'x');
        const std::string input = "short\r\n" + line + "\r\n" + line + "\r\r\n" + line;
        const std::vector<ReferenceLine> expected = {
            {"short", true}, {line, true}, {line + "\r", true}, {line, false}};
        for (std::size_t size = 1; size <= 24; ++size) {
            SCOPED_TRACE("line " + std::to_string(length) + " buffer " + std::to_string(size));
            ASSERT_EQ(ReadAll(input, size, false, 10), expected);
        }
    }
}

// A line of a million bytes read with a 4096-byte buffer and splitAbove 1000: the buffer must not
// grow.
TEST(MimeLineReader, BufferStaysBoundedForBodyLinesOfAnyLength) {
    const std::string line(1000000, 'x');
    std::size_t largest = 0;
    EXPECT_EQ(ReadAll(line + "\r\n", 4096, false, 1000, &largest),
              (std::vector<ReferenceLine>{{line, true}}));
    EXPECT_EQ(largest, 4096u);
    // A header line is held whole.
    EXPECT_EQ(ReadAll("H: " + line + "\r\n", 4096, true, 0, &largest),
              (std::vector<ReferenceLine>{{"H: " + line, true}}));
    EXPECT_GT(largest, line.size());
}

// ---------------------------------------------------------------------------------------------------
// Line decoders

std::string DecodeBase64(std::string_view line, std::size_t splitAt) {
    mime::Base64LineDecoder decoder;
    std::string out(line.size() + 8, '\0');
    splitAt = std::min(splitAt, line.size());
    std::size_t size = decoder.Decode(line.substr(0, splitAt), out.data());
    size += decoder.Decode(line.substr(splitAt), out.data() + size);
    size += decoder.Finish(out.data() + size);
    out.resize(size);
    return out;
}

// Every split from 0 to the full length, so state kept between the two Decode calls is checked at
// each character.
TEST(Base64LineDecoder, RulesHoldForEverySplitOfTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUJDRA", "ABCD"},    // short last group of two: as if padded
        {"QUJDREU", "ABCDE"},  // short last group of three
        {"QUJDR", "ABC"},      // a single character holds no whole byte
        {"   QUJD", "ABC"},    // leading spaces
        {"QUJD REVG", "ABC"},  // a space ends the data
        {"QU\tJ!D", "ABC"},    // characters outside the alphabet are ignored
        {"AAEC/w==", std::string("\x00\x01\x02\xFF", 4)},
    };
    for (const auto& [line, expected] : cases)
        for (std::size_t split = 0; split <= line.size(); ++split)
            EXPECT_EQ(DecodeBase64(line, split), expected) << '"' << line << "\" split at " << split;
}

// Same two-call pattern; Finish also reports whether the line ended in a soft break.
std::string DecodeQuotedPrintable(std::string_view line, std::size_t splitAt, bool& softBreak) {
    mime::QuotedPrintableLineDecoder decoder;
    std::string out(line.size() + 8, '\0');
    splitAt = std::min(splitAt, line.size());
    std::size_t size = decoder.Decode(line.substr(0, splitAt), out.data());
    size += decoder.Decode(line.substr(splitAt), out.data() + size);
    size += decoder.Finish(out.data() + size, softBreak);
    out.resize(size);
    return out;
}

TEST(QuotedPrintableLineDecoder, RulesHoldForEverySplitOfTheLine) {
    struct Case {
        std::string line, expected;
        bool softBreak;
    };
    const std::vector<Case> cases = {
        {"", "", false},
        {"plain text", "plain text", false},
        {"a=3Db", "a=b", false},
        {"caf=E9=e9", "caf\xE9\xE9", false},
        {"soft=", "soft", true},
        {"=", "", true},
        {"one digit=4", "one digit\x04", false},
        {"=0D=0A", "\r\n", false},
    };
    for (const Case& c : cases) {
        for (std::size_t split = 0; split <= c.line.size(); ++split) {
            // Set to the opposite of the expected value, so the check proves that Finish set the
            // flag.
            bool softBreak = !c.softBreak;
            EXPECT_EQ(DecodeQuotedPrintable(c.line, split, softBreak), c.expected)
                << c.line << " split at " << split;
            EXPECT_EQ(softBreak, c.softBreak) << c.line;
        }
    }
}

TEST(UudecodeLine, CountCharacterAndGroups) {
    // Sized for the largest line the decoder can produce.
    char out[mime::kUuMaxLineBytes];
    const auto decode = [&](std::string_view line) {
        return std::string(out, mime::UudecodeLine(line, out));
    };
    // The first character gives the byte count: "\"0V%T" decodes the same group as "#0V%T" but
    // keeps only two bytes.
    EXPECT_EQ(decode("#0V%T"), "Cat");
    EXPECT_EQ(decode("#0V%"), "Ca@");  // a stripped trailing character counts as zero
    EXPECT_EQ(decode("`"), "");
    EXPECT_EQ(decode(""), "");
    EXPECT_EQ(decode("\"0V%T"), "Ca");
}

}  // namespace
}  // namespace brastovel::net
