#pragma once
// Telling the addresses of the local machine and of private networks from those of the public
// internet, for a crawl that must not be steered at the machine it runs on or at its network.
#include <QStringView>

namespace tomeloom {

// True for a numeric IPv4 or IPv6 address (as libcurl reports the address it connected to) that
// is loopback, link-local, private (10/8, 172.16/12, 192.168/16, fc00::/7), unspecified, or an
// IPv4-mapped IPv6 form of one of those. False for public addresses and for text that is no
// address at all.
bool isPrivateAddress(QStringView address);

}  // namespace tomeloom
