// Only includes the graph allows.
#include <string>

#include "auth/session_gate.h"
#include "web/listing.h"
