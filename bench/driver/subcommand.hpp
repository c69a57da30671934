#pragma once
// One row of a bench driver's subcommand table, and the dispatch both drivers share.

#include <cstdio>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace tavra::bench {

struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(const Args&);
};

template <std::size_t N>
int print_usage(const char* program, const Subcommand (&table)[N]) {
  std::fprintf(stderr, "usage: %s <subcommand> [args]\n", program);
  for (const auto& s : table) std::fprintf(stderr, "  %s %s\n", program, s.usage);
  return 2;
}

// The row named name, or null.
template <std::size_t N>
const Subcommand* find_subcommand(std::string_view name, const Subcommand (&table)[N]) {
  for (const auto& s : table) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

}  // namespace tavra::bench
