/*
 * Decodes a mail message as a line-driven state machine. DecodeStream pulls pieces of lines from
 * MimeLineReader, and HandlePiece passes each one to the handler named in m_state.handler: message
 * header, preamble waiter, part header, part body or single-part body. Header fields fill
 * m_values, and the empty line that ends a header selects the next handler and the body encoding.
 * Body pieces are decoded per encoding and go through Output, which hands them either to the
 * inline uudecoder or to OnPartLine and DestStream. The CR LF of a text line is held in
 * pendingLineEnd until more of the same part follows, and is dropped when a boundary line comes
 * next.
 */
#include "net/mimedec.h"

#include <algorithm>
#include <ios>

#include "net/mimedec_fields.h"
#include "net/mimedec_lines.h"

namespace brastovel::net {

using mime::AsciiLower;
using mime::EqualsLower;
using mime::HeaderFieldReader;
using mime::LinePiece;
using mime::StartsWithLower;

namespace {

constexpr std::size_t kMaxInlineFileName = 255;

// The text without the control characters and blanks at both ends.
std::string_view TrimControls(std::string_view text) {
    // The cast to unsigned char keeps bytes of 0x80 and above from counting as controls; with a
    // signed char they would be negative and so below ' '.
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && isControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && isControl(text.back())) text.remove_suffix(1);
    return text;
}

// "begin" and "end" lines that are really "-- cut here --" markers do not open or close a block.
bool IsCutHereLine(std::string_view line) {
    // Both substrings may sit anywhere in the line, so "begin -- cut here --" counts as a marker.
    return line.find("--") != std::string_view::npos && line.find("cut here") != std::string_view::npos;
}

// The file name of a "begin <mode> <name>" line: the text after its second space.
std::string FileNameOfBeginLine(std::string_view line) {
    const std::size_t first = line.find(' ');
    // "begin 644 report.txt" gives "report.txt". A line with fewer than two spaces gives an empty
    // name, and the name is cut to kMaxInlineFileName bytes.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return {};
    return std::string(line.substr(second + 1, kMaxInlineFileName));
}

}  // namespace

void TMimeDecode::DecodeStream(std::istream& stream) {
    // Every public value and all parse state start fresh on each call; m_DestStream is left as the
    // user set it.
    m_values = {};
    m_state = {};
    // The working buffers live for one call, also when a handler throws.
    struct Release {
        TMimeDecode& decoder;
        // The destructor also runs when a handler or a stream write throws, so the buffers are
        // released on every exit path.
        ~Release() {
            decoder.m_output = {};
            decoder.m_state.nestedBoundaries = {};
            decoder.m_currentLine = {};
        }
    } release{*this};

    mime::MimeLineReader reader(stream);
    LinePiece piece;
    while (reader.Next(piece, m_state.inHeader, m_state.inHeader ? 0 : SplitThreshold())) HandlePiece(piece);
    FinishMessage();
}

void TMimeDecode::HandlePiece(const LinePiece& piece) {
    m_currentLine = piece.text;
    switch (m_state.handler) {
        case LineHandler::MessageHeader:
            return MessageHeaderLine(piece.text);
        case LineHandler::BoundaryWaiter:
            return BoundaryWaiterLine(piece);
        case LineHandler::PartHeader:
            return PartHeaderLine(piece);
        case LineHandler::PartBody:
            return PartBodyLine(piece);
        case LineHandler::SinglePartBody:
            return SinglePartBodyLine(piece);
    }
}

// A part whose body began or whose header ended gets its OnPartEnd also when the stream ends before
// the next boundary; so does the body of a message without boundary.
void TMimeDecode::FinishMessage() {
    const bool inBody = m_state.handler == LineHandler::BoundaryWaiter ||
                        m_state.handler == LineHandler::PartBody ||
                        m_state.handler == LineHandler::SinglePartBody;
    // Without a boundary the single body always gets its OnPartEnd. With a boundary it gets one
    // only if the stream stopped inside a body, because a part header that has not ended has no
    // part open.
    if (m_values.Boundary.empty() || inBody) {
        FlushPendingLineEnd();
        TriggerPartEnd();
    }
    TriggerMessageEnd();
}

