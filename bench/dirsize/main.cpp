// tavra-dirsize DIR: prints the size that the desktop's storage commands report for DIR
// (directory_size), for bench/run to time against du -sb.

#include <cstdio>

#include "commands/directory_size.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavra-dirsize DIR\n");
    return 2;
  }
  auto size = tavra::desktop::directory_size(argv[1]);
  if (!size) {
    std::fprintf(stderr, "%s\n", size.error().display().c_str());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(*size));
  return 0;
}
