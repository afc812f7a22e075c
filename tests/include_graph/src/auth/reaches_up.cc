// A folder that reaches into one that builds on it.
#include "auth/session_gate.h"
#include "http/message.h"
  #  include "web/dispatch.h"
