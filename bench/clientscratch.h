// The settings a client process reads, pointed into a scratch directory so
// that a benchmark never touches the real home.
#ifndef BENCH_CLIENTSCRATCH_H
#define BENCH_CLIENTSCRATCH_H

#include <stdlib.h>

#include <string>

// For a child about to start a client: HOME, the enviro, ticket and trust
// files and TMP lie in dir, and no configuration file is looked for.
inline void PointClientSettingsAt(const std::string& dir) {
  setenv("HOME", dir.c_str(), 1);
  setenv("Q9ENVIRO", (dir + "/.q9enviro").c_str(), 1);
  setenv("Q9TICKETS", (dir + "/.q9tickets").c_str(), 1);
  setenv("Q9TRUST", (dir + "/.q9trust").c_str(), 1);
  setenv("TMP", dir.c_str(), 1);
  unsetenv("Q9CONFIG");
}

#endif  // BENCH_CLIENTSCRATCH_H
