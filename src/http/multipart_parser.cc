/*
 * Splits a multipart/form-data body into parts while it streams in, as a state machine that
 * resumes where the previous piece of input stopped. Feed joins leftover bytes with new ones and
 * runs Process, which looks for the delimiter, hands header blocks to ParsePartHeader and passes
 * content to the sink. Bytes that cannot be judged yet stay in pending_, so a delimiter or header
 * cut anywhere between two calls is still recognised. Pieces given to OnPartData point into the
 * caller's data or into pending_, so the sink may use them only during that call. The error state
 * is final.
 */
#include "http/multipart_parser.h"

#include "http/limits.h"
#include "http/message.h"
#include "http/request_fields.h"
#include "text/ascii_case.h"
#include "text/trim.h"

namespace ferrova::http {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// RFC 2046 bchars, so a quoted boundary with odd bytes is refused rather
// than matched against something else.
bool IsBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
      (c >= 'A' && c <= 'Z')) {
    return true;
  }
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> MultipartParser::BoundaryFromContentType(
    std::string_view content_type) {
  HeaderValue value = ParseHeaderValue(content_type);
  if (!text::EqualsIgnoreCase(value.token, "multipart/form-data")) {
    return std::nullopt;
  }
  std::optional<std::string> boundary = value.Param("boundary");
  // RFC 2046 does not let a boundary end in a space; blanks after a delimiter count as line
  // padding here.
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryLength ||
      boundary->back() == ' ') {
    return std::nullopt;
  }
  for (char c : *boundary) {
    if (!IsBoundaryChar(c)) return std::nullopt;
  }
  return boundary;
}

// The boundary is not checked here, so it should come from BoundaryFromContentType. In particular
// it must hold no CR: Process relies on a delimiter having one only at its start.
MultipartParser::MultipartParser(std::string_view boundary, MultipartSink* sink)
    : delimiter_("\r\n--" + std::string(boundary)), sink_(sink) {}

bool MultipartParser::Feed(std::string_view data) {
  if (state_ == State::kError) return false;
  // With nothing left over, the caller's bytes are parsed in place and only the unused tail is
  // copied. Otherwise the old tail must come first, as a delimiter may span both.
  if (pending_.empty()) {
    std::size_t used = Process(data);
    pending_.assign(data.substr(used));
  } else {
    pending_.append(data);
    std::size_t used = Process(pending_);
    pending_.erase(0, used);
  }
  return state_ != State::kError;
}

bool MultipartParser::Finish() const { return state_ == State::kEpilogue; }

// Tries the longest tail first, since a shorter match would let the start of a real delimiter out
// as content. With the delimiter CR LF "--XY" (6 bytes) and a buffer ending in "abc" CR LF "-",
// lengths 5 and 4 fail and 3 matches. A whole delimiter is not considered: the caller has already
// searched for one.
std::size_t MultipartParser::PartialDelimiterTail(std::string_view buf) const {
  std::size_t longest = std::min(buf.size(), delimiter_.size() - 1);
  for (std::size_t k = longest; k > 0; --k) {
    if (buf.substr(buf.size() - k) ==
        std::string_view(delimiter_).substr(0, k)) {
      return k;
    }
  }
  return 0;
}

