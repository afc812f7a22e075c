#include "web/listing.h"

#include <cstdint>
#include <vector>

#include "log/activity_log.h"
#include "log/escape.h"
#include "pages/page_template.h"
#include "platform/fs.h"
#include "web/listing_format.h"
#include "web/user_log.h"

namespace ferrova::web {
namespace {

// Page bytes per row beyond its link and name (the fixed pieces, date, type
// and size), so that the page is sized once for the rows to come.
constexpr std::size_t kRowSpace = 192;

// One entry of the folder, as read once for both passes.
struct Entry {
  std::size_t name_start;  // in the names text
  std::size_t name_size;
  platform::EntryKind kind;
  bool hidden;
  bool system;
  platform::PathInfo info;
};

}  // namespace

void ListFolder(const http::Request& request, http::Response& response,
                const std::string& request_path,
                const std::string& mapped_path) {
  // The folder is read once for both passes, and every entry either pass
  // may show is looked up once: a second enumeration of a large folder
  // costs the system more than all rows cost the program.
  std::string names;
  std::vector<Entry> entries;
  using platform::EntryKind;
  // Which entries each pass looks at. An entry the enumeration reports as a
  // plain file cannot pass the folder test, so the folder pass skips it.
  auto folder_pass_takes = [](EntryKind kind, bool hidden, bool system) {
    return !hidden && !system && kind != EntryKind::kFile;
  };
  auto file_pass_takes = [](EntryKind kind) {
    return kind != EntryKind::kFolder;
  };
  platform::ForEachEntryWithInfo(
      mapped_path,
      [&](const platform::DirEntry& entry) {
        return folder_pass_takes(entry.kind, entry.hidden, entry.system) ||
               file_pass_takes(entry.kind);
      },
      [&](const platform::DirEntry& entry, const platform::PathInfo& info) {
        if (!info.exists) return true;  // neither pass shows it
        entries.push_back(Entry{names.size(), entry.name.size(), entry.kind,
                                entry.hidden, entry.system, info});
        names.append(entry.name);
        return true;
      });

  std::string_view head = pages::PageHead();
  std::string_view tail = pages::PageTail();
  std::string& page = response.body_text;
  page.clear();
  // Names appear twice in a row (link and text), the request path once.
  page.reserve(head.size() + tail.size() + 2 * names.size() +
               entries.size() * (kRowSpace + request_path.size()));
  page.append(head);

  std::string link = request_path;
  link.push_back('/');
  const std::size_t link_base = link.size();
  auto name_of = [&](const Entry& entry) {
    return std::string_view(names).substr(entry.name_start, entry.name_size);
  };

  // Folders first, hidden and system ones left out.
  for (const Entry& entry : entries) {
    if (!folder_pass_takes(entry.kind, entry.hidden, entry.system) ||
        !entry.info.is_folder) {
      continue;
    }
    std::string_view name = name_of(entry);
    link.resize(link_base);
    link.append(name);
    AppendFolderRow(page, link, name, entry.info.mtime);
  }

  // Then every file, hidden and system ones included.
  for (const Entry& entry : entries) {
    if (!file_pass_takes(entry.kind) || entry.info.is_folder) continue;
    std::string_view name = name_of(entry);
    link.resize(link_base);
    link.append(name);
    AppendFileRow(page, link, name, entry.info.mtime, entry.info.size);
  }

  page.append(tail);
  response.content_type = "text/html";

  log::Log(LogUserOf(request) +
           "查看目录: " + log::ShownRequestText(mapped_path));
}

}  // namespace ferrova::web