void TMimeDecode::MessageHeaderLine(std::string_view line) {
    if (line.empty()) {
        m_state.inHeader = false;
        TriggerHeaderEnd();
        m_state.lineCount = 0;
        m_state.inlineActive = false;
        if (!m_values.Boundary.empty()) {
            // The text before the first boundary is a part of its own, without a part header.
            TriggerPartBegin();
            m_state.handler = LineHandler::BoundaryWaiter;
        } else {
            m_state.bodyEncoding = BodyEncodingOf(m_values.Encoding);
            m_state.handler = LineHandler::SinglePartBody;
        }
        return;
    }
    // OnHeaderBegin fires on the first non-empty header line only; lineCount is reset to 0 when
    // the header ends.
    if (m_state.lineCount++ == 0) TriggerHeaderBegin();
    ReadMessageField(line);
    TriggerHeaderLine();
}

void TMimeDecode::ReadMessageField(std::string_view line) {
    HeaderFieldReader field(line);
    const std::string name = field.NextName();
    // A field whose name is not followed by ':' is skipped, but OnHeaderLine is still raised for
    // it.
    if (field.Delimiter() != ':') return;
    if (name == "content-type") {
        ReadMessageContentType(field);
    } else if (name == "content-transfer-encoding") {
        m_values.Encoding = field.NextValueToken();
    } else if (name == "return-path") {
        m_values.ReturnPath = mime::WithoutAngleBrackets(field.Rest());
    } else if (name == "from") {
        m_values.From = field.Rest();
    } else if (name == "to") {
        m_values.To = field.Rest();
    } else if (name == "subject") {
        m_values.Subject = field.Rest();
    } else if (name == "date") {
        m_values.Date = field.Rest();
    } else if (name == "mime-version") {
        m_values.MimeVersion = field.Rest();
    }
}

void TMimeDecode::ReadMessageContentType(HeaderFieldReader& field) {
    m_values.ContentType = field.NextValueToken();
    // The first "charset" of a text type is kept. For multipart the last "boundary" wins, and it
    // is stored as "--" plus its lower-cased value, so boundary="AbC" becomes "--abc".
    if (m_values.ContentType.starts_with("text/")) {
        bool found = false;
        mime::ForEachParameter(field, [&](const std::string& name) {
            if (found || name != "charset") return;
            m_values.Charset = field.QuotedOrRest();
            found = true;
        });
    } else if (m_values.ContentType.starts_with("multipart/")) {
        mime::ForEachParameter(field, [&](const std::string& name) {
            if (name == "boundary") m_values.Boundary = AsciiLower("--" + field.QuotedOrRest());
        });
    }
}

void TMimeDecode::BoundaryWaiterLine(const LinePiece& piece) {
    // Only a whole line can be a boundary. The closing form is not accepted here, and no line end
    // is kept, so the preamble reaches OnPartLine without CR LF.
    if (piece.startsLine && piece.endsLine && IsBoundaryLine(piece.text, false)) return EndPart();
    Output(piece.text);
}

void TMimeDecode::PartHeaderLine(const LinePiece& piece) {
    const std::string_view line = piece.text;
    if (line.empty()) {
        // An empty first line after a boundary still raises OnPartHeaderBegin, so the begin and
        // end events of a part header stay paired.
        if (!m_state.partHeaderBegun) BeginPartHeader();
        return EndPartHeader();
    }
    if (!m_state.partHeaderBegun) BeginPartHeader();
    // Only possible right after the boundary (later ones join the line before): the header is empty
    // and the body begins.
    if (line.front() == ' ' || line.front() == '\t') {
        EndPartHeader();
        return PartBodyLine(piece);
    }
    ReadPartField(line);
    TriggerPartHeaderLine();
}

void TMimeDecode::ReadPartField(std::string_view line) {
    HeaderFieldReader field(line);
    const std::string name = field.NextName();
    if (name == "content-type") {
        ReadPartContentType(field);
    } else if (name == "content-transfer-encoding") {
        m_values.PartEncoding = field.NextValueToken();
    } else if (name == "content-id") {
        m_values.PartContentId = mime::WithoutAngleBrackets(field.Rest());
    } else if (name == "content-disposition") {
        ReadContentDisposition(field);
    } else if (name == "content-description" && m_values.PartFileName.empty()) {
        ReadContentDescription(field);
    }
}

