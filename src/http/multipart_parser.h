// A streaming multipart/form-data parser: fed the body in pieces of any size
// as it arrives, it reports each part's header and content to a sink and
// holds only a bounded tail of the input. No I/O of its own.
#ifndef FERROVA_HTTP_MULTIPART_PARSER_H_
#define FERROVA_HTTP_MULTIPART_PARSER_H_

#include <optional>
#include <string>
#include <string_view>

namespace ferrova::http {

struct MultipartPartHeader {
  std::string field_name;  // name parameter of Content-Disposition
  // filename parameter, bytes as sent; absent for a plain form field.
  std::optional<std::string> file_name;
  std::string content_type;  // the part's Content-Type, may be empty
};

// Receives the parts in body order: OnPartBegin, any number of OnPartData
// (possibly empty pieces), OnPartEnd. Exceptions pass through Feed.
class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  virtual void OnPartBegin(const MultipartPartHeader& header) = 0;
  virtual void OnPartData(std::string_view data) = 0;
  virtual void OnPartEnd() = 0;
};

class MultipartParser {
 public:
  // The boundary of a "multipart/form-data; boundary=..." Content-Type
  // value; nullopt for any other type or a missing or unusable boundary.
  static std::optional<std::string> BoundaryFromContentType(
      std::string_view content_type);

  // `sink` must outlive the parser.
  MultipartParser(std::string_view boundary, MultipartSink* sink);

  // Feeds the next bytes of the body. Returns false once the body is
  // malformed, and for every call after that.
  bool Feed(std::string_view data);
  // Call at the end of the body: true when the closing delimiter was seen
  // and nothing was malformed. A part still open is not ended.
  bool Finish() const;

 private:
  enum class State {
    kStart,             // before anything: the first delimiter needs no CR LF
    kPreamble,          // skipping text before the first delimiter
    kDelimiterPadding,  // blanks after a delimiter, then CR LF
    kHeaders,           // a part's header block
    kData,              // a part's content
    kEpilogue,          // after the closing delimiter: ignored
    kError,
  };

  // Consumes what it can of `buf`; returns the number of bytes used. The
  // rest is kept for the next call.
  std::size_t Process(std::string_view buf);
  // Bytes at the end of `buf` that may begin a delimiter.
  std::size_t PartialDelimiterTail(std::string_view buf) const;
  bool ParsePartHeader(std::string_view block);

  std::string delimiter_;  // CR LF "--" boundary
  MultipartSink* sink_;
  State state_ = State::kStart;
  std::string pending_;
};

}  // namespace ferrova::http

#endif  // FERROVA_HTTP_MULTIPART_PARSER_H_
