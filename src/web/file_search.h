// The walk of the file search.
#ifndef FERROVA_WEB_FILE_SEARCH_H_
#define FERROVA_WEB_FILE_SEARCH_H_

#include <string>
#include <vector>

namespace ferrova::web {

// One file found.
struct SearchHit {
  std::string path;  // folder, sub-folders and name
  std::string time;  // as FormatListingTime writes it
  std::string size;  // SizeInMB as rows write it, without " MB"
};
// The files found, in the order they were found.
using SearchResults = std::vector<SearchHit>;

// Walks the tree below `folder` (which ends in the platform separator)
// depth-first in enumeration order, hidden folders and folder links
// included, and appends every file whose name holds all `keywords` (see
// MatchesAllKeywords). Folders are never results. A folder that cannot be
// read contributes nothing. A folder link that leads back to a folder on the
// current way down is not entered again, so the walk always ends. Runs on
// the caller's thread; keeps no state between calls.
void SearchFiles(const std::string& folder,
                 const std::vector<std::string>& keywords,
                 SearchResults& results);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_FILE_SEARCH_H_
