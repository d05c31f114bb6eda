// An output record that owns its storage, for the tests, the fuzzer and the
// benchmark: the storage is freed however the scope that holds it ends.
#pragma once

#include <cstdlib>

#include "lz77.h"

struct lz77_owned_output {
  lz77_output out{nullptr, 0, 0};
  lz77_owned_output() = default;
  lz77_owned_output(const lz77_owned_output&) = delete;
  lz77_owned_output& operator=(const lz77_owned_output&) = delete;
  ~lz77_owned_output() { std::free(out.storage); }
};
