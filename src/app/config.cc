/*
 * Keeps one Config for the whole process, handed out by reference without locking.
 */
#include "app/config.h"

namespace ferrova {
namespace {
Config g_config;
}  // namespace

const Config& GetConfig() { return g_config; }
Config& MutableConfig() { return g_config; }

}  // namespace ferrova