// Needs exactly one Content-Disposition, of type form-data; other headers are ignored, and of
// several Content-Type lines the last counts. The sink hears of the part only after the whole
// block has passed, so a refused header never opens a part.
bool MultipartParser::ParsePartHeader(std::string_view block) {
  MultipartPartHeader header;
  bool have_disposition = false;
  while (!block.empty()) {
    std::size_t end = block.find(kCrLf);
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view()
                                          : block.substr(end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (text::EqualsIgnoreCase(name, "Content-Disposition")) {
      HeaderValue disposition = ParseHeaderValue(value);
      if (!text::EqualsIgnoreCase(disposition.token, "form-data") ||
          have_disposition) {
        return false;
      }
      have_disposition = true;
      header.field_name = disposition.Param("name").value_or("");
      // Stays unset without the parameter, while filename="" gives an empty string: the sink can
      // tell a plain field from a file input left empty.
      header.file_name = disposition.Param("filename");
    } else if (text::EqualsIgnoreCase(name, "Content-Type")) {
      // Kept whole, parameters such as charset as sent.
      header.content_type = std::string(text::TrimBlanks(value));
    }
  }
  if (!have_disposition) return false;
  sink_->OnPartBegin(header);
  return true;
}

// Each round either changes state or advances pos, then looks at the remaining bytes again; it
// returns when more input is needed, the body has ended or it is malformed.
std::size_t MultipartParser::Process(std::string_view buf) {
  std::size_t pos = 0;
  const std::string_view delimiter(delimiter_);
  // The first delimiter of a body may come without the CR LF before it.
  const std::string_view dash_boundary = delimiter.substr(2);
  for (;;) {
    std::string_view rest = buf.substr(pos);
    switch (state_) {
      case State::kStart: {
        const std::size_t need = dash_boundary.size() + 2;
        if (rest.size() < need &&
            dash_boundary.substr(0, rest.size()) ==
                rest.substr(0, std::min(rest.size(), dash_boundary.size()))) {
          return pos;  // too short to tell yet
        }
        // Nothing is consumed on a mismatch, so the preamble search begins at the same byte and
        // also finds a delimiter that has its CR LF.
        state_ = State::kPreamble;
        if (rest.size() >= need &&
            rest.substr(0, dash_boundary.size()) == dash_boundary) {
          char c1 = rest[dash_boundary.size()];
          char c2 = rest[dash_boundary.size() + 1];
          if (c1 == '-' && c2 == '-') {
            pos += need;
            state_ = State::kEpilogue;
          } else if (c1 == '\r' || c1 == ' ' || c1 == '\t') {
            pos += dash_boundary.size();
            state_ = State::kDelimiterPadding;
          }
        }
        break;
      }
      case State::kPreamble:
      case State::kData: {
        const bool in_data = state_ == State::kData;
        std::size_t found = rest.find(delimiter);
        if (found == std::string_view::npos) {
          std::size_t keep = PartialDelimiterTail(rest);
          if (in_data && rest.size() > keep) {
            sink_->OnPartData(rest.substr(0, rest.size() - keep));
          }
          return buf.size() - keep;
        }
        // Two bytes after the delimiter decide what it is.
        if (rest.size() < found + delimiter.size() + 2) {
          // Content before the delimiter is certain and goes out now. With 10 bytes, a 6-byte
          // delimiter and found = 3, 11 would be needed: 3 bytes are passed on and 7 kept.
          if (in_data && found > 0) sink_->OnPartData(rest.substr(0, found));
          return pos + found;
        }
        char c1 = rest[found + delimiter.size()];
        char c2 = rest[found + delimiter.size() + 1];
        bool closing = c1 == '-' && c2 == '-';
        bool line = c1 == '\r' || c1 == ' ' || c1 == '\t';
        if (!closing && !line) {
          // Content that merely starts like the delimiter.
          if (in_data) sink_->OnPartData(rest.substr(0, found + 1));
          // Steps over the CR alone, so that a real delimiter beginning later in the same bytes is
          // still found.
          pos += found + 1;
          break;
        }
        if (in_data) {
          // The CR LF before the boundary belongs to the delimiter and is not reported as content.
          if (found > 0) sink_->OnPartData(rest.substr(0, found));
          sink_->OnPartEnd();
        }
        if (closing) {
          pos += found + delimiter.size() + 2;
          state_ = State::kEpilogue;
        } else {
          pos += found + delimiter.size();
          state_ = State::kDelimiterPadding;
        }
        break;
      }
      case State::kDelimiterPadding: {
        std::size_t i = 0;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        pos += i;
        rest.remove_prefix(i);
        // The CR LF itself may be split between pieces. Blanks are already consumed, so long
        // padding does not pile up in pending_.
        if (rest.size() < 2) return pos;
        if (rest.substr(0, 2) != kCrLf) {
          state_ = State::kError;
          return pos;
        }
        pos += 2;
        state_ = State::kHeaders;
        break;
      }
      case State::kHeaders: {
        std::size_t block_end;
        std::size_t skip;
        // An empty header block has no second CR LF to search for; ParsePartHeader then refuses it
        // for lack of a Content-Disposition.
        if (rest.substr(0, 2) == kCrLf) {
          block_end = 0;
          skip = 2;
        } else {
          std::size_t found = rest.find("\r\n\r\n");
          if (found == std::string_view::npos) {
            // Without this, a header block that never ends would grow pending_ without bound. The
            // check below covers a block that arrives complete in one large piece.
            if (rest.size() > kMaxPartHeaderBytes) state_ = State::kError;
            return pos;
          }
          block_end = found;
          skip = found + 4;
        }
        if (block_end > kMaxPartHeaderBytes ||
            !ParsePartHeader(rest.substr(0, block_end))) {
          state_ = State::kError;
          return pos;
        }
        pos += skip;
        state_ = State::kData;
        break;
      }
      case State::kEpilogue:
        return buf.size();
      case State::kError:
        return pos;
    }
  }
}

}  // namespace ferrova::http
