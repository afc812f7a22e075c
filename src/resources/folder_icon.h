// The folder icon served at "/images/folder.png": folder.png beside this
// header, compiled into the program.
#ifndef FERROVA_RESOURCES_FOLDER_ICON_H_
#define FERROVA_RESOURCES_FOLDER_ICON_H_

#include <string_view>

#include "resources/embedded_folder_icon.h"

namespace ferrova::resources {

// The PNG's bytes; static storage, valid for the whole run.
inline std::string_view FolderIcon() {
  return {reinterpret_cast<const char*>(embedded::folder_icon),
          embedded::folder_icon_size};
}

}  // namespace ferrova::resources

#endif  // FERROVA_RESOURCES_FOLDER_ICON_H_
