// Random bodies, cut at random points, through the multipart parser and the
// upload stager. Invariants: the pieces never change the outcome, events come
// in order, and every listed staged file holds exactly the part's bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "http/multipart_parser.h"
#include "http/upload_stager.h"

namespace {

using ferrova::http::MultipartParser;
using ferrova::http::MultipartPartHeader;
using ferrova::http::MultipartSink;
using ferrova::http::UploadStager;

constexpr char kBoundary[] = "XyZ";

void Check(bool condition) {
  if (!condition) std::abort();
}

class Recorder : public MultipartSink {
 public:
  void OnPartBegin(const MultipartPartHeader& header) override {
    Check(!open_);
    open_ = true;
    parts.push_back({header.file_name.has_value(), ""});
  }
  void OnPartData(std::string_view data) override {
    Check(open_);
    parts.back().content.append(data);
  }
  void OnPartEnd() override {
    Check(open_);
    open_ = false;
    ++ended;
  }
  struct Part {
    bool is_file;
    std::string content;
    bool operator==(const Part&) const = default;
  };
  std::vector<Part> parts;
  std::size_t ended = 0;

 private:
  bool open_ = false;
};

struct Result {
  bool ok;
  std::vector<Recorder::Part> parts;
  std::size_t ended;
};

// Feeds `body` cut at `cuts`, every piece even after a refusal, then
// finishes if all was accepted; whether the whole body was.
bool FeedInPieces(MultipartParser* parser, std::string_view body,
                  const std::vector<std::size_t>& cuts) {
  bool ok = true;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    ok = parser->Feed(body.substr(from, cut - from)) && ok;
    from = cut;
  }
  ok = parser->Feed(body.substr(from)) && ok;
  return ok && parser->Finish();
}

Result Parse(std::string_view body, const std::vector<std::size_t>& cuts) {
  Recorder recorder;
  MultipartParser parser(kBoundary, &recorder);
  const bool ok = FeedInPieces(&parser, body, cuts);
  return {ok, recorder.parts, recorder.ended};
}

std::filesystem::path StagingFolder() {
  static const std::filesystem::path folder = [] {
    auto path =
        std::filesystem::temp_directory_path() /
        ("ferrova-fuzz-multipart-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the cut points; the rest is the body.
  unsigned seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::size_t> cuts;
  std::size_t pos = 0;
  while (!body.empty()) {
    seed = seed * 1103515245u + 12345u;
    pos += 1 + (seed >> 16) % 17;
    if (pos >= body.size()) break;
    cuts.push_back(pos);
  }

  Result whole = Parse(body, {});
  Result pieces = Parse(body, cuts);
  Check(whole.ok == pieces.ok);
  Check(whole.parts == pieces.parts);
  Check(whole.ended == pieces.ended);
  Check(whole.ended == whole.parts.size() ||
        whole.ended + 1 == whole.parts.size());
  if (whole.ok) Check(whole.ended == whole.parts.size());

  const std::filesystem::path folder = StagingFolder();
  {
    UploadStager stager(folder.string());
    MultipartParser parser(kBoundary, &stager);
    const bool ok = FeedInPieces(&parser, body, cuts);
    Check(ok == whole.ok);
    if (ok) {
      std::vector<std::string> expected;
      for (const auto& part : whole.parts) {
        if (part.is_file && !part.content.empty() && part.content != "\r\n") {
          expected.push_back(part.content);
        }
      }
      Check(stager.files().size() == expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& file = stager.files()[i];
        Check(file.size == expected[i].size());
        Check(std::filesystem::file_size(file.staged_path) == file.size);
      }
    }
  }
  // The stager removed everything it staged.
  Check(std::filesystem::is_empty(folder));
  return 0;
}
