/*
 * Turns the command line into a Config and tidies the paths that start-up uses. ParseArguments
 * tries the prefixes in turn on each argument; TakeValue cuts the value off as a view, and
 * ParsePort converts it when it belongs to the port. The first bad port ends the parse with a
 * message in `failure`. The two path functions work on strings alone and read no disk.
 */
#include "app/arguments.h"

#include <charconv>
#include <cstdint>

#include "platform/fs.h"

namespace ferrova {
namespace {

bool ParsePort(std::string_view text, std::int32_t* port) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  // Rejects a second sign: in "+-5" the "+" is dropped below, and from_chars would accept the "-5"
  // that is left.
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes "-" but not "+"; the range test is its own.
  std::string_view number = text[0] == '+' ? digits : text;
  std::int32_t value = 0;
  auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  // A number too large for 32 bits, such as 2147483648, fails here and `*port` keeps its old
  // value.
  if (error != std::errc() || end != number.data() + number.size()) {
    return false;
  }
  *port = value;
  return true;
}

bool TakeValue(std::string_view argument, std::string_view prefix,
               std::string_view* value) {
  // A bare "path=" matches too and yields an empty value.
  if (argument.substr(0, prefix.size()) != prefix) return false;
  *value = argument.substr(prefix.size());
  return true;
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments parsed;
  for (const std::string& argument : arguments) {
    std::string_view value;
    if (TakeValue(argument, "path=", &value)) {
      parsed.config.root_folder = value;
    } else if (TakeValue(argument, "password=", &value)) {
      parsed.config.password = value;
    } else if (TakeValue(argument, "port=", &value)) {
      if (!ParsePort(value, &parsed.config.port)) {
        parsed.failure.append("\"").append(value).append(
            "\" is an invalid integer");
        return parsed;
      }
      // A number the server cannot listen on would be cut to its low 16
      // bits (0 a random port), and the banner's address would be wrong.
      if (parsed.config.port < 1 || parsed.config.port > 65535) {
        parsed.failure.append("\"").append(value).append(
            "\" is not a port number (1-65535)");
        return parsed;
      }
    }
  }
  return parsed;
}

std::string NormaliseRootFolder(std::string root_folder,
                                const std::string& current_directory) {
  if (root_folder.empty()) return current_directory;  // as for "."
  if (root_folder.size() > 1 && root_folder.back() == platform::kSeparator) {
    root_folder.pop_back();
  }
  // Tested after the cut, so "." with a trailing separator also becomes the current directory.
  if (root_folder == ".") root_folder = current_directory;
  return root_folder;
}

std::string FolderOf(std::string_view executable_path) {
  std::size_t end = executable_path.rfind(platform::kSeparator);
  if (end == std::string_view::npos) return "";
  // The separator stays, so a file name can be appended directly.
  return std::string(executable_path.substr(0, end + 1));
}

}  // namespace ferrova