void TMimeDecode::ReadPartContentType(HeaderFieldReader& field) {
    m_values.PartContentType = field.NextValueToken();
    mime::ForEachParameter(field, [&](const std::string& name) {
        if (name == "name") {
            m_values.PartName = field.ParameterValue();
        } else if (name == "charset") {
            m_values.PartCharset = field.ParameterValue();
        } else if (name == "boundary") {
            AddNestedBoundary(AsciiLower("--" + field.ParameterValue()));
        }
    });
}

// RFC 2183 allows the parameters in any order; the first "filename" counts.
void TMimeDecode::ReadContentDisposition(HeaderFieldReader& field) {
    m_values.PartDisposition = field.NextValueToken();
    bool found = false;
    mime::ForEachParameter(field, [&](const std::string& name) {
        if (found || name != "filename") return;
        m_values.PartFileName = field.QuotedOrRest();
        found = true;
    });
}

// Some mailers put the file name into the description ("Content-Description: filename=a.doc"): its
// words are read as names up to the first "=".
void TMimeDecode::ReadContentDescription(HeaderFieldReader& field) {
    // Words are read until one ends at '='. "filename=a.doc" sets "a.doc", while "name=x" stops
    // the loop without a result; the end of the field ('\0') also stops it.
    for (;;) {
        const std::string word = field.NextName();
        if (field.Delimiter() == '=') {
            if (word == "filename") m_values.PartFileName = field.QuotedOrRest();
            return;
        }
        if (field.Delimiter() == '\0') return;
    }
}

void TMimeDecode::BeginPartHeader() {
    // Counts part headers, so the first part after the first boundary is 1; the preamble keeps 0.
    ++m_values.PartNumber;
    m_state.partHeaderBegun = true;
    TriggerPartHeaderBegin();
}

void TMimeDecode::EndPartHeader() {
    TriggerPartHeaderEnd();
    m_state.inHeader = false;
    m_state.lineCount = 0;
    m_state.inlineActive = false;
    m_state.bodyEncoding = BodyEncodingOf(m_values.PartEncoding);
    m_state.handler = LineHandler::PartBody;
}

void TMimeDecode::PartBodyLine(const LinePiece& piece) {
    if (piece.startsLine && piece.endsLine && IsBoundaryLine(piece.text, true)) return EndPart();
    // OnPartBegin needs a first body line, so a part with an empty body raises only OnPartEnd.
    if (piece.startsLine && m_state.lineCount++ == 0) TriggerPartBegin();
    DecodeBody(piece);
}

void TMimeDecode::SinglePartBodyLine(const LinePiece& piece) {
    if (piece.startsLine && m_state.lineCount++ == 0) TriggerPartBegin();
    DecodeBody(piece);
}

void TMimeDecode::EndPart() {
    // RFC 2046 §5.1.1: the line end before a boundary line belongs to the boundary.
    m_state.pendingLineEnd = false;
    TriggerPartEnd();
    // PartCharset stays: a part without a charset shows the one of an earlier part.
    m_values.PartContentType.clear();
    m_values.PartName.clear();
    m_values.PartEncoding.clear();
    m_values.PartDisposition.clear();
    m_values.PartFileName.clear();
    m_values.PartContentId.clear();
    // The next lines are a part header again, so the reader may join folded lines.
    m_state.inHeader = true;
    m_state.lineCount = 0;
    m_state.inlineActive = false;
    m_state.partHeaderBegun = false;
    m_state.handler = LineHandler::PartHeader;
}

TMimeDecode::BodyEncoding TMimeDecode::BodyEncodingOf(std::string_view encoding) {
    if (encoding == "base64") return BodyEncoding::Base64;
    if (encoding == "quoted-printable") return BodyEncoding::QuotedPrintable;
    if (encoding == "x-uuencode") return BodyEncoding::Uuencode;
    return BodyEncoding::AsIs;
}

