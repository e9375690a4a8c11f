// trawlbot: a read-only load generator for a version-control server.
// The program entry grows with the client library; for now it only
// reports that it has no server support yet.
#include <cstdio>

int main() {
  std::fprintf(stderr, "trawlbot: client library not yet linked\n");
  return 255;
}
