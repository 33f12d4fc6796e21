#pragma once
// TMimeDecode takes an Internet mail message apart (RFC 2045, RFC 2046): the message header, the parts
// of a multipart body, each part's header, and each part's body decoded from base64, quoted-printable
// or uuencode (or taken as is). Decoded bytes go to events and to a destination stream that the user
// sets per part. uuencoded blocks inside plain text ("begin 666" ... "end") are recognised as well.
//
// Use: set the events, call DecodeStream. A typical user opens an output file in OnPartHeaderEnd when
// PartFileName() is not empty and hands it over with SetDestStream, and closes it in OnPartEnd. Every
// OnPartHeaderEnd is followed by one OnPartEnd, also when the message ends early.
//
// Event order for a multipart message:
//   OnHeaderBegin, OnHeaderLine..., OnHeaderEnd,
//   OnPartBegin, OnPartLine... (text before the first boundary, treated as a part of its own), OnPartEnd,
//   then per part: OnPartHeaderBegin, OnPartHeaderLine..., OnPartHeaderEnd,
//                  [OnPartBegin (first body line), OnPartLine...], OnPartEnd,
//   OnMessageEnd.
// A message without a boundary has no part header events: OnHeaderEnd, then OnPartBegin at the first
// body line, OnPartLine..., and OnPartEnd and OnMessageEnd at the end of the stream.
//
// Limits and rules:
// - Memory stays bounded whatever the part size: decoded data goes straight to the events and the
//   destination stream. A body line longer than kLongLine bytes is handled in pieces (such a line is
//   never a boundary line); only a header line is held whole, however long.
// - Boundaries are compared without regard to case and must match the whole line: a boundary line with
//   trailing blanks is not a boundary. Nested multiparts of any depth are followed: every "boundary"
//   parameter of a part header adds a boundary that ends parts from then on.
// - Lines after a closing delimiter ("--boundary--") are read as the header of a further part.
// - A missing closing delimiter is no error: the last part ends with the stream.
// - OnPartLine gets one piece per body line: its decoded bytes, without line end. The line end of a text
//   or quoted-printable line (not a soft break) follows as a piece "\r\n" when the next line of the
//   same part arrives, or at the end of the stream; the line end right before a boundary line belongs
//   to the boundary (RFC 2046 §5.1.1) and is dropped. The text before the first boundary is
//   passed without line ends.
// - While the current part has no Content-Type (a message without boundary, the text before the first
//   boundary, a part without that field), the lines from "begin 666 <name>" to "end" go to the
//   OnInlineDecode events (uudecoded), not to OnPartLine and DestStream; so do their line ends.
// - Header text encoded by RFC 2047 or RFC 2231 is not decoded; values are the raw header text.
//   PartFileName() comes from the message: check it before using it as a file name.
// - The decoder raises no errors of its own: malformed input is decoded as far as the rules go.
//   Exceptions thrown by event handlers, a read error of the input (std::ios_base::failure) and a write
//   error of the destination stream (std::ios_base::failure "Stream write error") end DecodeStream.

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "net/mimedec_codecs.h"

namespace brastovel::net {

namespace mime {
struct LinePiece;
class HeaderFieldReader;
}  // namespace mime

class TMimeDecode {
public:
    using TNotifyEvent = std::function<void(TMimeDecode& Sender)>;
    // Data: a decoded piece of the current part.
    using TMimeDecodePartLine = std::function<void(TMimeDecode& Sender, std::string_view Data)>;
    using TInlineDecodeBegin = std::function<void(TMimeDecode& Sender, std::string_view Filename)>;
    // Line: the bytes of one decoded uuencoded line (zero bytes included).
    using TInlineDecodeLine = std::function<void(TMimeDecode& Sender, std::string_view Line)>;
    using TInlineDecodeEnd = std::function<void(TMimeDecode& Sender, std::string_view Filename)>;

    // Body lines longer than this are handled in pieces.
    static constexpr std::size_t kLongLine = 64 * 1024;

    TMimeDecode() = default;
    virtual ~TMimeDecode() = default;
    TMimeDecode(const TMimeDecode&) = delete;
    TMimeDecode& operator=(const TMimeDecode&) = delete;

    // Decodes the message from the stream's current position to its end, raising every event from
    // inside the call. Clears every value below except DestStream first.
    void DecodeStream(std::istream& stream);

    // Message header values: the rest of the field after the colon and blanks, as is.
    const std::string& From() const { return m_values.From; }
    const std::string& To() const { return m_values.To; }
    const std::string& Subject() const { return m_values.Subject; }
    const std::string& Date() const { return m_values.Date; }
    const std::string& MimeVersion() const { return m_values.MimeVersion; }
    // "Return-Path" with one pair of enclosing angle brackets removed.
    const std::string& ReturnPath() const { return m_values.ReturnPath; }
    // Type/subtype of the message's Content-Type, lower case.
    const std::string& ContentType() const { return m_values.ContentType; }
    // "charset" parameter of a "text/" Content-Type of the message, case kept.
    const std::string& Charset() const { return m_values.Charset; }
    // "--" + the "boundary" parameter of a "multipart/" Content-Type of the message, lower case.
    const std::string& Boundary() const { return m_values.Boundary; }
    // Content-Transfer-Encoding of the message, lower case.
    const std::string& Encoding() const { return m_values.Encoding; }