// Boundaries are kept in lower case. withClosing also accepts the closing delimiter ("--" appended).
bool TMimeDecode::IsBoundaryLine(std::string_view line, bool withClosing) const {
    // Every stored boundary starts with "--", so any other line is rejected before the
    // comparisons.
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return false;
    const auto matches = [&](std::string_view boundary) {
        if (EqualsLower(line, boundary)) return true;
        // The closing delimiter of "--abc" is "--abc--": 5 + 2 bytes, ending in "--", with the
        // boundary as its prefix.
        return withClosing && line.size() == boundary.size() + 2 && line.ends_with("--") &&
               StartsWithLower(line, boundary);
    };
    if (!m_values.Boundary.empty() && matches(m_values.Boundary)) return true;
    // A nested boundary ends the current part at any depth, and so does the message boundary.
    return std::any_of(m_state.nestedBoundaries.begin(), m_state.nestedBoundaries.end(), matches);
}

void TMimeDecode::AddNestedBoundary(std::string boundary) {
    auto& list = m_state.nestedBoundaries;
    // Duplicates are skipped. The longest length is tracked so that SplitThreshold never cuts a
    // nested boundary line.
    if (std::find(list.begin(), list.end(), boundary) != list.end()) return;
    m_state.longestNestedBoundary = std::max(m_state.longestNestedBoundary, boundary.size());
    list.push_back(std::move(boundary));
}

// Body lines are handed out whole up to this length, so that any boundary line arrives whole.
std::size_t TMimeDecode::SplitThreshold() const {
    // The +2 leaves room for the closing "--". A 70-byte boundary needs 72 bytes, so kLongLine
    // decides unless a boundary is longer than it.
    return std::max({kLongLine, m_values.Boundary.size() + 2, m_state.longestNestedBoundary + 2});
}

void TMimeDecode::DecodeBody(const LinePiece& piece) {
    const std::string_view text = piece.text;
    // Only the first piece of a line releases the previous line's CR LF; later pieces of a long
    // line continue it.
    if (piece.startsLine) FlushPendingLineEnd();
    switch (m_state.bodyEncoding) {
        case BodyEncoding::Base64: {
            char* out = OutputSpace(text.size() + 8);
            std::size_t size = m_state.base64.Decode(text, out);
            // Finish runs only at the end of a line, so decoder state from m_state.base64 carries
            // a base64 quantum split across pieces into the next piece.
            if (piece.endsLine) size += m_state.base64.Finish(out + size);
            Output({out, size});
            return;
        }
        case BodyEncoding::QuotedPrintable: {
            char* out = OutputSpace(text.size() + 8);
            std::size_t size = m_state.quotedPrintable.Decode(text, out);
            bool softBreak = false;
            if (piece.endsLine) size += m_state.quotedPrintable.Finish(out + size, softBreak);
            const bool delivered = Output({out, size});
            // The CR LF is held only if Output delivered the line, the piece ended the line, the
            // line really had a line end, and it did not end in a soft break. The last line of a
            // stream without CR LF therefore gets none.
            m_state.pendingLineEnd = delivered && piece.endsLine && piece.hadLineEnd && !softBreak;
            return;
        }
        case BodyEncoding::Uuencode:
            // Only the start of a line carries uuencoded data (at most 63 bytes).
            if (piece.startsLine) UuencodedLine(text);
            return;
        case BodyEncoding::AsIs:
            m_state.pendingLineEnd = Output(text) && piece.endsLine && piece.hadLineEnd;
            return;
    }
}

void TMimeDecode::UuencodedLine(std::string_view line) {
    if (line.empty()) return;
    // "begin" and "end" lines only set or clear the name; data lines outside such a block are
    // ignored.
    if (StartsWithLower(line, "begin ")) {
        if (!IsCutHereLine(line)) m_values.InlineFileName = FileNameOfBeginLine(line);
        return;
    }
    if (StartsWithLower(line, "end")) {
        if (!IsCutHereLine(line)) m_values.InlineFileName.clear();
        return;
    }
    if (m_values.InlineFileName.empty()) return;
    char* out = OutputSpace(mime::kUuMaxLineBytes);
    Output({out, mime::UudecodeLine(line, out)});
}

char* TMimeDecode::OutputSpace(std::size_t size) {
    // The buffer only grows within a call, and the Release guard in DecodeStream frees it at the
    // end.
    if (m_output.size() < size) m_output.resize(size);
    return m_output.data();
}

