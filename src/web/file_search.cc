#include "web/file_search.h"

#include <cstdint>
#include <string_view>

#include "platform/fs.h"
#include "web/listing_format.h"
#include "web/search_query.h"

namespace ferrova::web {
namespace {

using platform::DirEntry;
using platform::EntryKind;
using platform::PathInfo;

class Walker {
 public:
  Walker(const std::vector<std::string>& keywords, SearchResults& results)
      : keywords_(PrepareKeywords(keywords)), results_(results) {}

  // An empty keyword is never found, so no file could match: the walk would
  // only cost time.
  bool CanMatch() const {
    for (const std::string& keyword : keywords_) {
      if (keyword.empty()) return false;
    }
    return true;
  }

  void Walk(const std::string& folder, const PathInfo* known_id) {
    way_.push_back(Frame{folder, known_id != nullptr, false, 0, 0});
    if (known_id != nullptr) {
      way_.back().exists = true;
      way_.back().device = known_id->device;
      way_.back().inode = known_id->inode;
    }
    platform::ForEachEntry(folder, [&](const DirEntry& entry) {
      Visit(folder, entry);
      return true;
    });
    way_.pop_back();
  }

 private:
  // A folder on the current way down. Its identity is looked up only when a
  // link or an untyped entry turns out to be a folder, so trees without
  // links cost no look-up per folder.
  struct Frame {
    std::string path;
    bool known;
    bool exists;
    std::uint64_t device;
    std::uint64_t inode;
  };

  void Visit(const std::string& folder, const DirEntry& entry) {
    switch (entry.kind) {
      case EntryKind::kFile: {
        // Time and size are only looked up for the few names that match.
        if (!NameMatches(entry.name)) return;
        std::string full = folder + entry.name;
        // Classified again: it may have become a folder since it was read.
        PathInfo info = platform::GetPathInfo(full);
        if (info.exists) Classified(std::move(full), entry.name, info);
        return;
      }
      case EntryKind::kFolder:
        Walk(folder + entry.name + platform::kSeparator, nullptr);
        return;
      case EntryKind::kLink:
      case EntryKind::kUnknown: {
        std::string full = folder + entry.name;
        PathInfo info = platform::GetPathInfo(full);
        // A broken link is neither a file nor a folder that can be read.
        if (info.exists) Classified(std::move(full), entry.name, info);
        return;
      }
    }
  }

  void Classified(std::string full, std::string_view name,
                  const PathInfo& info) {
    if (!info.is_folder) {
      if (NameMatches(name)) Add(std::move(full), info);
      return;
    }
    if (OnTheWay(info)) return;
    full.push_back(platform::kSeparator);
    Walk(full, &info);
  }

  bool OnTheWay(const PathInfo& info) {
    for (Frame& frame : way_) {
      if (!frame.known) {
        PathInfo id = platform::GetPathInfo(frame.path);
        frame.known = true;
        frame.exists = id.exists;
        frame.device = id.device;
        frame.inode = id.inode;
      }
      if (frame.exists && frame.device == info.device &&
          frame.inode == info.inode) {
        return true;
      }
    }
    return false;
  }

  bool NameMatches(std::string_view name) {
    upper_.assign(name);
    UpperAsciiInPlace(upper_);
    return ContainsAllPrepared(upper_, keywords_);
  }

  void Add(std::string full, const PathInfo& info) {
    results_.paths.push_back(std::move(full));
    results_.times.push_back(FormatListingTime(info.mtime));
    results_.sizes.push_back(FormatSizeInMB(SizeInMB(info.size)));
  }

  const std::vector<std::string> keywords_;
  SearchResults& results_;
  std::vector<Frame> way_;
  std::string upper_;  // reused for every name: no allocation per entry
};

}  // namespace

void SearchFiles(const std::string& folder,
                 const std::vector<std::string>& keywords,
                 SearchResults& results) {
  Walker walker(keywords, results);
  if (!walker.CanMatch()) return;
  walker.Walk(folder, nullptr);
}

}  // namespace ferrova::web
