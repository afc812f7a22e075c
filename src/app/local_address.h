// Local address discovery for the banner's access address.
#ifndef FERROVA_APP_LOCAL_ADDRESS_H_
#define FERROVA_APP_LOCAL_ADDRESS_H_

#include <string>

namespace ferrova {

// The address of the interface that carries the route towards 1.0.0.127
// (port 53; the probe sends nothing), in dotted form, or "127.0.0.1" when
// there is no such route or the probe fails. Not 127.0.0.1 itself as the
// target: that would always answer with the loopback address.
std::string DiscoverLocalAddress();

}  // namespace ferrova

#endif  // FERROVA_APP_LOCAL_ADDRESS_H_
