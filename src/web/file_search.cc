#include "web/file_search.h"

#include <cstdint>
#include <string_view>

#include "platform/fs.h"
#include "text/ascii_case.h"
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

  // `id` is the folder's identity when already looked up; `below_link` says
  // whether a link (or an untyped entry) was followed on the way down.
  void Walk(const std::string& folder, const PathInfo* id, bool below_link) {
    Frame frame{folder, id != nullptr, id != nullptr, 0, 0, below_link};
    if (id != nullptr) {
      frame.device = id->device;
      frame.inode = id->inode;
    }
    way_.push_back(std::move(frame));
    // Files are tested while the folder is read. From the first entry that
    // may be a folder on, the rest is kept and handled once the folder is
    // closed, so the walk holds one open folder whatever its depth: deep
    // trees would otherwise use up the process's descriptors.
    std::vector<DirEntry> rest;
    platform::ForEachEntry(folder, [&](const DirEntry& entry) {
      if (rest.empty() && entry.kind == EntryKind::kFile) {
        Visit(folder, entry);
      } else {
        rest.push_back(entry);
      }
      return true;
    });
    for (const DirEntry& entry : rest) Visit(folder, entry);
    way_.pop_back();
  }

 private:
  // A folder on the current way down. Its identity is looked up only when a
  // folder reached through a link has to be compared with it, so a tree
  // without links costs no look-up per folder.
  struct Frame {
    std::string path;
    bool known;
    bool exists;
    std::uint64_t device;
    std::uint64_t inode;
    bool below_link;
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
      case EntryKind::kFolder: {
        std::string sub = folder + entry.name + platform::kSeparator;
        // Plain folders form a tree and cannot lead back up; below a link
        // they can be a folder met before, so they are checked like links.
        if (!way_.back().below_link) {
          Walk(sub, nullptr, false);
          return;
        }
        PathInfo info = platform::GetPathInfo(sub);
        if (info.exists && info.is_folder && !OnTheWay(info)) {
          Walk(sub, &info, true);
        }
        return;
      }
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
    Walk(full, &info, true);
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
    text::UpperAsciiInPlace(upper_);
    return ContainsAllPrepared(upper_, keywords_);
  }

  void Add(std::string full, const PathInfo& info) {
    results_.push_back({std::move(full), FormatListingTime(info.mtime),
                        FormatSizeInMB(SizeInMB(info.size))});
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
  walker.Walk(folder, nullptr, false);
}

}  // namespace ferrova::web