// Every decoded piece goes to OnPartLine and DestStream, unless the inline uudecoder takes it (then
// false: the line end of a line it took goes with it).
bool TMimeDecode::Output(std::string_view data) {
    // Only parts without a Content-Type are offered. The "\r\n" from FlushPendingLineEnd is
    // trimmed to nothing there, so it passes on to OnPartLine.
    if (m_values.PartContentType.empty() && !data.empty() && OfferToInlineDecoder(data)) return false;
    TriggerPartLine(data);
    if (m_DestStream != nullptr && !data.empty()) {
        m_DestStream->write(data.data(), static_cast<std::streamsize>(data.size()));
        // A failed write throws, which ends DecodeStream.
        if (m_DestStream->fail()) throw std::ios_base::failure("Stream write error");
    }
    return true;
}

void TMimeDecode::FlushPendingLineEnd() {
    if (!m_state.pendingLineEnd) return;
    // The flag is cleared before Output, so the line end can go out only once even if Output
    // throws.
    m_state.pendingLineEnd = false;
    Output("\r\n");
}

// Plain text may carry uuencoded blocks from "begin 666 <name>" to "end"; their lines go to the
// inline events only.
bool TMimeDecode::OfferToInlineDecoder(std::string_view data) {
    // Trimming lets an indented "begin 666" line, or one that still carries a CR, be recognised.
    const std::string_view text = TrimControls(data);
    if (text.empty()) return false;
    if (!m_state.inlineActive) {
        // Only mode 666 opens a block here, unlike UuencodedLine, which accepts any "begin " line.
        if (!StartsWithLower(text, "begin 666")) return false;
        if (!IsCutHereLine(text)) {
            m_values.InlineFileName = FileNameOfBeginLine(text);
            m_state.inlineActive = true;
            if (OnInlineDecodeBegin) OnInlineDecodeBegin(*this, m_values.InlineFileName);
        }
        // A cut-here "begin 666" line is swallowed but opens no block.
        return true;
    }
    if (StartsWithLower(text, "end")) {
        if (!IsCutHereLine(text)) {
            m_state.inlineActive = false;
            if (OnInlineDecodeEnd) OnInlineDecodeEnd(*this, m_values.InlineFileName);
            m_values.InlineFileName.clear();
        }
        return true;
    }
    if (OnInlineDecodeLine) {
        // The stack buffer has the same kUuMaxLineBytes that UuencodedLine reserves for
        // UudecodeLine.
        char decoded[mime::kUuMaxLineBytes];
        OnInlineDecodeLine(*this, {decoded, mime::UudecodeLine(text, decoded)});
    }
    return true;
}

// The triggers are virtual, so a subclass can react without setting events; the base versions do
// nothing when the event is unset.
void TMimeDecode::TriggerHeaderBegin() {
    if (OnHeaderBegin) OnHeaderBegin(*this);
}
void TMimeDecode::TriggerHeaderLine() {
    if (OnHeaderLine) OnHeaderLine(*this);
}
void TMimeDecode::TriggerHeaderEnd() {
    if (OnHeaderEnd) OnHeaderEnd(*this);
}
void TMimeDecode::TriggerPartHeaderBegin() {
    if (OnPartHeaderBegin) OnPartHeaderBegin(*this);
}
void TMimeDecode::TriggerPartHeaderLine() {
    if (OnPartHeaderLine) OnPartHeaderLine(*this);
}
void TMimeDecode::TriggerPartHeaderEnd() {
    if (OnPartHeaderEnd) OnPartHeaderEnd(*this);
}
void TMimeDecode::TriggerPartBegin() {
    if (OnPartBegin) OnPartBegin(*this);
}
void TMimeDecode::TriggerPartLine(std::string_view Data) {
    if (OnPartLine) OnPartLine(*this, Data);
}
void TMimeDecode::TriggerPartEnd() {
    if (OnPartEnd) OnPartEnd(*this);
}
void TMimeDecode::TriggerMessageEnd() {
    if (OnMessageEnd) OnMessageEnd(*this);
}

}  // namespace brastovel::net