    // Part values. PartNumber counts part headers from 1. The part values are cleared at each boundary,
    // except PartCharset, which keeps the value of an earlier part until a part sets another.
    int PartNumber() const { return m_values.PartNumber; }
    const std::string& PartContentType() const { return m_values.PartContentType; }  // lower case
    const std::string& PartName() const { return m_values.PartName; }                // "name" of Content-Type
    const std::string& PartCharset() const { return m_values.PartCharset; }
    const std::string& PartEncoding() const { return m_values.PartEncoding; }        // lower case
    const std::string& PartDisposition() const { return m_values.PartDisposition; }  // lower case
    // "filename" parameter of Content-Disposition (the first one), else of Content-Description; case
    // kept. Quoted: the text inside the quotes; unquoted: the text up to ";" without trailing blanks.
    const std::string& PartFileName() const { return m_values.PartFileName; }
    const std::string& PartContentId() const { return m_values.PartContentId; }  // without enclosing <>
    // File name of the uuencoded block being decoded (at most 255 bytes).
    const std::string& InlineFileName() const { return m_values.InlineFileName; }

    // The line being handled (a header line with its continuation lines joined, or a body line or piece
    // of one); valid during the events raised for it.
    std::string_view CurrentLine() const { return m_currentLine; }

    // Receives every decoded byte of the current part when set; owned by the user, never set or cleared
    // by the decoder.
    std::ostream* DestStream() const { return m_DestStream; }
    void SetDestStream(std::ostream* stream) { m_DestStream = stream; }

    TNotifyEvent OnHeaderBegin;
    TNotifyEvent OnHeaderLine;
    TNotifyEvent OnHeaderEnd;
    TNotifyEvent OnPartHeaderBegin;
    TNotifyEvent OnPartHeaderLine;
    TNotifyEvent OnPartHeaderEnd;
    TNotifyEvent OnPartBegin;
    TMimeDecodePartLine OnPartLine;
    TNotifyEvent OnPartEnd;
    TNotifyEvent OnMessageEnd;
    TInlineDecodeBegin OnInlineDecodeBegin;
    TInlineDecodeLine OnInlineDecodeLine;
    TInlineDecodeEnd OnInlineDecodeEnd;

protected:
    // Each trigger calls its event when set.
    virtual void TriggerHeaderBegin();
    virtual void TriggerHeaderLine();
    virtual void TriggerHeaderEnd();
    virtual void TriggerPartHeaderBegin();
    virtual void TriggerPartHeaderLine();
    virtual void TriggerPartHeaderEnd();
    virtual void TriggerPartBegin();
    virtual void TriggerPartLine(std::string_view Data);
    virtual void TriggerPartEnd();
    virtual void TriggerMessageEnd();

private:
    enum class LineHandler : int { MessageHeader, BoundaryWaiter, PartHeader, PartBody, SinglePartBody };
    enum class BodyEncoding : int { AsIs, Base64, QuotedPrintable, Uuencode };

    void HandlePiece(const mime::LinePiece& piece);
    void FinishMessage();

    void MessageHeaderLine(std::string_view line);
    void ReadMessageField(std::string_view line);
    void ReadMessageContentType(mime::HeaderFieldReader& field);
    void BoundaryWaiterLine(const mime::LinePiece& piece);
    void PartHeaderLine(const mime::LinePiece& piece);
    void ReadPartField(std::string_view line);
    void ReadPartContentType(mime::HeaderFieldReader& field);
    void ReadContentDisposition(mime::HeaderFieldReader& field);
    void ReadContentDescription(mime::HeaderFieldReader& field);
    void BeginPartHeader();
    void EndPartHeader();
    void PartBodyLine(const mime::LinePiece& piece);
    void SinglePartBodyLine(const mime::LinePiece& piece);
    void EndPart();

    static BodyEncoding BodyEncodingOf(std::string_view encoding);
    bool IsBoundaryLine(std::string_view line, bool withClosing) const;
    void AddNestedBoundary(std::string boundary);
    std::size_t SplitThreshold() const;

    void DecodeBody(const mime::LinePiece& piece);
    void UuencodedLine(std::string_view line);
    char* OutputSpace(std::size_t size);
    bool Output(std::string_view data);
    void FlushPendingLineEnd();
    bool OfferToInlineDecoder(std::string_view data);

    // The public values, cleared together at the start of DecodeStream.
    struct Values {
        std::string From, To, Subject, Date, MimeVersion, ReturnPath;
        std::string ContentType, Charset, Boundary, Encoding;
        int PartNumber = 0;
        std::string PartContentType, PartName, PartCharset, PartEncoding, PartDisposition;
        std::string PartFileName, PartContentId, InlineFileName;
    };

    Values m_values;
    std::ostream* m_DestStream = nullptr;

    // Where the decoder stands in the message; reset at the start of DecodeStream.
    struct ParseState {
        LineHandler handler = LineHandler::MessageHeader;
        BodyEncoding bodyEncoding = BodyEncoding::AsIs;
        bool inHeader = true;          // header lines may be folded
        bool partHeaderBegun = false;  // OnPartHeaderBegin was raised for the current part
        bool inlineActive = false;     // inside a "begin 666" block of plain text
        bool pendingLineEnd = false;   // the last text line's CR LF, held back until more data follows
        int lineCount = 0;             // lines handled since the handler was entered
        std::vector<std::string> nestedBoundaries;
        std::size_t longestNestedBoundary = 0;
        mime::Base64LineDecoder base64;
        mime::QuotedPrintableLineDecoder quotedPrintable;
    };

    ParseState m_state;
    std::string_view m_currentLine;
    std::vector<char> m_output;  // the decoded piece; as large as the longest line or piece
};

}  // namespace brastovel::net
