/*
 * Builds the banner's strings purely from values passed in and build constants. The result of
 * AccessAddress is meant for BannerLines, which copies each piece into strings of its own, so the
 * views need not outlive the call.
 */
#include "app/banner_text.h"

namespace ferrova {
namespace {
constexpr std::string_view kRule = "*****************************************";
}  // namespace

std::string MakerAddress() {
  return std::string("http://") + FERROVA_MAKER_HOST;
}

std::string AccessAddress(std::string_view local_address, std::int32_t port) {
  std::string address = "http:\\\\";
  address += local_address;
  // 80 is the default port of http and can be left out; 8080 gives ":8080".
  if (port != 80) {
    address += ":";
    address += std::to_string(port);
  }
  return address;
}

std::vector<std::string> BannerLines(std::string_view root_folder,
                                     std::string_view log_file,
                                     std::string_view access_address) {
  return {
      std::string(kRule),
      "       Ferrova - Quorvale出品",
      "         " + MakerAddress(),
      std::string(kRule),
      "",
      "- 根目录:    " + std::string(root_folder),
      "- 日志文件:  " + std::string(log_file),
      "- 访问地址:  " + std::string(access_address),
      "",
      "",
      "(相同局域网内浏览器输入以上地址访问)。",
      "",
      "点击回车键检查版本更新。",
  };
}

}  // namespace ferrova
