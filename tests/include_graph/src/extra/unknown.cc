// A folder the list does not know.
#include "platform/fs.h"
