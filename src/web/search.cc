/*
 * Answers a search request: the path after the prefix is mapped to a folder, the files there are
 * searched, and the hits become table rows between the page head and tail. A refused folder part
 * ends in the 404 answer before any search starts. The hits stay in memory until the page is
 * written, so the announced room covers both.
 */
#include "web/search.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "log/escape.h"
#include "log/process_log.h"
#include "pages/page_template.h"
#include "platform/fs.h"
#include "web/file_search.h"
#include "web/listing_format.h"
#include "web/not_found.h"
#include "web/request_path.h"
#include "web/search_page.h"
#include "web/search_query.h"
#include "web/user_log.h"

namespace ferrova::web {

void HandleSearch(const http::Request& request, http::Response& response,
                  const std::string& root, const std::string& request_path) {
  std::string_view rest = request_path;
  // The clamp keeps remove_prefix within bounds for a path shorter than the prefix.
  rest.remove_prefix(std::min(rest.size(), kSearchPrefix.size()));
  std::optional<std::string> mapped = MapToLocalPath(root, rest);
  if (!mapped) {
    // A refused path has no mapped form, so the text for the log is joined separately.
    AnswerNotFound(request, response, JoinUnderRoot(root, rest));
    return;
  }
  std::string folder = std::move(*mapped);
  if (folder.empty() || folder.back() != platform::kSeparator) {
    folder.push_back(platform::kSeparator);
  }

  // The query comes from the full target, decoded here; request_path serves only to find the
  // folder.
  std::string query = QueryFromDecodedTarget(DecodeRequestPath(request.target));
  SearchResults results;
  SearchFiles(folder, SplitKeywords(query), results);

  // The hits and the page they make (a link and a name from each path),
  // said before the page is built: a large result waits here while other
  // pages fill the server's room for pages.
  std::string_view head = pages::PageHead();
  std::string_view tail = pages::PageTail();
  // The 2 is the CR LF after the no-match row.
  std::size_t page_room = head.size() + tail.size() + kNoMatchRow.size() + 2;
  std::size_t hits_room = results.capacity() * sizeof(SearchHit);
  for (const SearchHit& hit : results) {
    // Each path counts twice, for the link and the shown name. Escaping can lengthen both, so this
    // is an estimate and the string may still grow.
    page_room += 2 * hit.path.size() + kRowSpace;
    hits_room +=
        hit.path.capacity() + hit.time.capacity() + hit.size.capacity();
  }
  request.ExpectPage(hits_room + page_room);
  response.body_text.reserve(page_room);
  response.body_text.append(head);
  if (results.empty()) {
    response.AddLine(kNoMatchRow);
  } else {
    for (const SearchHit& hit : results) {
      AppendResultRow(response.body_text, root, hit.path, hit.time, hit.size);
    }
  }
  response.body_text.append(tail);
  response.content_type = "text/html";

  log::Log(LogUserOf(request) + "搜索 \"" + log::ShownRequestText(query) +
           "\" 于文件夹: " + log::ShownRequestText(folder));
}

}  // namespace ferrova::web
