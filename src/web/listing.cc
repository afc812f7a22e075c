#include "web/listing.h"

#include "log/activity_log.h"
#include "log/escape.h"
#include "pages/page_template.h"
#include "platform/fs.h"
#include "web/listing_rows.h"
#include "web/user_log.h"

namespace ferrova::web {
namespace {

// Room for the head, the tail and a few dozen rows before the first growth.
constexpr std::size_t kInitialRowSpace = 16 * 1024;

}  // namespace

void ListFolder(const http::Request& request, http::Response& response,
                const std::string& request_path,
                const std::string& mapped_path) {
  std::string_view head = pages::PageHead();
  std::string_view tail = pages::PageTail();
  std::string& page = response.body_text;
  page.clear();
  page.reserve(head.size() + tail.size() + kInitialRowSpace);
  page.append(head);

  std::string link = request_path;
  link.push_back('/');
  const std::size_t link_base = link.size();

  // Folders first, hidden and system ones left out. An entry the
  // enumeration reports as a plain file cannot pass the folder test, so it
  // is not looked up.
  platform::ForEachEntryWithInfo(
      mapped_path,
      [](const platform::DirEntry& entry) {
        return !entry.hidden && !entry.system &&
               entry.kind != platform::EntryKind::kFile;
      },
      [&](const platform::DirEntry& entry, const platform::PathInfo& info) {
        if (!info.exists || !info.is_folder) return true;
        link.resize(link_base);
        link.append(entry.name);
        AppendFolderRow(page, link, entry.name, info.mtime);
        return true;
      });

  // Then every file, hidden and system ones included.
  platform::ForEachEntryWithInfo(
      mapped_path,
      [](const platform::DirEntry& entry) {
        return entry.kind != platform::EntryKind::kFolder;
      },
      [&](const platform::DirEntry& entry, const platform::PathInfo& info) {
        if (!info.exists || info.is_folder) return true;
        link.resize(link_base);
        link.append(entry.name);
        AppendFileRow(page, link, entry.name, info.mtime, info.size);
        return true;
      });

  page.append(tail);
  response.content_type = "text/html";

  log::Log(LogUserOf(request) +
           "查看目录: " + log::ShownRequestText(mapped_path));
}

}  // namespace ferrova::web
