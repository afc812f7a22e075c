#include "app/banner.h"

namespace ferrova {

void PrintBanner() {
  // Filled in by the console banner.
}

}  // namespace ferrova
