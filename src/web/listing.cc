#include "web/listing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "log/escape.h"
#include "log/process_log.h"
#include "pages/page_template.h"
#include "platform/fs.h"
#include "web/listing_format.h"
#include "web/user_log.h"

namespace ferrova::web {
namespace {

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
  std::string_view head = pages::PageHead();
  std::string_view tail = pages::PageTail();
  // Names appear twice in a row (link and text), the request path once.
  auto page_size = [&] {
    return head.size() + tail.size() + 2 * names.size() +
           entries.size() * (kRowSpace + request_path.size());
  };
  // What the folder read so far takes (the names' text grows by doubling)
  // and the page it makes, said before the entries grow: a large folder
  // waits here while other pages fill the server's room for pages.
  auto expect = [&](std::size_t entry_room) {
    request.ExpectPage(entry_room * sizeof(Entry) + 2 * names.size() +
                       page_size());
  };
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
        if (entries.size() == entries.capacity()) {
          const std::size_t room =
              std::max<std::size_t>(64, 2 * entries.size());
          expect(room);
          entries.reserve(room);
        }
        entries.push_back(Entry{names.size(), entry.name.size(), entry.kind,
                                entry.hidden, entry.system, info});
        names.append(entry.name);
        return true;
      });

  std::string& page = response.body_text;
  page.clear();
  const std::size_t page_room = page_size();
  request.ExpectPage(entries.capacity() * sizeof(Entry) + names.capacity() +
                     page_room);
  page.reserve(page_room);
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
